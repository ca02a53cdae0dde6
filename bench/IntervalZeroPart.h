// IntervalZeroPart: frames produced and delivered at interval 0 (a rate
// above 1000 frames/s), with both console streams to /dev/null and to
// files. The program, the floor (and the baseline) run at once and take
// turns, the others stopped: in each round each measures one short slice
// (each starting a round in turn), and every ratio is taken within a round,
// so that both sides of it meet the same mode of the machine; the floor's
// own rate in the round tells that mode. These runs also check that the
// floor's output and wire bytes are the program's (ByteIdentity).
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
  std::string RoundList() const override;

  // The check of the floor's bytes alone, for a run without this part: the
  // program, then the floor, each for a short window at interval 0 with the
  // console to files.
  static void CheckFloor(BenchContext* context);

private:
  // By console: /dev/null, files.
  std::vector<RateRounds::Round> Rounds[2];
};

#endif  // POSESTREAM_BENCH_INTERVALZEROPART_H_
