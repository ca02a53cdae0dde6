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

  // For a wait on a bare igtl::ConditionVariable, which releases the lock
  // while it waits and holds it again when it returns: to the caller, it
  // stays held. Only ConsoleOutput's wait still uses it; new waits use a
  // CondVar bound to this mutex.
  igtl::SimpleMutexLock* ForConditionWait() REQUIRES(this) { return this->Native; }

private:
  friend class CondVar;  // Waits with the library's lock.

  igtl::SimpleMutexLock* const Native;
};

#endif  // POSESTREAM_THREAD_SIMPLEMUTEX_H_
