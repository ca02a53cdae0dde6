// SimpleMutex: the library's igtl::SimpleMutexLock (the lock that
// igtl::ConditionVariable, and so CondVar, waits with) as a capability that
// clang's thread-safety analysis checks, owning the library object.
// Threads: any thread; the object itself is set up once and never moves.
#ifndef POSESTREAM_THREAD_SIMPLEMUTEX_H_
#define POSESTREAM_THREAD_SIMPLEMUTEX_H_

#include "ThreadSafety.h"
#include "igtlMutexLock.h"

class CAPABILITY("mutex") SimpleMutex
{
public:
  SimpleMutex() : Native(igtl::SimpleMutexLock::New()) {}
  // This version of the library has no Delete() on SimpleMutexLock.
  ~SimpleMutex() { delete this->Native; }
  SimpleMutex(const SimpleMutex&) = delete;
  SimpleMutex& operator=(const SimpleMutex&) = delete;

  void Lock() ACQUIRE() { this->Native->Lock(); }
  void Unlock() RELEASE() { this->Native->Unlock(); }

private:
  friend class CondVar;  // Waits with the library's lock.

  igtl::SimpleMutexLock* const Native;
};

#endif  // POSESTREAM_THREAD_SIMPLEMUTEX_H_
