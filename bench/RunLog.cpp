#include "RunLog.h"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

RunLog* ChildLog = nullptr;

int RunLog::Create(RunLog** log)
{
  // No close-on-exec: the child inherits the descriptor.
  int descriptor = ::memfd_create("posestream-bench-log", 0);
  if (descriptor < 0)
  {
    return -1;
  }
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
  return descriptor;
}

RunLog* RunLog::Attach(int descriptor)
{
  void* memory = ::mmap(nullptr, sizeof(RunLog), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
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

uint64_t RunLog::NowNs()
{
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}
