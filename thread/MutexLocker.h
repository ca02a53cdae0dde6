// MutexLocker: holds a Mutex or a SimpleMutex from its construction to the
// end of its scope, as clang's thread-safety analysis knows.
// Threads: the thread that made it; it is never handed on.
#ifndef POSESTREAM_THREAD_MUTEXLOCKER_H_
#define POSESTREAM_THREAD_MUTEXLOCKER_H_

#include "ThreadSafety.h"

template <typename Lockable>
class SCOPED_CAPABILITY MutexLocker
{
public:
  explicit MutexLocker(Lockable* lock) ACQUIRE(lock) : Held(lock) { this->Held->Lock(); }
  ~MutexLocker() RELEASE() { this->Held->Unlock(); }
  MutexLocker(const MutexLocker&) = delete;
  MutexLocker& operator=(const MutexLocker&) = delete;

private:
  Lockable* const Held;
};

#endif  // POSESTREAM_THREAD_MUTEXLOCKER_H_
