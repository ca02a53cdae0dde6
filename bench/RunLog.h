// RunLog: a block of memory shared between the benchmark and one child that
// it runs (the benchmark build of the program, or the floor): the
// child counts its poses and heap allocations there and stamps the time of
// each pose and of the end of its run time; the benchmark reads them while
// the child runs. Times are MonotonicClock nanoseconds, the clock of both
// sides. The benchmark creates it; the child finds it by the path in its
// environment. Threads: any thread of either process; every field is atomic.
#ifndef POSESTREAM_BENCH_RUNLOG_H_
#define POSESTREAM_BENCH_RUNLOG_H_

#include <atomic>
#include <cstdint>
#include <string>

struct RunLog
{
  enum { POSE_TIMES = 1 << 14 };

  // Poses computed so far.
  std::atomic<uint64_t> Poses;
  // Heap allocations so far (operator new and the malloc family), all threads.
  std::atomic<uint64_t> Allocations;
  // When the run time was over (the driver's wait returned).
  std::atomic<uint64_t> RunEndNs;
  // Set by the benchmark before the child starts: how many pose times to
  // keep (at most POSE_TIMES; 0 keeps the child's memory untouched).
  std::atomic<uint64_t> PoseTimeLimit;
  // When pose n was computed, for n below PoseTimeLimit.
  std::atomic<uint64_t> PoseNs[POSE_TIMES];

  // The environment variable that names the block for a child.
  static constexpr const char* ENVIRONMENT = "POSESTREAM_BENCH_LOG";

  // Creates a zeroed block in a memory file of this process; returns its
  // descriptor (close-on-exec) and maps it at *log, or -1. *path names it for
  // a child of the same user.
  static int Create(RunLog** log, std::string* path);
  // Maps the block named by the environment; null when there is none.
  static RunLog* FromEnvironment();
  static void Release(RunLog* log, int descriptor);

  // Notes one pose computed now.
  void NotePose();

  // Blocks SIGUSR1 in the calling thread (and so in every thread it starts
  // later); call it first in main.
  static void BlockEndSignal();
  // Waits until runTimeMs have passed or SIGUSR1 has come (ProgramProcess's
  // EndRun, which ends a run early after its window), then notes the end.
  void WaitForRunEnd(int runTimeMs);
};

#endif  // POSESTREAM_BENCH_RUNLOG_H_
