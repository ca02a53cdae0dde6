/*
 * Measures the compared programs at one frame rate, round by round, and keeps the rounds by rate
 * so that a second request returns them without a new run. Within a round the subjects run one
 * after another, and each result is filed under its subject, whatever the order of running. At 30
 * frames/s an idle program is started beside the rounds, and its CPU time is read at both ends of
 * each.
 */
#include "RateRounds.h"

#include <cstdio>

#include "MonotonicClock.h"
#include "Loopback.h"
#include "ProgramProcess.h"
#include "RunLog.h"

const std::vector<RateRounds::Round>& RateRounds::At(BenchContext* context, int fps)
{
  auto done = this->Done.find(fps);
  if (done != this->Done.end())
  {
    return done->second;
  }
  const BenchDurations& d = context->Durations;
  // A rate between the named ones takes the next window up: 60 frames/s would use Window100.
  const double window = fps <= 30 ? d.Rates.Window30 : fps <= 100 ? d.Rates.Window100
                                                                    : d.Rates.Window1000;
  std::fprintf(stderr, "posestream_e2e_bench: %d frames/s, %d round(s)\n", fps, d.Rates.Rounds);

  // The idle program: a 0.1 frames/s server that no client reaches.
  ProgramProcess idle;
  RunLog* idleLog = nullptr;
  int idleLogDescriptor = -1;
  bool idleRuns = false;
  if (fps == 30)
  {
    std::string path;
    idleLogDescriptor = RunLog::Create(&idleLog, &path);
    ProgramProcess::ShortRun run;
    // An hour of run time leaves it to Kill, below, to end the child after the last round.
    run.RunTimeMs = 3600 * 1000;
    run.KeepStdout = run.KeepStderr = false;
    run.Binary = context->ProgramBinary;
    run.Environment = {std::string(RunLog::ENVIRONMENT) + "=" + path};
    idle.SetCpus(context->Cores.Program());
    idleRuns = idleLogDescriptor >= 0 &&
               idle.StartShortRun({"0.1", "s", std::to_string(Loopback::FreePort())}, run);
  }

  std::vector<StreamRun::Subject> subjects = {StreamRun::PROGRAM, StreamRun::FLOOR,
                                              StreamRun::ONE_PIECE};
  if (fps == 30)
  {
    subjects.push_back(StreamRun::SHIPPED);
  }
  std::vector<Round>& rounds = this->Done[fps];
  for (int k = 0; k < d.Rates.Rounds; ++k)
  {
    Round round;
    const uint64_t start = MonotonicClock::NowNanoseconds();
    const long long idleStart = idleRuns ? idle.CpuNanoseconds() : -1;
    // With three subjects, round k = 1 runs them in the order 1, 2, 0.
    for (size_t i = 0; i < subjects.size(); ++i)
    {
      // Each subject starts a round in turn, so that a drift of the machine
      // over the rounds falls on all of them alike.
      StreamRun::Subject who = subjects[(i + static_cast<size_t>(k)) % subjects.size()];
      StreamRun::Plan plan;
      plan.Who = who;
      plan.Fps = static_cast<float>(fps);
      plan.Window = window;
      plan.KeepArrivals = who != StreamRun::SHIPPED;
      round.Of[who] = StreamRun::Run(context, plan);
      if (who == StreamRun::PROGRAM)
      {
        context->NoteExit(std::to_string(fps) + " frames/s, peer reading", round.Of[who].ExitMs);
      }
    }
    const long long idleEnd = idleRuns ? idle.CpuNanoseconds() : -1;
    // A negative reading means no figure, and IdleCpuPercent then stays NaN.
    if (idleStart >= 0 && idleEnd >= 0)
    {
      const double seconds = static_cast<double>(MonotonicClock::NowNanoseconds() - start) / 1e9;
      // 30 ms of CPU time over a round of 10 s gives 0.3 %.
      round.IdleCpuPercent = 100.0 * static_cast<double>(idleEnd - idleStart) / 1e9 / seconds;
    }
    rounds.push_back(round);
  }
  if (idleRuns)
  {
    idle.Kill();
  }
  RunLog::Release(idleLog, idleLogDescriptor);
  return rounds;
}
