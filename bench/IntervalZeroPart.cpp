/*
 * Measures the three subjects by turns in short slices, once per console setting, and compares
 * them within each round. Run starts all three and pauses each at once, then in every round
 * resumes, settles, measures and pauses one after another. The slices land in Rounds, by console
 * and subject, where AddRows finds them; only the program's exit time goes to the context.
 */
#include "IntervalZeroPart.h"

#include <cmath>
#include <cstdio>
#include <memory>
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
  const BenchDurations::IntervalZeroDurations& d = context->Durations.IntervalZero;
  for (int console = 0; console < 2; ++console)
  {
    std::fprintf(stderr, "posestream_e2e_bench: interval 0, %s, %d round(s)\n",
                 CONSOLE_NAMES[console], d.Rounds);
    // All three run at once, each stopped but for its turns, so that the
    // turns of one round lie within a second of one another.
    std::unique_ptr<StreamRun> runs[3];
    for (int who = 0; who < 3; ++who)
    {
      StreamRun::Plan plan;
      plan.Who = static_cast<StreamRun::Subject>(who);
      plan.Fps = INTERVAL_0_FPS;
      plan.ConsoleToFiles = console == 1;
      // The whole schedule of turns, since the run must outlast every slice: 41 x 3 x 0.25 s is
      // 30.75 s in the full mode.
      plan.Window = d.Rounds * 3 * (d.Settle + d.Slice);
      runs[who].reset(new StreamRun(context, plan));
      if (runs[who]->Start())
      {
        // Paused before the next one starts, so that it takes no CPU time from the others.
        runs[who]->Pause();
      }
    }
    for (int k = 0; k < d.Rounds; ++k)
    {
      RateRounds::Round round;
      // Round 0 goes 0, 1, 2, round 1 goes 1, 2, 0 and round 2 goes 2, 0, 1, so no subject keeps
      // the first place.
      for (int i = 0; i < 3; ++i)
      {
        // Each subject starts a round in turn.
        const int who = (i + k) % 3;
        runs[who]->Resume();
        // The time just after the resume stays outside the slice.
        StreamRun::Sleep(d.Settle);
        runs[who]->Measure(d.Slice, &round.Of[who]);
        runs[who]->Pause();
      }
      this->Rounds[console].push_back(round);
    }
    for (int who = 0; who < 3; ++who)
    {
      // All three are finished, although only the program's exit is noted.
      StreamRun::Result whole = runs[who]->Finish();
      if (who == StreamRun::PROGRAM)
      {
        context->NoteExit(std::string("interval 0, ") + CONSOLE_NAMES[console], whole.ExitMs);
      }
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
    // 950 delivered of 1000 produced gives 95; with no target text, the row is for information.
    table->Add(RoundRows::Ratios(
        rounds, "  delivered / produced (%)",
        [](const StreamRun::Result& r) { return 100.0 * r.Delivered / r.Produced; }, 1, "", 0,
        INFINITY));
    table->Add(RoundRows::IdleEntries(
        rounds, "  idle-state entries/s on the CPUs used, min / median / max"));
  }
}
