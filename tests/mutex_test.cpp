// Tests of Mutex's AssertHeld: a helper that needs the lock finds out, in
// every build, when its caller does not hold it.
#include "Mutex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace
{
const char* const NOT_HELD = "the calling thread does not hold the lock";

TEST(MutexDeathTest, AssertHeldAbortsUnlessTheCallingThreadHoldsTheLock)
{
  // Never locked.
  EXPECT_DEATH(
      {
        Mutex mutex;
        mutex.AssertHeld();
      },
      NOT_HELD);
  // Locked and released again.
  EXPECT_DEATH(
      {
        Mutex mutex;
        mutex.Lock();
        mutex.Unlock();
        mutex.AssertHeld();
      },
      NOT_HELD);
  // Held, but by another thread (which keeps it: the lock is never used
  // again in this child process).
  EXPECT_DEATH(
      {
        Mutex mutex;
        std::thread holder([&mutex]() NO_THREAD_SAFETY_ANALYSIS { mutex.Lock(); });
        holder.join();
        mutex.AssertHeld();
      },
      NOT_HELD);
}

TEST(MutexDeathTest, AssertHeldReturnsWhileTheCallingThreadHoldsTheLock)
{
  EXPECT_EXIT(
      {
        Mutex mutex;
        for (int round = 0; round < 2; ++round)
        {
          mutex.Lock();
          mutex.AssertHeld();
          mutex.Unlock();
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
}  // namespace
