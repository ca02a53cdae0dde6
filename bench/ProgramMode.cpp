#include "ProgramMode.h"

#include <iostream>
#include <streambuf>

#include "CommandLine.h"
#include "Program.h"

namespace
{
// Sits between std::cout and its own stream buffer and passes everything on
// unchanged. The simulator prints each pose right after computing it, and the
// pose begins with a line of thirteen "=" written as one piece (and ends with
// another): the first of each pair marks the moment the pose was computed.
class PoseClock : public std::streambuf
{
public:
  PoseClock(std::streambuf* target, RunLog* log) : Target(target), Log(log), Bars(0) {}

protected:
  int overflow(int c) override
  {
    return c == traits_type::eof() ? traits_type::not_eof(c)
                                   : this->Target->sputc(static_cast<char>(c));
  }

  std::streamsize xsputn(const char* text, std::streamsize length) override
  {
    if (length == 13 && text[0] == '=' && text[12] == '=')
    {
      if ((this->Bars++ & 1) == 0)
      {
        uint64_t pose = this->Log->Poses.load(std::memory_order_relaxed);
        if (pose < this->Log->PoseTimeLimit.load(std::memory_order_relaxed))
        {
          this->Log->PoseNs[pose].store(RunLog::NowNs(), std::memory_order_relaxed);
        }
        this->Log->Poses.store(pose + 1, std::memory_order_release);
      }
    }
    return this->Target->sputn(text, length);
  }

  int sync() override { return this->Target->pubsync(); }

private:
  std::streambuf* Target;
  RunLog* Log;
  // Only the simulator's worker prints poses, under the standard-output lock.
  unsigned long Bars;
};
}  // namespace

int RunProgramMode(RunLog* log, int runTimeMs, int argc, char** argv)
{
  CommandLine commandLine;
  if (!commandLine.Parse(argc, argv))
  {
    CommandLine::PrintUsage(argv[0]);
    return 2;
  }
  // The program's console first (Run would set it up over the clock).
  Program::SetUpConsole();
  // Never destroyed: the workers print until the run sequence has stopped
  // them, and static destruction must not meet a late line.
  PoseClock* clock = new PoseClock(std::cout.rdbuf(), log);
  std::cout.rdbuf(clock);

  log->RunStartNs.store(RunLog::NowNs());
  int status = Program::Run(commandLine, runTimeMs);
  log->RunReturnNs.store(RunLog::NowNs());
  return status;
}
