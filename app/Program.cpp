#include "Program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "AcquisitionTrackingSimulator.h"
#include "ConsoleLine.h"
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
  CommandLine commandLine;
  if (!commandLine.Parse(argc, argv))
  {
    CommandLine::PrintUsage(argv[0]);
    std::exit(-1);
  }
  return Program::Run(commandLine, runTimeMs, wait);
}

void Program::OpenClosedStandardStreams()
{
  // Descriptors are handed out lowest first: a standard stream left closed
  // would be the next socket's descriptor, and every console line would go
  // into the connection. Output with nowhere to go is dropped instead.
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor)
  {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
    {
      continue;
    }
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != descriptor)
    {
      // open gives the lowest free descriptor, this one, as the lower ones
      // are open by now; should it not, the stream is moved into place.
      ::dup2(null, descriptor);
      ::close(null);
    }
  }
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
  transfer->Disconnect();
  return 0;
}
