// posestream_test_run: the program's own entry point and run sequence, built
// for the end-to-end tests only and never installed. Two things differ from
// the shipped program, and only in how the run's wait ends:
// - the run time comes from the environment variable POSESTREAM_RUN_TIME_MS
//   (an environment variable rather than an argument, so that the command
//   line, the usage text and argv[0] stay exactly the program's own);
// - SIGUSR1 ends the wait early. The normal stop sequence then runs, as at
//   the end of a real run.
// Threads: SIGUSR1 is blocked in main before anything starts, so every worker
// inherits the block and the signal stays pending for the driver's wait.
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "MonotonicClock.h"
#include "Program.h"

namespace
{
// Waits until the run time has passed or SIGUSR1 has come.
void WaitForRunEnd(int runTimeMs)
{
  sigset_t endSignal;
  sigemptyset(&endSignal);
  sigaddset(&endSignal, SIGUSR1);
  const uint64_t end = MonotonicClock::NowNanoseconds() +
                       static_cast<uint64_t>(runTimeMs) * MonotonicClock::NANOSECONDS_PER_MILLISECOND;
  for (;;)
  {
    const uint64_t now = MonotonicClock::NowNanoseconds();
    if (now >= end)
    {
      return;
    }
    const uint64_t left = end - now;
    timespec timeout;
    timeout.tv_sec = static_cast<time_t>(left / MonotonicClock::NANOSECONDS_PER_SECOND);
    timeout.tv_nsec = static_cast<long>(left % MonotonicClock::NANOSECONDS_PER_SECOND);
    if (::sigtimedwait(&endSignal, nullptr, &timeout) == SIGUSR1)
    {
      return;
    }
    // Otherwise the time is up (EAGAIN) or another signal came (EINTR): the
    // clock decides.
  }
}
}  // namespace

int main(int argc, char* argv[])
{
  sigset_t endSignal;
  sigemptyset(&endSignal);
  sigaddset(&endSignal, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &endSignal, nullptr);

  int runTimeMs = Program::RUN_TIME_MS;
  const char* text = std::getenv("POSESTREAM_RUN_TIME_MS");
  if (text && std::atoi(text) > 0)
  {
    runTimeMs = std::atoi(text);
  }
  return Program::Main(argc, argv, runTimeMs, &WaitForRunEnd);
}
