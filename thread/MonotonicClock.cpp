/*
 * Takes the monotonic time from Platform and returns it unchanged.
 */
#include "MonotonicClock.h"

#include "Platform.h"

uint64_t MonotonicClock::NowNanoseconds()
{
  return Platform::MonotonicNanoseconds();
}
