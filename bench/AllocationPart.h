// AllocationPart: heap allocations per frame in the steady state, counted by
// the benchmark build of the program over a window at 1000 frames/s while
// the peer sends a TRANSFORM back for every frame (one send and one receive
// per frame).
// Threads: the benchmark's main thread.
#ifndef POSESTREAM_BENCH_ALLOCATIONPART_H_
#define POSESTREAM_BENCH_ALLOCATIONPART_H_

#include "BenchPart.h"
#include "StreamRun.h"

class AllocationPart : public BenchPart
{
public:
  const char* Name() const override { return "alloc"; }
  void Run(BenchContext* context) override;
  void AddRows(const BenchContext& context, Table* table) const override;

private:
  StreamRun::Result Result;
};

#endif  // POSESTREAM_BENCH_ALLOCATIONPART_H_
