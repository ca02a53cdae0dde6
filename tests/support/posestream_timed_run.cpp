// posestream_test_run for Windows: the program's own entry point and run
// sequence, built for the end-to-end tests that run under Wine and never
// installed. It differs from the shipped program in its run time only, which
// comes from the environment variable POSESTREAM_RUN_TIME_MS (so that the
// command line, the usage text and argv[0] stay the program's own); nothing
// ends the run early. Threads: main only, before the program starts.
#include <cstdlib>

#include "Program.h"

int main(int argc, char* argv[])
{
  int runTimeMs = Program::RUN_TIME_MS;
  const char* text = std::getenv("POSESTREAM_RUN_TIME_MS");
  if (text && std::atoi(text) > 0)
  {
    runTimeMs = std::atoi(text);
  }
  return Program::Main(argc, argv, runTimeMs);
}
