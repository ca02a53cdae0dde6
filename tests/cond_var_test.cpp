// Tests of CondVar: a wait releases its mutex while it waits (so the waker can
// take it) and ends on a Signal once the predicate holds; SignalAll wakes
// every waiter, not one; a wait with a mutex other than the bound one aborts.
#include "CondVar.h"

#include <gtest/gtest.h>

#include <thread>

#include "Eventually.h"
#include "MutexLocker.h"

namespace
{
const double DEADLINE_SECONDS = 10.0;

// A predicate and the waiters on it, as the program's waits use them.
struct Gate
{
  SimpleMutex Lock;
  CondVar Opened{&Lock};
  bool Open GUARDED_BY(Lock) = false;
  int Waiting GUARDED_BY(Lock) = 0;  // waiters that have begun to wait
  int Through GUARDED_BY(Lock) = 0;  // waiters whose wait has ended

  void WaitUntilOpen()
  {
    MutexLocker<SimpleMutex> lock(&this->Lock);
    ++this->Waiting;
    while (!this->Open)
    {
      this->Opened.Wait(&this->Lock);
    }
    ++this->Through;
  }

  // True once `count` waiters hold none of the lock: each is inside Wait,
  // since it holds the lock from its count until Wait releases it.
  bool AllWaiting(int count)
  {
    return Eventually(
        [this, count]() {
          MutexLocker<SimpleMutex> lock(&this->Lock);
          return this->Waiting == count;
        },
        DEADLINE_SECONDS);
  }

  int ThroughCount()
  {
    MutexLocker<SimpleMutex> lock(&this->Lock);
    return this->Through;
  }

  void SetOpen()
  {
    MutexLocker<SimpleMutex> lock(&this->Lock);
    this->Open = true;
  }
};

TEST(CondVarTest, AWaitReleasesTheMutexAndEndsOnASignalOnceThePredicateHolds)
{
  Gate gate;
  std::thread waiter([&gate]() { gate.WaitUntilOpen(); });
  // The waker takes the lock while the waiter waits (it would hang here if
  // the wait kept it).
  ASSERT_TRUE(gate.AllWaiting(1));
  EXPECT_EQ(0, gate.ThroughCount());
  gate.SetOpen();
  gate.Opened.Signal();
  EXPECT_TRUE(Eventually([&gate]() { return gate.ThroughCount() == 1; }, DEADLINE_SECONDS));
  waiter.join();
}

TEST(CondVarTest, SignalAllWakesEveryWaiter)
{
  Gate gate;
  std::thread first([&gate]() { gate.WaitUntilOpen(); });
  std::thread second([&gate]() { gate.WaitUntilOpen(); });
  ASSERT_TRUE(gate.AllWaiting(2));
  gate.SetOpen();
  gate.Opened.SignalAll();
  EXPECT_TRUE(Eventually([&gate]() { return gate.ThroughCount() == 2; }, DEADLINE_SECONDS))
      << "waiters through after SignalAll: " << gate.ThroughCount();
  // After a failure, one Signal per waiter left lets the threads end.
  for (int round = 0; round < 100 && gate.ThroughCount() < 2; ++round)
  {
    gate.Opened.Signal();
    Eventually([&gate]() { return gate.ThroughCount() == 2; }, 0.1);
  }
  first.join();
  second.join();
}

TEST(CondVarDeathTest, AWaitWithAnotherMutexAborts)
{
  EXPECT_DEATH(
      {
        SimpleMutex bound;
        SimpleMutex other;
        CondVar condition(&bound);
        MutexLocker<SimpleMutex> lock(&other);
        condition.Wait(&other);
      },
      "not the one the condition variable is bound to");
}
}  // namespace
