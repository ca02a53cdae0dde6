// PeriodPart: the period and the latency at steady rates: the gaps between
// arrivals at 100 frames/s, and the latency from the moment a pose is
// computed to the return of the peer's read that completed its message, at
// 30, 100 and 1000 frames/s. It reads the rounds of RateRounds.
// Threads: the benchmark's main thread.
#ifndef POSESTREAM_BENCH_PERIODPART_H_
#define POSESTREAM_BENCH_PERIODPART_H_

#include "BenchPart.h"
#include "RateRounds.h"

class PeriodPart : public BenchPart
{
public:
  explicit PeriodPart(RateRounds* rounds) : Rounds(rounds) {}
  const char* Name() const override { return "period"; }
  void Run(BenchContext* context) override;
  void AddRows(const BenchContext& context, Table* table) const override;
  std::string RoundList() const override;

private:
  RateRounds* Rounds;
  const std::vector<RateRounds::Round>* At30 = nullptr;
  const std::vector<RateRounds::Round>* At100 = nullptr;
  const std::vector<RateRounds::Round>* At1000 = nullptr;
};

#endif  // POSESTREAM_BENCH_PERIODPART_H_
