// RateRounds: the rounds at one steady frame rate (30, 100 or 1000 frames/s)
// that the period-and-latency part and the CPU part both read: in each round
// the program, the floor (and the baseline, when there is one) run one after
// the other, each starting a round in turn, with every arrival kept. At
// 30 frames/s each round also runs the shipped executable, and a program
// with nothing to do (0.1 frames/s, no client) runs beside all of it.
// Threads: the benchmark's main thread.
#ifndef POSESTREAM_BENCH_RATEROUNDS_H_
#define POSESTREAM_BENCH_RATEROUNDS_H_

#include <map>
#include <vector>

#include "BenchContext.h"
#include "ModeSplit.h"
#include "StreamRun.h"

class RateRounds
{
public:
  struct Round
  {
    // By StreamRun::Subject; the shipped executable at 30 frames/s only.
    StreamRun::Result Of[4];
    // CPU time of the program with nothing to do over the round, % of a core
    // (at 30 frames/s only).
    double IdleCpuPercent = NAN;
    // The machine's mode in the round, told by ModeFigure (see ModeSplit).
    double ModeFigure = NAN;
    ModeSplit::Mode Mode = ModeSplit::UNKNOWN;
  };

  // The rounds at this rate, run on first use.
  const std::vector<Round>& At(BenchContext* context, int fps);

private:
  std::map<int, std::vector<Round>> Done;
};

#endif  // POSESTREAM_BENCH_RATEROUNDS_H_
