// CommandLine: the program's arguments, `<fps> s [port]` or
// `<fps> c <hostname> [port]`, parsed with the C runtime's atof and atoi, and
// the usage text for a bad command line.
// Threads: the driver's main thread only.
#ifndef POSESTREAM_APP_COMMANDLINE_H_
#define POSESTREAM_APP_COMMANDLINE_H_

#include <string>

class CommandLine
{
public:
  enum { DEFAULT_PORT = 18944 };

  CommandLine();

  // 1 for a valid command line (the fields are then set), 0 otherwise.
  int Parse(int argc, const char* const* argv);

  // The seven usage lines on standard error, with the program path as given.
  static void PrintUsage(const char* programPath);

  float FrameRate;
  bool ServerMode;
  std::string Hostname;
  int Port;
};

#endif  // POSESTREAM_APP_COMMANDLINE_H_
