// ExitPart: how long the program takes to end after its run time, in each
// state its workers can be in when the run ends (no client, a peer that
// never reads, a peer gone, a client retrying, a client connected), beside
// the exits of every stream run of the other parts.
// Threads: the benchmark's main thread.
#ifndef POSESTREAM_BENCH_EXITPART_H_
#define POSESTREAM_BENCH_EXITPART_H_

#include "BenchPart.h"

class ExitPart : public BenchPart
{
public:
  const char* Name() const override { return "exit"; }
  void Run(BenchContext* context) override;
  void AddRows(const BenchContext& context, Table* table) const override;
};

#endif  // POSESTREAM_BENCH_EXITPART_H_
