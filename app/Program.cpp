#include "Program.h"

#include "AcquisitionTrackingSimulator.h"
#include "ConsoleLine.h"
#include "TransferOpenIGTLink.h"
#include "igtlOSUtil.h"

int Program::Run(const CommandLine& commandLine, int runTimeMs)
{
  ConsoleLine::Err() << "Creating new Tracker..." << ConsoleLine::END;
  // Both objects live until the process ends; their workers may still be
  // referred to by the library's threaders after main returns.
  AcquisitionTrackingSimulator* tracker = new AcquisitionTrackingSimulator();
  TransferOpenIGTLink* transfer = new TransferOpenIGTLink();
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

  igtl::Sleep(runTimeMs);

  tracker->Stop();
  transfer->Stop();
  TransferBase* base = transfer;
  base->Disconnect();
  return 0;
}
