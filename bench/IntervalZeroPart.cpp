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
// The window of each run of the check alone (CheckFloor).
const double CHECK_WINDOW = 0.2;

void Note(BenchContext* context, const std::string& where, const ByteIdentity::Outcome& outcome)
{
  context->IdentityNotes.push_back(where + ": " + outcome.Note);
  if (!outcome.Identical)
  {
    context->FloorIdentical = false;
  }
}

// The floor's wire bytes against the program's and, with the console in
// files, its standard output and standard error.
void Compare(BenchContext* context, const std::string& where, const StreamRun& program,
             const StreamRun& floor, bool consoleToFiles)
{
  Note(context, where, ByteIdentity::Wire(program.Wire(), floor.Wire()));
  if (consoleToFiles)
  {
    Note(context, where,
         ByteIdentity::StandardOutput(program.OutputPath(ProgramProcess::OUT),
                                      floor.OutputPath(ProgramProcess::OUT)));
    Note(context, where,
         ByteIdentity::StandardError(program.OutputPath(ProgramProcess::ERR),
                                     floor.OutputPath(ProgramProcess::ERR)));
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

    Compare(context, std::string("interval 0, ") + CONSOLE_NAMES[console],
            *runs[StreamRun::PROGRAM], *runs[StreamRun::FLOOR], console == 1);
  }
}

void IntervalZeroPart::CheckFloor(BenchContext* context)
{
  std::fprintf(stderr, "posestream_e2e_bench: the floor's bytes against the program's\n");
  std::unique_ptr<StreamRun> runs[2];
  for (StreamRun::Subject who : {StreamRun::PROGRAM, StreamRun::FLOOR})
  {
    StreamRun::Plan plan;
    plan.Who = who;
    plan.Fps = INTERVAL_0_FPS;
    plan.ConsoleToFiles = true;
    plan.Window = CHECK_WINDOW;
    plan.KeepWire = true;
    runs[who].reset(new StreamRun(context, plan));
    if (runs[who]->Start())
    {
      StreamRun::Sleep(context->Durations.Warmup);
      StreamRun::Result window;
      runs[who]->Measure(CHECK_WINDOW, &window);
    }
    runs[who]->Finish();
  }
  Compare(context, "interval 0, console to files", *runs[StreamRun::PROGRAM],
          *runs[StreamRun::FLOOR], true);
}

void IntervalZeroPart::AddRows(const BenchContext&, Table* table) const
{
  for (int console = 0; console < 2; ++console)
  {
    const std::vector<RateRounds::Round>& rounds = this->Rounds[console];
    const std::string where = std::string("interval 0, ") + CONSOLE_NAMES[console];
    // The target is the delivered rate: the producer may run ahead of what
    // the sender takes (the rest is refused by the full trigger FIFO).
    table->Add(RoundRows::Ratios(
        rounds, "frames/s produced, " + where,
        [](const StreamRun::Result& r) { return r.Produced; }, 0, "", 0, INFINITY));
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
