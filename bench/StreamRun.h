// StreamRun: one run of the program, of the floor, of a baseline or of the shipped
// executable, on the benchmark's program CPUs, streaming to a reading peer
// on 127.0.0.1: started through ProgramProcess, measured over one window
// after a warm-up, then waited for (or, for the shipped executable with its
// fixed run time, ended). Gives what the parts make their rows of. Runs
// started together can take turns over many short windows (Pause, Resume).
// Threads: the benchmark's main thread (the peer reads on its own thread).
#ifndef POSESTREAM_BENCH_STREAMRUN_H_
#define POSESTREAM_BENCH_STREAMRUN_H_

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "BenchContext.h"
#include "BenchPeer.h"
#include "ProgramProcess.h"
#include "RunLog.h"

class StreamRun
{
public:
  // Who runs; the order of BenchContext's per-subject figures.
  enum Subject { PROGRAM = 0, FLOOR = 1, BASELINE = 2, SHIPPED = 3 };
  // The subjects of a round: the program, the floor and, when there is one,
  // the baseline.
  static std::vector<Subject> Compared(const BenchContext& context);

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
    // The peer keeps the bytes of the first messages (for the check that
    // the floor's are the program's).
    bool KeepWire = false;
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

  StreamRun(BenchContext* context, const Plan& plan);
  // Kills a child still running.
  ~StreamRun();

  // Starts the child and connects the peer; false when either fails (a
  // failed run, which Finish reports).
  bool Start();
  // Stops every thread of the child, or lets them go on (SIGSTOP, SIGCONT),
  // so that runs started together can take turns.
  void Pause();
  void Resume();
  // Measures from now over `seconds`: the window figures of *window (Ok
  // when messages arrived in it).
  void Measure(double seconds, Result* window);
  // Ends the run (the shipped executable is killed), waits for the child
  // and gives the last window's figures with the whole run's. A failed run
  // counts in the context's FailedRuns; the figures that span all runs
  // (invalid messages, peak memory) go to the context.
  Result Finish();

  // After Finish, while the object lives: the first messages' bytes (with
  // KeepWire) and the files of the console (with ConsoleToFiles).
  const std::vector<unsigned char>& Wire() const { return this->Peer.KeptBytes(); }
  std::string OutputPath(ProgramProcess::Stream stream) const
  {
    return this->Child.OutputPath(stream);
  }

  // Start, the warm-up, one window of plan.Window, Finish.
  static Result Run(BenchContext* context, const Plan& plan);

  // Sleeps this long on MonotonicClock (the benchmark's pauses between
  // snapshots).
  static void Sleep(double seconds);

private:
  StreamRun(const StreamRun&);
  StreamRun& operator=(const StreamRun&);

  struct Snapshot
  {
    uint64_t Ns = 0;
    uint64_t Poses = 0;
    uint64_t Messages = 0;
    uint64_t Allocations = 0;
    uint64_t Echoed = 0;
    long long CpuNs = -1;
    long long IdleEntries = -1;
    long ResidentKb = -1;
  };
  Snapshot Take();

  BenchContext* Context;
  const Plan Settings;
  const int Port;
  const int RunMs;
  RunLog* Log;
  int LogDescriptor;
  ProgramProcess Child;
  BenchPeer Peer;
  bool Started;
  std::string Error;
  Result Last;
  Snapshot LastFrom;
  Snapshot LastTo;
};

#endif  // POSESTREAM_BENCH_STREAMRUN_H_
