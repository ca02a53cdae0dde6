// MonotonicClock: the time on the system's monotonic clock, which no step of
// the wall clock moves, for every duration the program measures (pauses,
// retries, throttles). The library's igtl::TimeStamp reads the wall clock.
// Threads: any thread; it has no state.
#ifndef POSESTREAM_THREAD_MONOTONICCLOCK_H_
#define POSESTREAM_THREAD_MONOTONICCLOCK_H_

#include <cstdint>

class MonotonicClock
{
public:
  static constexpr uint64_t NANOSECONDS_PER_MILLISECOND = 1000000ULL;
  static constexpr uint64_t NANOSECONDS_PER_SECOND = 1000000000ULL;

  // Nanoseconds since an arbitrary moment before the process started.
  static uint64_t NowNanoseconds();
};

#endif  // POSESTREAM_THREAD_MONOTONICCLOCK_H_
