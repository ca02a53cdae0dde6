// ScalePart: how many programs one host carries at 100 frames/s. It starts
// N short-run programs at once (servers on 127.0.0.1, on every CPU the
// benchmark may use), connects one reading peer to each (one epoll loop on
// the benchmark's main thread), and over one window counts each program's
// messages and takes its CPU time and resident memory. Then it ends them
// all. It runs only when asked for (--only scale), as it fills the CPUs.
// Threads: the benchmark's main thread.
#ifndef POSESTREAM_BENCH_SCALEPART_H_
#define POSESTREAM_BENCH_SCALEPART_H_

#include "BenchPart.h"
#include "Spread.h"

class ScalePart : public BenchPart
{
public:
  explicit ScalePart(int programs) : Programs(programs) {}
  const char* Name() const override { return "scale"; }
  bool ByDefault() const override { return false; }
  void Run(BenchContext* context) override;
  void AddRows(const BenchContext& context, Table* table) const override;

private:
  const int Programs;
  int Started = 0;
  int Connected = 0;
  int BelowRate = 0;
  uint64_t Invalid = 0;
  double WindowSeconds = 0;
  Spread Delivered;
  Spread CpuPercent;
  Spread ResidentMb;
};

#endif  // POSESTREAM_BENCH_SCALEPART_H_
