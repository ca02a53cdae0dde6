// RunLog: a block of memory shared between the benchmark and one child that
// it runs (the benchmark build of the program, or the bare loop): the child
// counts its poses and heap allocations there and stamps the time of each
// pose and of its run's start and end; the benchmark reads them while the
// child runs. Times are CLOCK_MONOTONIC nanoseconds, the clock of both sides.
// Threads: any thread of either process; every field is atomic.
#ifndef POSESTREAM_BENCH_RUNLOG_H_
#define POSESTREAM_BENCH_RUNLOG_H_

#include <atomic>
#include <cstdint>

struct RunLog
{
  enum { POSE_TIMES = 1 << 14 };

  // Poses computed so far.
  std::atomic<uint64_t> Poses;
  // Heap allocations so far (operator new and the malloc family), all threads.
  std::atomic<uint64_t> Allocations;
  // When the child began its run (just before the run sequence) and when the
  // run sequence returned.
  std::atomic<uint64_t> RunStartNs;
  std::atomic<uint64_t> RunReturnNs;
  // Set by the benchmark before the child starts: how many pose times to
  // keep (at most POSE_TIMES; 0 keeps the child's memory untouched).
  std::atomic<uint64_t> PoseTimeLimit;
  // When pose n was computed, for n below PoseTimeLimit.
  std::atomic<uint64_t> PoseNs[POSE_TIMES];

  // Creates a zeroed block in an inheritable memory file; returns its
  // descriptor and maps it at *log, or -1.
  static int Create(RunLog** log);
  // Maps the block that a parent handed over by descriptor; null on failure.
  static RunLog* Attach(int descriptor);
  static void Release(RunLog* log, int descriptor);

  static uint64_t NowNs();
};

// The log of this process when it is a child, or null; set once, before any
// thread but the main one runs.
extern RunLog* ChildLog;

#endif  // POSESTREAM_BENCH_RUNLOG_H_
