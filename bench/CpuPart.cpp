/*
 * Turns the rounds measured at 30 and 1000 frames/s into the table's CPU and memory rows. Run
 * fetches both sets from the shared RateRounds and keeps only their addresses, so it must precede
 * AddRows, and the vectors must stay in place until then.
 */
#include "CpuPart.h"

#include <cmath>
#include <string>

#include "RoundRows.h"
#include "Spread.h"

void CpuPart::Run(BenchContext* context)
{
  this->At30 = &this->Rounds->At(context, 30);
  this->At1000 = &this->Rounds->At(context, 1000);
}

void CpuPart::AddRows(const BenchContext& context, Table* table) const
{
  auto cpu = [](const StreamRun::Result& r) { return r.CpuPercent; };
  table->Add(RoundRows::Ratios(*this->At30, "CPU at 30 frames/s, peer connected (% of a core)", cpu,
                               3, "<= 1.1 x floor", -INFINITY, 1.1));
  Spread shipped, shippedToFloor, idle, growth;
  for (const RateRounds::Round& r : *this->At30)
  {
    const StreamRun::Result& s = r.Of[StreamRun::SHIPPED];
    const StreamRun::Result& floor = r.Of[StreamRun::FLOOR];
    const StreamRun::Result& program = r.Of[StreamRun::PROGRAM];
    // Every round adds one value to each spread, NAN where a run it depends on failed.
    shipped.Add(s.Ok ? s.CpuPercent : NAN);
    // The ratio is taken within a round, so both runs come from the same round: 0.66 % against
    // 0.60 % gives 1.1.
    shippedToFloor.Add(s.Ok && floor.Ok ? s.CpuPercent / floor.CpuPercent : NAN);
    idle.Add(r.IdleCpuPercent);
    // A negative start reading means there is no base to subtract, so the round gives NAN.
    growth.Add(program.Ok && program.ResidentStartKb >= 0
                   ? static_cast<double>(program.ResidentEndKb - program.ResidentStartKb)
                   : NAN);
  }
  // The row shows the median CPU share, but its target is judged on the median of the per-round
  // ratios.
  Table::Row shippedRow = Table::Own(
      "  the same, shipped executable", Table::Number(shipped.Median(), 3), "<= 1.1 x floor",
      Table::Met(shippedToFloor.Count() > 0, shippedToFloor.Median() <= 1.1));
  shippedRow.FloorRatio = shippedToFloor.Text(2);
  table->Add(shippedRow);
  table->Add(RoundRows::Ratios(*this->At1000,
                               "CPU at 1000 frames/s, peer connected (% of a core)", cpu, 2,
                               "<= 1.1 x floor", -INFINITY, 1.1));
  table->Add(Table::Own("CPU with nothing to do: 0.1 frames/s, no client (% of a core)",
                        Table::Number(idle.Median(), 3)));
  table->Add(Table::Own("  measured over (s, per round and subject)",
                        Table::Number(context.Durations.Rates.Window30, 1)));
  // The maximum decides, so a single round that grows by 4 kB misses the target, while shrinking
  // meets it.
  table->Add(Table::Own("resident memory growth over the 30 frames/s window (kB, worst round)",
                        Table::Number(growth.Max(), 0), "0 (flat)",
                        Table::Met(growth.Count() > 0, growth.Max() <= 0)));
}
