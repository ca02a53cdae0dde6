// posestream: a simulated tracking device that streams its poses over TCP as
// OpenIGTLink TRANSFORM messages, as a server or as a client.
#include <cstdlib>

#include "CommandLine.h"
#include "Program.h"

int main(int argc, char* argv[])
{
  CommandLine commandLine;
  if (!commandLine.Parse(argc, argv))
  {
    CommandLine::PrintUsage(argv[0]);
    std::exit(-1);
  }
  return Program::Run(commandLine, Program::RUN_TIME_MS);
}
