/*
 * Runs the program once in each of five connection states and records the milliseconds from the
 * end of its run time to the end of its process. The child stamps the first moment in a shared
 * RunLog, and ProgramProcess supplies the second. Run hands each result to the context, and
 * AddRows later judges the context's exits, which other parts add to as well.
 */
#include "ExitPart.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchPeer.h"
#include "Loopback.h"
#include "MonotonicClock.h"
#include "ProgramProcess.h"
#include "RunLog.h"

namespace
{
enum ExitState {
  EXIT_NO_PEER,
  EXIT_PEER_NEVER_READS,
  EXIT_PEER_GONE,
  EXIT_CLIENT_RETRYING,
  EXIT_CLIENT_CONNECTED,
  EXIT_STATES
};

// Indexed by ExitState, so the order here must follow the enumerators.
const char* const STATE_NAMES[EXIT_STATES] = {
    "server, no client", "server, peer never reads (send blocked)",
    "server, peer gone (connection lost)", "client, retrying a refused port",
    "client, connected and sending"};

// Milliseconds from the end of the run time to the end of the program, or
// NaN when the run failed.
double RunExitState(BenchContext* context, int state)
{
  const int port = Loopback::FreePort();
  const double runSeconds = context->Durations.Exit.RunTime;
  RunLog* log = nullptr;
  std::string path;
  int descriptor = RunLog::Create(&log, &path);
  if (descriptor < 0)
  {
    return NAN;
  }
  // Opened before the child starts, so that its first attempt to connect finds a listener.
  int listener = state == EXIT_CLIENT_CONNECTED ? Loopback::Listen(port) : -1;
  std::vector<std::string> args;
  if (state == EXIT_CLIENT_RETRYING || state == EXIT_CLIENT_CONNECTED)
  {
    args = {"2000", "c", "127.0.0.1", std::to_string(port)};
  }
  else
  {
    args = {"2000", "s", std::to_string(port)};
  }
  ProgramProcess child;
  child.SetCpus(context->Cores.Program());
  ProgramProcess::ShortRun run;
  run.RunTimeMs = static_cast<int>(runSeconds * 1000);
  run.KeepStdout = run.KeepStderr = false;
  run.Binary = context->ProgramBinary;
  run.Environment = {std::string(RunLog::ENVIRONMENT) + "=" + path};
  double ms = NAN;
  if (child.StartShortRun(args, run))
  {
    BenchPeer peer;
    if (state == EXIT_PEER_NEVER_READS)
    {
      peer.NeverRead();
    }
    if (state == EXIT_PEER_NEVER_READS || state == EXIT_PEER_GONE)
    {
      peer.Connect(port, 10.0);
    }
    else if (state == EXIT_CLIENT_CONNECTED)
    {
      peer.Accept(listener, 10.0);
    }
    peer.Start();
    if (state == EXIT_PEER_GONE)
    {
      ::usleep(static_cast<useconds_t>(runSeconds / 4 * 1e6));
      peer.Stop();
    }
    ProgramProcess::Ending ending;
    bool ended = child.WaitForEnd(runSeconds + 10, &ending);
    // The peer has to last until the child has ended: stopping it sooner would turn the blocked or
    // connected state into a lost connection.
    peer.Stop();
    const uint64_t runEnd = log->RunEndNs.load();
    // A RunEndNs of 0 means that no end was stamped, as the block starts zeroed. The last test
    // keeps the unsigned subtraction below from wrapping round.
    if (ended && ending.Status == 0 && runEnd && ending.AtNanoseconds >= runEnd)
    {
      // A stamp at 5,000,000,000 ns and an end at 5,012,500,000 ns give 12.5 ms.
      ms = static_cast<double>(ending.AtNanoseconds - runEnd) / 1e6;
    }
  }
  if (std::isnan(ms))
  {
    ++context->FailedRuns;
  }
  if (listener >= 0)
  {
    ::close(listener);
  }
  RunLog::Release(log, descriptor);
  return ms;
}
}  // namespace

void ExitPart::Run(BenchContext* context)
{
  std::fprintf(stderr, "posestream_e2e_bench: exit after the end of the run, in each state\n");
  for (int state = 0; state < EXIT_STATES; ++state)
  {
    context->NoteExit(STATE_NAMES[state], RunExitState(context, state));
  }
}

void ExitPart::AddRows(const BenchContext& context, Table* table) const
{
  double worst = NAN;
  // False from the start when there are no exits, and false for good after one NaN, so a failed
  // run cannot hide behind the known times.
  bool allKnown = !context.Exits.empty();
  for (const BenchContext::Exit& e : context.Exits)
  {
    allKnown = allKnown && !std::isnan(e.Ms);
    if (!std::isnan(e.Ms) && (std::isnan(worst) || e.Ms > worst))
    {
      worst = e.Ms;
    }
  }
  table->Add({"exit after the end of the run, worst state (ms)", Table::Number(worst, 1), "", "",
              "", "", "<= 100", Table::Met(allKnown, worst <= 100)});
  for (const BenchContext::Exit& e : context.Exits)
  {
    table->Add({"  " + e.State, Table::Number(e.Ms, 1), "", "", "", "", "<= 100",
                Table::Met(!std::isnan(e.Ms), e.Ms <= 100)});
  }
}
