#include "IntervalZeroPart.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "ByteIdentity.h"
#include "RoundRows.h"

namespace
{
const char* CONSOLE_NAMES[2] = {"console /dev/null", "console to files"};
// A rate whose interval is 0 ms.
const float INTERVAL_0_FPS = 2000.0f;

void Note(BenchContext* context, const std::string& where, const ByteIdentity::Outcome& outcome)
{
  context->IdentityNotes.push_back(where + ": " + outcome.Note);
  if (!outcome.Identical)
  {
    context->FloorIdentical = false;
  }
}
}  // namespace

void IntervalZeroPart::Run(BenchContext* context)
{
  const BenchDurations::IntervalZeroDurations& d = context->Durations.IntervalZero;
  const std::vector<StreamRun::Subject> subjects = StreamRun::Compared(*context);
  const size_t n = subjects.size();
  for (int console = 0; console < 2; ++console)
  {
    std::fprintf(stderr, "posestream_e2e_bench: interval 0, %s, %d round(s)\n",
                 CONSOLE_NAMES[console], d.Rounds);
    // All run at once, each stopped but for its turns, so that the turns of
    // one round lie within a second of one another.
    std::unique_ptr<StreamRun> runs[3];
    for (StreamRun::Subject who : subjects)
    {
      StreamRun::Plan plan;
      plan.Who = who;
      plan.Fps = INTERVAL_0_FPS;
      plan.ConsoleToFiles = console == 1;
      plan.Window = d.Rounds * static_cast<double>(n) * (d.Settle + d.Slice);
      plan.KeepWire = who != StreamRun::BASELINE;
      runs[who].reset(new StreamRun(context, plan));
      if (runs[who]->Start())
      {
        runs[who]->Pause();
      }
    }
    for (int k = 0; k < d.Rounds; ++k)
    {
      RateRounds::Round round;
      for (size_t i = 0; i < n; ++i)
      {
        // Each subject starts a round in turn.
        const StreamRun::Subject who = subjects[(i + static_cast<size_t>(k)) % n];
        runs[who]->Resume();
        StreamRun::Sleep(d.Settle);
        runs[who]->Measure(d.Slice, &round.Of[who]);
        runs[who]->Pause();
      }
      this->Rounds[console].push_back(round);
    }
    for (StreamRun::Subject who : subjects)
    {
      StreamRun::Result whole = runs[who]->Finish();
      if (who == StreamRun::PROGRAM)
      {
        context->NoteExit(std::string("interval 0, ") + CONSOLE_NAMES[console], whole.ExitMs);
      }
    }
    // The floor's own rate tells the mode: the program's design does not
    // move it.
    RoundRows::SetModes(&this->Rounds[console],
                        [](const StreamRun::Result& r) { return r.Produced; }, true);

    const StreamRun& program = *runs[StreamRun::PROGRAM];
    const StreamRun& floor = *runs[StreamRun::FLOOR];
    const std::string where = std::string("interval 0, ") + CONSOLE_NAMES[console];
    Note(context, where, ByteIdentity::Wire(program.Wire(), floor.Wire()));
    if (console == 1)
    {
      Note(context, where,
           ByteIdentity::StandardOutput(program.OutputPath(ProgramProcess::OUT),
                                        floor.OutputPath(ProgramProcess::OUT)));
      Note(context, where,
           ByteIdentity::StandardError(program.OutputPath(ProgramProcess::ERR),
                                       floor.OutputPath(ProgramProcess::ERR)));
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

std::string IntervalZeroPart::RoundList() const
{
  std::string text;
  for (int console = 0; console < 2; ++console)
  {
    text += RoundRows::List(this->Rounds[console],
                            std::string("Rounds at interval 0, ") + CONSOLE_NAMES[console],
                            "floor's frames/s produced", "frames/s delivered",
                            [](const StreamRun::Result& r) { return r.Delivered; });
  }
  return text;
}
