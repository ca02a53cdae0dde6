// BriefRun: the program's own run sequence (command line, then Program::Run)
// with a shorter run time than the program's fixed one, as the body of
// ProgramProcess::StartFunction: tests that must see the normal stop at a
// moment of their choosing use it. Header-only: the test programs link the
// program's libraries, the support library does not.
// Threads: the forked child's main thread.
#ifndef POSESTREAM_TESTS_SUPPORT_BRIEFRUN_H_
#define POSESTREAM_TESTS_SUPPORT_BRIEFRUN_H_

#include <string>
#include <vector>

#include "CommandLine.h"
#include "Program.h"

struct BriefRun
{
  std::vector<std::string> Args;  // the arguments after the program path
  int RunTimeMs;

  // ProgramProcess::StartFunction(&BriefRun::Body, &run): the exit status is
  // the run's result, or 2 for a command line that does not parse.
  static int Body(void* arg)
  {
    BriefRun* run = static_cast<BriefRun*>(arg);
    std::vector<const char*> argv(1, "posestream");
    for (size_t i = 0; i < run->Args.size(); ++i)
    {
      argv.push_back(run->Args[i].c_str());
    }
    CommandLine commandLine;
    if (!commandLine.Parse(static_cast<int>(argv.size()), argv.data()))
    {
      return 2;
    }
    return Program::Run(commandLine, run->RunTimeMs);
  }
};

#endif  // POSESTREAM_TESTS_SUPPORT_BRIEFRUN_H_
