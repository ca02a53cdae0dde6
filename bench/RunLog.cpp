/*
 * Shares a block of atomics between two processes through a memory file that both map, so the
 * child's stores reach the benchmark without any message. The creating side calls Create, hands
 * the path to the child and later calls Release; the child maps the same file with
 * FromEnvironment. BlockEndSignal has to run before WaitForRunEnd, which takes the signal from the
 * pending set.
 */
#include "RunLog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "MonotonicClock.h"

int RunLog::Create(RunLog** log, std::string* path)
{
  int descriptor = ::memfd_create("posestream-bench-log", MFD_CLOEXEC);
  if (descriptor < 0)
  {
    return -1;
  }
  // A new memory file is empty, and touching a mapping past the file's end raises SIGBUS, so it is
  // sized first.
  if (::ftruncate(descriptor, sizeof(RunLog)) != 0)
  {
    ::close(descriptor);
    return -1;
  }
  void* memory = ::mmap(nullptr, sizeof(RunLog), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  if (memory == MAP_FAILED)
  {
    ::close(descriptor);
    return -1;
  }
  // A fresh memory file reads as zeros, which is every counter's start.
  *log = static_cast<RunLog*>(memory);
  *path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(descriptor);
  // The path leads through this descriptor, so it must stay open until the child has opened it.
  return descriptor;
}

RunLog* RunLog::FromEnvironment()
{
  const char* path = std::getenv(ENVIRONMENT);
  if (!path)
  {
    return nullptr;
  }
  int descriptor = ::open(path, O_RDWR | O_CLOEXEC);
  if (descriptor < 0)
  {
    return nullptr;
  }
  void* memory = ::mmap(nullptr, sizeof(RunLog), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  // The mapping outlives the descriptor.
  ::close(descriptor);
  return memory == MAP_FAILED ? nullptr : static_cast<RunLog*>(memory);
}

void RunLog::Release(RunLog* log, int descriptor)
{
  if (log)
  {
    ::munmap(log, sizeof(RunLog));
  }
  if (descriptor >= 0)
  {
    ::close(descriptor);
  }
}

void RunLog::NotePose()
{
  // Only one thread of the child computes poses.
  uint64_t pose = this->Poses.load(std::memory_order_relaxed);
  if (pose < this->PoseTimeLimit.load(std::memory_order_relaxed))
  {
    this->PoseNs[pose].store(MonotonicClock::NowNanoseconds(), std::memory_order_relaxed);
  }
  // The release store publishes the time written above: a reader that sees n + 1 here also sees
  // PoseNs[n].
  this->Poses.store(pose + 1, std::memory_order_release);
}

// Unblocked, SIGUSR1 would end the process by default; blocked, one sent before the wait begins
// stays pending and ends it at once.
void RunLog::BlockEndSignal()
{
  sigset_t endSignal;
  sigemptyset(&endSignal);
  sigaddset(&endSignal, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &endSignal, nullptr);
}

void RunLog::WaitForRunEnd(int runTimeMs)
{
  sigset_t endSignal;
  sigemptyset(&endSignal);
  sigaddset(&endSignal, SIGUSR1);
  const uint64_t end = MonotonicClock::NowNanoseconds() +
                       static_cast<uint64_t>(runTimeMs) * MonotonicClock::NANOSECONDS_PER_MILLISECOND;
  for (uint64_t now = MonotonicClock::NowNanoseconds(); now < end;
       now = MonotonicClock::NowNanoseconds())
  {
    const uint64_t left = end - now;
    timespec timeout = {static_cast<time_t>(left / MonotonicClock::NANOSECONDS_PER_SECOND),
                        static_cast<long>(left % MonotonicClock::NANOSECONDS_PER_SECOND)};
    // A timeout or another signal's interruption returns -1, and the loop works out the remaining
    // time afresh.
    if (::sigtimedwait(&endSignal, nullptr, &timeout) == SIGUSR1)
    {
      break;
    }
  }
  this->RunEndNs.store(MonotonicClock::NowNanoseconds());
}
