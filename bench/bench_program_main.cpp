// posestream_bench_program: the benchmark build of the program. It is the
// program's own entry point and run sequence with the run time taken from
// POSESTREAM_RUN_TIME_MS and SIGUSR1 ending it early (as posestream_test_run
// does), plus what the
// benchmark reads through the RunLog named in its environment: the moment
// each pose was computed, the heap allocations of all threads, and the end
// of the run time. Everything it writes is the program's own. Never
// installed. Without a RunLog in its environment it keeps one of its own.
//
// The pose times come from igtl::PrintMatrix, which the simulator calls
// right after computing each pose: the link wraps it (--wrap), so the stamp
// sits before the library's own call whatever path the console takes.
// Threads: the simulator's worker prints the poses; the main thread waits.
#include <cstdlib>

#include "CountingAllocator.h"
#include "Program.h"
#include "RunLog.h"
#include "igtlMath.h"

namespace
{
// Set before any worker starts: the benchmark's, or (for a run whose
// figures the benchmark takes from outside) one of its own.
RunLog* Log = nullptr;
RunLog OwnLog;

// The driver's wait: the run time or SIGUSR1, then the stamp of its end.
void WaitAndNoteTheEnd(int runTimeMs)
{
  Log->WaitForRunEnd(runTimeMs);
}
}  // namespace

// igtl::PrintMatrix(igtl::Matrix4x4&), by its linker name in both library
// versions that Debian ships.
extern "C" void __real__ZN4igtl11PrintMatrixERA4_A4_f(igtl::Matrix4x4& matrix);
extern "C" void __wrap__ZN4igtl11PrintMatrixERA4_A4_f(igtl::Matrix4x4& matrix)
{
  Log->NotePose();
  __real__ZN4igtl11PrintMatrixERA4_A4_f(matrix);
}

int main(int argc, char* argv[])
{
  RunLog::BlockEndSignal();
  Log = RunLog::FromEnvironment();
  if (!Log)
  {
    Log = &OwnLog;
  }
  const char* text = std::getenv("POSESTREAM_RUN_TIME_MS");
  if (!text || std::atoi(text) <= 0)
  {
    return 3;
  }
  CountingAllocator::CountAlwaysInto(&Log->Allocations);
  return Program::Main(argc, argv, std::atoi(text), &WaitAndNoteTheEnd);
}
