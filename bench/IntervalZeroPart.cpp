#include "IntervalZeroPart.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "RoundRows.h"

namespace
{
const char* CONSOLE_NAMES[2] = {"console /dev/null", "console to files"};
// A rate whose interval is 0 ms.
const float INTERVAL_0_FPS = 2000.0f;
}  // namespace

void IntervalZeroPart::Run(BenchContext* context)
{
  const StreamRun::Subject subjects[3] = {StreamRun::PROGRAM, StreamRun::FLOOR,
                                          StreamRun::ONE_PIECE};
  for (int console = 0; console < 2; ++console)
  {
    std::fprintf(stderr, "posestream_e2e_bench: interval 0, %s, %d round(s)\n",
                 CONSOLE_NAMES[console], context->Durations.IntervalZero.Rounds);
    for (int k = 0; k < context->Durations.IntervalZero.Rounds; ++k)
    {
      RateRounds::Round round;
      for (int i = 0; i < 3; ++i)
      {
        // Each subject starts a round in turn.
        StreamRun::Subject who = subjects[(i + k) % 3];
        StreamRun::Plan plan;
        plan.Who = who;
        plan.Fps = INTERVAL_0_FPS;
        plan.ConsoleToFiles = console == 1;
        plan.Window = context->Durations.IntervalZero.Window;
        round.Of[who] = StreamRun::Run(context, plan);
        if (who == StreamRun::PROGRAM)
        {
          context->NoteExit(std::string("interval 0, ") + CONSOLE_NAMES[console],
                            round.Of[who].ExitMs);
        }
      }
      this->Rounds[console].push_back(round);
    }
  }
}

void IntervalZeroPart::AddRows(const BenchContext&, Table* table) const
{
  for (int console = 0; console < 2; ++console)
  {
    const std::vector<RateRounds::Round>& rounds = this->Rounds[console];
    const std::string where = std::string("interval 0, ") + CONSOLE_NAMES[console];
    table->Add(RoundRows::Ratios(
        rounds, "frames/s produced, " + where,
        [](const StreamRun::Result& r) { return r.Produced; }, 0, ">= 0.95 x floor", 0.95,
        INFINITY));
    table->Add(RoundRows::Ratios(
        rounds, "frames/s delivered, " + where,
        [](const StreamRun::Result& r) { return r.Delivered; }, 0, ">= 0.95 x floor", 0.95,
        INFINITY));
    table->Add(RoundRows::Ratios(
        rounds, "  delivered / produced (%)",
        [](const StreamRun::Result& r) { return 100.0 * r.Delivered / r.Produced; }, 1, "", 0,
        INFINITY));
    table->Add(RoundRows::IdleEntries(
        rounds, "  idle-state entries/s on the CPUs used, min / median / max"));
  }
}
