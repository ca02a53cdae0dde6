/*
 * Turns a steady clock reading into unsigned nanoseconds, without state or locks.
 */
#include "MonotonicClock.h"

#include <chrono>

uint64_t MonotonicClock::NowNanoseconds()
{
  // steady_clock is CLOCK_MONOTONIC here.
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  // A negative count would wrap to a huge value.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}
