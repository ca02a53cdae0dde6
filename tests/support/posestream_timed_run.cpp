// posestream_test_run for Windows: the program's own entry point and run
// sequence, built for the end-to-end tests that run under Wine and never
// installed. As in the POSIX short run, only the run's wait differs from the
// shipped program: the run time comes from the environment variable
// POSESTREAM_RUN_TIME_MS (so that the command line, the usage text and
// argv[0] stay the program's own), and, Windows having no SIGUSR1, the wait
// ends early once the file named by POSESTREAM_STOP_FILE exists (the test's
// ProgramProcess::EndRun makes it). The normal stop sequence then runs.
// Threads: main only (the wait is the driver's).
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "MonotonicClock.h"
#include "Program.h"
#include "igtlOSUtil.h"

namespace
{
// The stop file's name as Windows sees it: a POSIX path of the test's
// machine is on Wine's drive Z:, its root.
std::string StopFile()
{
  const char* name = std::getenv("POSESTREAM_STOP_FILE");
  if (!name || !*name)
  {
    return "";
  }
  return name[0] == '/' ? std::string("Z:") + name : std::string(name);
}

// Waits until the run time has passed or the stop file is there, looking for
// it every 10 ms.
void WaitForRunEnd(int runTimeMs)
{
  static const std::string stopFile = StopFile();
  const uint64_t end = MonotonicClock::NowNanoseconds() +
                       static_cast<uint64_t>(runTimeMs) * MonotonicClock::NANOSECONDS_PER_MILLISECOND;
  for (;;)
  {
    const uint64_t now = MonotonicClock::NowNanoseconds();
    if (now >= end || (!stopFile.empty() && std::ifstream(stopFile.c_str()).good()))
    {
      return;
    }
    const uint64_t leftMs = (end - now) / MonotonicClock::NANOSECONDS_PER_MILLISECOND;
    igtl::Sleep(leftMs < 10 ? static_cast<int>(leftMs) + 1 : 10);
  }
}
}  // namespace

int main(int argc, char* argv[])
{
  int runTimeMs = Program::RUN_TIME_MS;
  const char* text = std::getenv("POSESTREAM_RUN_TIME_MS");
  if (text && std::atoi(text) > 0)
  {
    runTimeMs = std::atoi(text);
  }
  return Program::Main(argc, argv, runTimeMs, &WaitForRunEnd);
}
