// IntervalZeroPart: frames produced and delivered at interval 0 (a rate
// above 1000 frames/s), with both console streams to /dev/null and to
// files. In each round the program, the PrintMatrix floor and the one-piece
// loop run one after the other (each starting a round in turn); every
// ratio is taken within a round.
// Threads: the benchmark's main thread.
#ifndef POSESTREAM_BENCH_INTERVALZEROPART_H_
#define POSESTREAM_BENCH_INTERVALZEROPART_H_

#include <vector>

#include "BenchPart.h"
#include "RateRounds.h"

class IntervalZeroPart : public BenchPart
{
public:
  const char* Name() const override { return "interval0"; }
  void Run(BenchContext* context) override;
  void AddRows(const BenchContext& context, Table* table) const override;

private:
  // By console: /dev/null, files.
  std::vector<RateRounds::Round> Rounds[2];
};

#endif  // POSESTREAM_BENCH_INTERVALZEROPART_H_
