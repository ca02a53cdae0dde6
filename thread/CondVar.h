// CondVar: the library's igtl::ConditionVariable bound, for its whole life, to
// the one SimpleMutex that its waits release and take again (the pairing that
// the library leaves to every call). Owned by the object whose state it
// announces. Threads: a waiter calls Wait holding the mutex; any thread calls
// Signal and SignalAll, with or without it.
#ifndef POSESTREAM_THREAD_CONDVAR_H_
#define POSESTREAM_THREAD_CONDVAR_H_

#include "SimpleMutex.h"
#include "ThreadSafety.h"
#include "igtlConditionVariable.h"

class CondVar
{
public:
  // The mutex outlives the condition variable.
  explicit CondVar(SimpleMutex* mutex);
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Releases the mutex while it waits for a Signal and holds it again when it
  // returns (possibly without one: the caller tests its predicate in a loop).
  // The caller names the mutex so that clang's analysis checks that it holds
  // it (the analysis does not see that the bound pointer names the caller's
  // lock); a mutex other than the bound one aborts, in every build.
  void Wait(SimpleMutex* held) REQUIRES(held);

  // Wakes one waiter, or every waiter.
  void Signal();
  void SignalAll();

private:
  SimpleMutex* const Bound;
  igtl::ConditionVariable::Pointer Native;
};

#endif  // POSESTREAM_THREAD_CONDVAR_H_
