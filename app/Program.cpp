#include "Program.h"

#include <cstdlib>

#include "AcquisitionTrackingSimulator.h"
#include "ConsoleLine.h"
#include "TransferOpenIGTLink.h"

namespace
{
// The two workers' objects live until the process ends and are never
// destroyed; held here, they stay reachable to the very end. Volatile: the
// variables are never read, and the compiler would drop plain stores.
AcquisitionTrackingSimulator* volatile Tracker = nullptr;
TransferOpenIGTLink* volatile Transfer = nullptr;
}  // namespace

int Program::Main(int argc, char* argv[], int runTimeMs, RunWait wait)
{
  CommandLine commandLine;
  if (!commandLine.Parse(argc, argv))
  {
    CommandLine::PrintUsage(argv[0]);
    std::exit(-1);
  }
  return Program::Run(commandLine, runTimeMs, wait);
}

int Program::Run(const CommandLine& commandLine, int runTimeMs, RunWait wait)
{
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

  wait(runTimeMs);

  tracker->Stop();
  transfer->Stop();
  TransferBase* base = transfer;
  base->Disconnect();
  return 0;
}
