// BenchContext: what every part of the end-to-end benchmark shares: the
// CPUs, the durations of the mode, the executables it runs, and what the
// parts gather for the rows that span all runs (failed runs, invalid
// messages, peak memory, exit times).
// Threads: the benchmark's main thread.
#ifndef POSESTREAM_BENCH_BENCHCONTEXT_H_
#define POSESTREAM_BENCH_BENCHCONTEXT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "BenchDurations.h"
#include "CoreSet.h"

struct BenchContext
{
  CoreSet Cores;
  BenchDurations Durations;
  // The benchmark build of the program, the reference loops and the shipped
  // executable.
  std::string ProgramBinary;
  std::string LoopBinary;
  std::string ShippedBinary;

  // Runs whose child did not start, connect, end by itself or exit with 0.
  int FailedRuns = 0;
  // Invalid messages and peak resident memory, by who ran: the program, the
  // floor and the one-piece loop, the shipped executable.
  uint64_t Invalid[4] = {0, 0, 0, 0};
  long PeakResidentKb[4] = {-1, -1, -1, -1};

  // Milliseconds from the end of the run time to the end of the program, by
  // the state it was in.
  struct Exit
  {
    std::string State;
    double Ms;
  };
  std::vector<Exit> Exits;
  // The worst exit of the stream runs of each kind, by the part's state name.
  void NoteExit(const std::string& state, double ms);
};

#endif  // POSESTREAM_BENCH_BENCHCONTEXT_H_
