// posestream_bare_loop: the floor of the program's work for the end-to-end
// benchmark (see BareLoop), run as the program's benchmark build is: the
// program's server command line, the run time from POSESTREAM_RUN_TIME_MS
// (SIGUSR1 ends it early), the RunLog named in the environment (or one of its
// own, for a run whose figures the benchmark takes from outside).
// Usage: posestream_bare_loop <fps> s <port>
#include <cstdlib>
#include <cstring>

#include "BareLoop.h"
#include "RunLog.h"

namespace
{
RunLog OwnLog;
}  // namespace

int main(int argc, char* argv[])
{
  RunLog::BlockEndSignal();
  RunLog* log = RunLog::FromEnvironment();
  if (!log)
  {
    log = &OwnLog;
  }
  const char* text = std::getenv("POSESTREAM_RUN_TIME_MS");
  if (!text || std::atoi(text) <= 0 || argc != 4 || std::strcmp(argv[2], "s") != 0)
  {
    return 3;
  }
  return BareLoop::Run(log, std::atoi(text), static_cast<float>(std::atof(argv[1])),
                       std::atoi(argv[3]));
}
