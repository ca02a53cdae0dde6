/*
 * Turns the argument vector into run settings and prints the usage text. Parse works on local
 * values and stores them in the fields only after the last check, so a rejected command line
 * leaves the object as it was.
 */
#include "CommandLine.h"

#include <cstdlib>
#include <cstring>

#include "ConsoleLine.h"
#include "Platform.h"

CommandLine::CommandLine() : FrameRate(0.0f), ServerMode(false), Port(DEFAULT_PORT)
{}

int CommandLine::Parse(int argc, const char* const* argv)
{
  if (argc < 3)
  {
    return 0;
  }
  float frameRate = static_cast<float>(Platform::ReadDouble(argv[1]));
  bool serverMode;
  if (std::strcmp(argv[2], "s") == 0)
  {
    serverMode = true;
  }
  else if (std::strcmp(argv[2], "c") == 0)
  {
    serverMode = false;
  }
  else
  {
    return 0;
  }

  std::string hostname;
  int port = DEFAULT_PORT;
  // argc counts the program path: server mode takes 3 or 4, client mode 4 or 5. For example, "30
  // s" has argc 3 and keeps port 18944, while "30 c host 5000" has argc 5 and reads the port from
  // argv[4].
  if (serverMode)
  {
    if (argc > 4)
    {
      return 0;
    }
    if (argc == 4)
    {
      port = std::atoi(argv[3]);
    }
  }
  else
  {
    if (argc < 4 || argc > 5)
    {
      return 0;
    }
    hostname = argv[3];
    if (argc == 5)
    {
      port = std::atoi(argv[4]);
    }
  }

  this->FrameRate = frameRate;
  this->ServerMode = serverMode;
  // Empty in server mode, which also clears a name left by an earlier Parse.
  this->Hostname = hostname;
  this->Port = port;
  return 1;
}

void CommandLine::PrintUsage(const char* programPath)
{
  ConsoleLine::Err() << "Invalid arguments!" << ConsoleLine::END;
  ConsoleLine::Err() << "Usage: " << programPath << "<fps> s [port]" << ConsoleLine::END;
  ConsoleLine::Err() << "Usage: " << programPath << "<fps> c <hostname> [port]" << ConsoleLine::END;
  ConsoleLine::Err() << "    <fps>           : Frame rate (frames per second)." << ConsoleLine::END;
  ConsoleLine::Err() << "    <type>          : 's': server mode / 'c': client mode"
                     << ConsoleLine::END;
  ConsoleLine::Err() << "    <hostname>      : <Client mode only> hostname" << ConsoleLine::END;
  ConsoleLine::Err() << "    <port>          : Port # (default: 18944)" << ConsoleLine::END;
}
