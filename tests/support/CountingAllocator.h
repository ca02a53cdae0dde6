// CountingAllocator: counts the process's heap allocations while counting is
// on. Its source replaces the process's allocation functions (the malloc
// family, or operator new under a sanitizer, which owns malloc), so it is an
// object of each executable that counts, never a member of a library.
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
