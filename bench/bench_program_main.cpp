// posestream_bench_program: the benchmark build of the program. It is the
// program's own entry point and run sequence with the run time taken from
// POSESTREAM_RUN_TIME_MS (as posestream_test_run takes it), plus what the
// benchmark reads through the RunLog named in its environment: the moment
// each pose was computed, the heap allocations of all threads, and the end
// of the run time. Everything it writes is the program's own. Never
// installed.
//
// The pose times come from igtl::PrintMatrix, which the simulator calls
// right after computing each pose: the link wraps it (--wrap), so the stamp
// sits before the library's own call whatever path the console takes.
// Threads: the simulator's worker prints the poses; the main thread waits.
#include <time.h>

#include <cstdlib>

#include "CountingAllocator.h"
#include "MonotonicClock.h"
#include "Program.h"
#include "RunLog.h"
#include "igtlMath.h"

namespace
{
// Set before any worker starts.
RunLog* Log = nullptr;

void SleepUntil(uint64_t end)
{
  for (uint64_t now = MonotonicClock::NowNanoseconds(); now < end;
       now = MonotonicClock::NowNanoseconds())
  {
    uint64_t left = end - now;
    timespec pause = {static_cast<time_t>(left / MonotonicClock::NANOSECONDS_PER_SECOND),
                      static_cast<long>(left % MonotonicClock::NANOSECONDS_PER_SECOND)};
    ::nanosleep(&pause, nullptr);
  }
}

// The driver's wait: the run time, then the stamp of its end.
void WaitAndNoteTheEnd(int runTimeMs)
{
  SleepUntil(MonotonicClock::NowNanoseconds() +
             static_cast<uint64_t>(runTimeMs) * MonotonicClock::NANOSECONDS_PER_MILLISECOND);
  Log->RunEndNs.store(MonotonicClock::NowNanoseconds());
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
  Log = RunLog::FromEnvironment();
  const char* text = std::getenv("POSESTREAM_RUN_TIME_MS");
  if (!Log || !text || std::atoi(text) <= 0)
  {
    return 3;
  }
  CountingAllocator::CountAlwaysInto(&Log->Allocations);
  return Program::Main(argc, argv, std::atoi(text), &WaitAndNoteTheEnd);
}
