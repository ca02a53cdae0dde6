// Annotations for clang's thread-safety analysis (-Wthread-safety): which
// lock guards a member, which lock a function needs or takes. Other
// compilers see nothing. The capability classes are Mutex and SimpleMutex,
// held for a scope by MutexLocker.
#ifndef POSESTREAM_THREAD_THREADSAFETY_H_
#define POSESTREAM_THREAD_THREADSAFETY_H_

#if defined(__clang__)
#define POSESTREAM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define POSESTREAM_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) POSESTREAM_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY POSESTREAM_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) POSESTREAM_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) POSESTREAM_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) POSESTREAM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) POSESTREAM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) POSESTREAM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) POSESTREAM_THREAD_ANNOTATION(assert_capability(x))
#define EXCLUDES(...) POSESTREAM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) POSESTREAM_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS POSESTREAM_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // POSESTREAM_THREAD_THREADSAFETY_H_
