// BenchPart: one measured part of the end-to-end benchmark (interval 0, the
// period and latency, the CPU time, the allocations, the exit): it runs its
// rounds, then adds its rows to the table.
// Threads: the benchmark's main thread.
#ifndef POSESTREAM_BENCH_BENCHPART_H_
#define POSESTREAM_BENCH_BENCHPART_H_

#include <string>

#include "BenchContext.h"
#include "Table.h"

class BenchPart
{
public:
  virtual ~BenchPart() {}
  // The part's name for --only.
  virtual const char* Name() const = 0;
  // Whether a run without --only runs it.
  virtual bool ByDefault() const { return true; }
  virtual void Run(BenchContext* context) = 0;
  virtual void AddRows(const BenchContext& context, Table* table) const = 0;
  // The list of its rounds with the machine's mode in each, printed under
  // the table ("" for none).
  virtual std::string RoundList() const { return ""; }
};

#endif  // POSESTREAM_BENCH_BENCHPART_H_
