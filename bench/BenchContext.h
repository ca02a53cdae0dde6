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
  // The benchmark build of the program, the floor, the shipped executable,
  // and another benchmark build of the program run beside them (--baseline;
  // empty for none).
  std::string ProgramBinary;
  std::string FloorBinary;
  std::string ShippedBinary;
  std::string BaselineBinary;
  bool HasBaseline() const { return !this->BaselineBinary.empty(); }

  // Whether the floor's standard output, standard error and wire bytes were
  // found those of the program (every run checks), and what was compared.
  bool FloorIdentical = true;
  std::vector<std::string> IdentityNotes;

  // Runs whose child did not start, connect, end by itself or exit with 0.
  int FailedRuns = 0;
  // Invalid messages and peak resident memory, by who ran: the program, the
  // floor, the baseline, the shipped executable (StreamRun::Subject).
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
