#include "Program.h"

#include <cstdlib>

#include "AcquisitionTrackingSimulator.h"
#include "ConsoleLine.h"
#include "ConsoleWriter.h"
#include "MonotonicClock.h"
#include "Platform.h"
#include "TransferOpenIGTLink.h"

namespace
{
// The two workers' objects live until the process ends and are never
// destroyed. These globals are there for LeakSanitizer: an object that a
// global points to is still reachable at exit, not leaked. Volatile, because
// nothing reads them and the compiler would otherwise drop the stores.
AcquisitionTrackingSimulator* volatile Tracker = nullptr;
TransferOpenIGTLink* volatile Transfer = nullptr;
}  // namespace

int Program::Main(int argc, char* argv[], int runTimeMs, RunWait wait)
{
  Program::OpenClosedStandardStreams();
  Program::SetUpConsole();
  CommandLine commandLine;
  if (!commandLine.Parse(argc, argv))
  {
    CommandLine::PrintUsage(argv[0]);
    // The usage text is out (or the console's grace is over) before the exit.
    ConsoleWriter& console = ConsoleWriter::Current();
    console.StopAt(MonotonicClock::NowNanoseconds() + ConsoleWriter::GRACE_NS);
    console.Drain();
    std::exit(-1);
  }
  return Program::Run(commandLine, runTimeMs, wait);
}

void Program::SetUpConsole()
{
  static bool done = false;
  if (done)
  {
    return;
  }
  done = true;
  // A console reader that leaves must not end the run: a write to it then
  // fails and its line is dropped, and a send to a peer that left fails as
  // any lost connection does.
  Platform::KeepRunningWhenReaderLeaves();
  // Before any thread starts: every console write from here on, the
  // library's included, goes through the one console writer.
  ConsoleWriter::Install();
}

void Program::OpenClosedStandardStreams()
{
  // A standard stream left closed would otherwise be the next socket's place,
  // and every console line would go into the connection.
  Platform::OpenClosedStandardStreams();
}

int Program::Run(const CommandLine& commandLine, int runTimeMs, RunWait wait)
{
  Program::SetUpConsole();
  // The run's end, which also bounds any wait for the console before it: a
  // standard stream that takes nothing from the first line on cannot hold
  // the program past its run time (and the console's grace).
  ConsoleWriter& console = ConsoleWriter::Current();
  const uint64_t end =
      MonotonicClock::NowNanoseconds() + static_cast<uint64_t>(runTimeMs > 0 ? runTimeMs : 0) *
                                             MonotonicClock::NANOSECONDS_PER_MILLISECOND;
  console.StopAt(end + ConsoleWriter::GRACE_NS);
  ConsoleLine::Err() << "Creating new Tracker..." << ConsoleLine::END;
  AcquisitionTrackingSimulator* tracker = new AcquisitionTrackingSimulator();
  Tracker = tracker;
  TransferOpenIGTLink* transfer = new TransferOpenIGTLink();
  Transfer = transfer;
  tracker->SetPostProcessThread(transfer);
  tracker->SetFrameRate(commandLine.FrameRate);
  if (commandLine.ServerMode)
  {
    transfer->SetServerMode(commandLine.Port);
  }
  else
  {
    transfer->SetClientMode(commandLine.Hostname, commandLine.Port);
  }
  transfer->SetAcquisitionThread(tracker);

  tracker->Run();
  transfer->Run();

  // What is left of the run time, in whole milliseconds rounded up: the
  // full run time unless a console wait took some of it.
  const uint64_t now = MonotonicClock::NowNanoseconds();
  const uint64_t left = now < end ? (end - now + MonotonicClock::NANOSECONDS_PER_MILLISECOND - 1) /
                                        MonotonicClock::NANOSECONDS_PER_MILLISECOND
                                  : 0;
  wait(static_cast<int>(left));

  // A console that takes no output must not hold the stop: a little after
  // it, what finds no room is dropped and no writer waits any more. Until
  // then, the last lines still go out to a console that takes them.
  console.StopAt(MonotonicClock::NowNanoseconds() + ConsoleWriter::GRACE_NS);
  tracker->Stop();
  transfer->Stop();
  transfer->Disconnect();
  console.Drain();
  return 0;
}
