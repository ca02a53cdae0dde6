// Mutex: the library's igtl::MutexLock as a capability that clang's
// thread-safety analysis checks: members say GUARDED_BY(a Mutex), and every
// Lock and Unlock (or a MutexLocker) is matched against them. It also knows
// which thread holds it, so that a private helper that needs it can check.
// Threads: any thread; the object itself is set up once and never moves.
#ifndef POSESTREAM_THREAD_MUTEX_H_
#define POSESTREAM_THREAD_MUTEX_H_

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ThreadSafety.h"
#include "igtlMutexLock.h"

class CAPABILITY("mutex") Mutex
{
public:
  Mutex() : Native(igtl::MutexLock::New()) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE()
  {
    this->Native->Lock();
    this->Holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void Unlock() RELEASE()
  {
    this->Holder.store(std::thread::id(), std::memory_order_relaxed);
    this->Native->Unlock();
  }

  // For a helper that is called with the lock held: tells clang's analysis
  // that it is, and aborts, in every build, when the calling thread does not
  // hold it (a caller that forgot the lock would race silently otherwise).
  void AssertHeld() const ASSERT_CAPABILITY(this)
  {
    if (this->Holder.load(std::memory_order_relaxed) != std::this_thread::get_id())
    {
      std::fputs("Mutex::AssertHeld(): the calling thread does not hold the lock.\n", stderr);
      std::abort();
    }
  }

private:
  igtl::MutexLock::Pointer Native;
  // The thread that holds the lock, or no thread. Only the holder writes its
  // own id and only it can read that id back, so relaxed order suffices.
  std::atomic<std::thread::id> Holder;
};

#endif  // POSESTREAM_THREAD_MUTEX_H_
