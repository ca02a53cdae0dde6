// posestream: a simulated tracking device that streams its poses over TCP as
// OpenIGTLink TRANSFORM messages, as a server or as a client. The run time is
// fixed.
#include "Program.h"

int main(int argc, char* argv[])
{
  return Program::Main(argc, argv, Program::RUN_TIME_MS);
}
