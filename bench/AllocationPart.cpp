/*
 * Streams frames with the peer echoing each one, keeps the result, and later turns it into two
 * table rows; Run must come before AddRows, which only reads that result.
 */
#include "AllocationPart.h"

#include <cstdio>
#include <string>

void AllocationPart::Run(BenchContext* context)
{
  std::fprintf(stderr, "posestream_e2e_bench: allocations at 1000 frames/s, each frame echoed\n");
  StreamRun::Plan plan;
  plan.Who = StreamRun::PROGRAM;
  plan.Fps = 1000.0f;
  plan.Window = context->Durations.Allocations.Window;
  plan.Echo = true;
  this->Result = StreamRun::Run(context, plan);
  context->NoteExit("1000 frames/s, peer sending back", this->Result.ExitMs);
}

void AllocationPart::AddRows(const BenchContext&, Table* table) const
{
  const StreamRun::Result& r = this->Result;
  // A failed run or one without frames gives NAN instead of a division by zero.
  const double perFrame =
      r.Ok && r.Frames > 0 ? static_cast<double>(r.Allocations) / static_cast<double>(r.Frames)
                           : NAN;
  // The verdict uses the raw count, not the ratio: a single allocation in 5000 frames (0.0002 per
  // frame) already misses the target.
  table->Add(Table::Own("heap allocations per frame, steady (send + receive)",
                        Table::Number(perFrame, 3), "0", Table::Met(r.Ok, r.Allocations == 0)));
  table->Add(Table::Own("  window: frames / matrices sent back / allocations",
              r.Ok ? std::to_string(r.Frames) + " / " + std::to_string(r.Echoed) + " / " +
                         std::to_string(r.Allocations)
                   : "failed: " + r.Error));
}
