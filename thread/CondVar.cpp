#include "CondVar.h"

#include <cstdio>
#include <cstdlib>

CondVar::CondVar(SimpleMutex* mutex) : Bound(mutex), Native(igtl::ConditionVariable::New())
{}

void CondVar::Wait(SimpleMutex* held)
{
  if (held != this->Bound)
  {
    // Two mutexes on one condition variable: a waker that takes the bound
    // one would not serialise with this waiter's predicate, and lose wake-ups.
    std::fputs("CondVar::Wait(): the mutex is not the one the condition variable is bound to.\n",
               stderr);
    std::abort();
  }
  this->Native->Wait(this->Bound->Native);
}

void CondVar::Signal()
{
  this->Native->Signal();
}

void CondVar::SignalAll()
{
  this->Native->Broadcast();
}
