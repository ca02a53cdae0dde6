// CountingAllocator: counts the process's heap allocations while counting is
// on. CountingAllocator.cpp replaces the allocation functions of the whole
// process (the malloc family in a plain build, the global operator new under
// a sanitizer, which owns malloc), so it must be a source of the executable
// itself, never of a library: an executable that lacks it gets a link error
// for these functions rather than a counter that counts nothing.
// Threads: any; the counters are atomics, the exemption is per thread.
#ifndef POSESTREAM_TESTS_SUPPORT_COUNTINGALLOCATOR_H_
#define POSESTREAM_TESTS_SUPPORT_COUNTINGALLOCATOR_H_

#include <atomic>
#include <cstdint>

class CountingAllocator
{
public:
  // Zeroes the count and counts from now on.
  static void Begin();
  // Stops counting; returns the allocations since Begin.
  static uint64_t End();
  // Allocations so far (counting or not).
  static uint64_t Count();

  // Counts every allocation from now on, also into `sink` (another process's
  // shared counter, say); null stops that. Set before other threads start.
  static void CountAlwaysInto(std::atomic<uint64_t>* sink);

  // The calling thread's allocations are left out (a test's own peer).
  static void ExemptThisThread(bool exempt);
};

#endif  // POSESTREAM_TESTS_SUPPORT_COUNTINGALLOCATOR_H_
