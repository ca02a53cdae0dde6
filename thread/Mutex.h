// Mutex: the library's igtl::MutexLock as a capability that clang's
// thread-safety analysis checks: members say GUARDED_BY(a Mutex), and every
// Lock and Unlock (or a MutexLocker) is matched against them.
// Threads: any thread; the object itself is set up once and never moves.
#ifndef POSESTREAM_THREAD_MUTEX_H_
#define POSESTREAM_THREAD_MUTEX_H_

#include "ThreadSafety.h"
#include "igtlMutexLock.h"

class CAPABILITY("mutex") Mutex
{
public:
  Mutex() : Native(igtl::MutexLock::New()) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { this->Native->Lock(); }
  void Unlock() RELEASE() { this->Native->Unlock(); }

private:
  igtl::MutexLock::Pointer Native;
};

#endif  // POSESTREAM_THREAD_MUTEX_H_
