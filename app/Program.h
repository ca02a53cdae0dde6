// Program: the run sequence of the driver. Creates the simulated tracker and
// the transfer thread, links them, runs both for the run time, stops them and
// disconnects. The objects live until the process ends.
// Threads: the driver's main thread only.
#ifndef POSESTREAM_APP_PROGRAM_H_
#define POSESTREAM_APP_PROGRAM_H_

#include "CommandLine.h"
#include "igtlOSUtil.h"

class Program
{
public:
  // The run time of the program; not configurable.
  enum { RUN_TIME_MS = 100000 };

  // How the driver waits out the run between starting and stopping the
  // workers: the program sleeps (igtl::Sleep); a test-only build may also
  // end the wait early, to stop the run at a moment of its choosing.
  typedef void (*RunWait)(int runTimeMs);

  // The entry point's whole work: gives closed standard streams /dev/null,
  // ignores SIGPIPE, installs the console's stream buffers, parses the command line (a bad one
  // gives the usage text and exit(-1)), then runs the sequence. The program passes RUN_TIME_MS; a
  // test-only build of the same entry point passes a shorter run time, or a wait of its own.
  static int Main(int argc, char* argv[], int runTimeMs, RunWait wait = &igtl::Sleep);

  // Ignores SIGPIPE and installs the console writer under std::cout and
  // std::cerr (ConsoleWriter), once; Main and Run call it before any thread
  // starts, so that every entry to the run sequence has it. A caller that
  // puts a buffer of its own in front of std::cout calls it first.
  static void SetUpConsole();

  // Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so
  // that no later descriptor (a socket) takes a standard stream's place.
  // Main calls it first, before anything else opens a descriptor.
  static void OpenClosedStandardStreams();

  // The whole sequence after a valid command line (with the console set up
  // first, if Main has not); returns the exit status
  // (0). runTimeMs is RUN_TIME_MS in the program; tests pass a shorter one.
  static int Run(const CommandLine& commandLine, int runTimeMs, RunWait wait = &igtl::Sleep);
};

#endif  // POSESTREAM_APP_PROGRAM_H_
