// StreamRun: one run of the program, of a reference loop or of the shipped
// executable, on the benchmark's program CPUs, streaming to a reading peer
// on 127.0.0.1: started through ProgramProcess, measured over one window
// after a warm-up, then waited for (or, for the shipped executable with its
// fixed run time, ended). Gives what the parts make their rows of.
// Threads: the benchmark's main thread (the peer reads on its own thread).
#ifndef POSESTREAM_BENCH_STREAMRUN_H_
#define POSESTREAM_BENCH_STREAMRUN_H_

#include <cmath>
#include <cstdint>
#include <string>

#include "BenchContext.h"

class StreamRun
{
public:
  // Who runs; the order of BenchContext's per-subject figures.
  enum Subject { PROGRAM = 0, FLOOR = 1, ONE_PIECE = 2, SHIPPED = 3 };
  static const char* Name(Subject who);

  struct Plan
  {
    Subject Who = PROGRAM;
    float Fps = 0.0f;
    bool ConsoleToFiles = false;
    double Window = 0.0;
    // Keep every arrival for the period and the latency.
    bool KeepArrivals = false;
    // The peer sends a TRANSFORM back for each message it reads.
    bool Echo = false;
  };

  struct Result
  {
    bool Ok = false;
    std::string Error;
    // Over the window.
    double Produced = NAN;   // poses per second
    double Delivered = NAN;  // valid messages per second
    double CpuPercent = NAN;  // all threads, % of one core
    double IdleEntriesPerSecond = NAN;  // on the CPUs used
    uint64_t Frames = 0;
    uint64_t Echoed = 0;
    uint64_t Allocations = 0;
    long ResidentStartKb = -1;
    long ResidentEndKb = -1;
    // With KeepArrivals.
    double GapMeanMs = NAN;
    double GapStdMs = NAN;
    size_t Gaps = 0;
    size_t GapsOff = 0;  // more than 1 ms off the mean
    double LatencyMedianUs = NAN;
    double LatencyP99Us = NAN;
    size_t LatencySamples = 0;
    size_t Unmatched = 0;
    // Over the whole run.
    uint64_t Invalid = 0;
    long PeakResidentKb = -1;
    double ExitMs = NAN;  // from the end of the run time to the end of the process
  };

  // Runs the plan; a failed run counts in context->FailedRuns. The figures
  // that span all runs (invalid messages, peak memory) go to the context.
  static Result Run(BenchContext* context, const Plan& plan);
};

#endif  // POSESTREAM_BENCH_STREAMRUN_H_
