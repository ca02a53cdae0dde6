// CpuPart: the CPU time of all the program's threads, from the scheduler's
// per-thread account, at 30 and 1000 frames/s with a connected peer and the
// console to /dev/null; the shipped executable's at 30 frames/s; a program
// with nothing to do; and whether resident memory stays flat. It reads the
// rounds of RateRounds.
// Threads: the benchmark's main thread.
#ifndef POSESTREAM_BENCH_CPUPART_H_
#define POSESTREAM_BENCH_CPUPART_H_

#include "BenchPart.h"
#include "RateRounds.h"

class CpuPart : public BenchPart
{
public:
  explicit CpuPart(RateRounds* rounds) : Rounds(rounds) {}
  const char* Name() const override { return "cpu"; }
  void Run(BenchContext* context) override;
  void AddRows(const BenchContext& context, Table* table) const override;

private:
  RateRounds* Rounds;
  const std::vector<RateRounds::Round>* At30 = nullptr;
  const std::vector<RateRounds::Round>* At1000 = nullptr;
};

#endif  // POSESTREAM_BENCH_CPUPART_H_
