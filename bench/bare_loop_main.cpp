// posestream_bare_loop: a reference loop of the program's per-frame work for
// the end-to-end benchmark (see BareLoop), run as the program is: the run
// time from POSESTREAM_RUN_TIME_MS (SIGUSR1 ends it early), the RunLog named
// in the environment.
// Usage: posestream_bare_loop <fps> <port> print-matrix|one-piece
#include <cstdlib>
#include <cstring>

#include "BareLoop.h"
#include "RunLog.h"

int main(int argc, char* argv[])
{
  RunLog::BlockEndSignal();
  RunLog* log = RunLog::FromEnvironment();
  const char* text = std::getenv("POSESTREAM_RUN_TIME_MS");
  if (!log || !text || std::atoi(text) <= 0 || argc != 4)
  {
    return 3;
  }
  BareLoop::PoseOutput pose;
  if (std::strcmp(argv[3], "print-matrix") == 0)
  {
    pose = BareLoop::POSE_PRINT_MATRIX;
  }
  else if (std::strcmp(argv[3], "one-piece") == 0)
  {
    pose = BareLoop::POSE_ONE_PIECE;
  }
  else
  {
    return 2;
  }
  return BareLoop::Run(log, std::atoi(text), static_cast<float>(std::atof(argv[1])),
                       std::atoi(argv[2]), pose);
}
