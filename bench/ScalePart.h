// ScalePart: how many programs one host carries at 100 frames/s, beside how
// many floors it carries. For each count N asked for and each subject (the
// program, the floor, the baseline when there is one), one after the other,
// it starts N short runs at once (servers on 127.0.0.1, on every CPU the
// benchmark may use), connects one reading peer to each (one epoll loop on
// the benchmark's main thread), and over one window counts each one's
// messages and takes its CPU time and resident memory. Then it ends them
// all. The program's figure is the largest N that all kept their rate, to
// the floor's. It runs only when asked for (--only scale), as it fills the
// CPUs.
// Threads: the benchmark's main thread.
#ifndef POSESTREAM_BENCH_SCALEPART_H_
#define POSESTREAM_BENCH_SCALEPART_H_

#include <cstdint>
#include <string>
#include <vector>

#include "BenchPart.h"
#include "Spread.h"
#include "StreamRun.h"

class ScalePart : public BenchPart
{
public:
  explicit ScalePart(const std::vector<int>& counts) : Counts(counts) {}
  const char* Name() const override { return "scale"; }
  bool ByDefault() const override { return false; }
  void Run(BenchContext* context) override;
  void AddRows(const BenchContext& context, Table* table) const override;

private:
  // N runs of one subject at once.
  struct Crowd
  {
    int Started = 0;
    int Connected = 0;
    int BelowRate = 0;
    uint64_t Invalid = 0;
    double WindowSeconds = 0;
    Spread Delivered;
    Spread CpuPercent;
    Spread ResidentMb;
  };
  static Crowd RunCrowd(BenchContext* context, const std::string& binary, int count);

  const std::vector<int> Counts;
  bool WithBaseline = false;
  // By count, then by StreamRun::Subject (PROGRAM, FLOOR, BASELINE).
  std::vector<std::vector<Crowd>> Crowds;
};

#endif  // POSESTREAM_BENCH_SCALEPART_H_
