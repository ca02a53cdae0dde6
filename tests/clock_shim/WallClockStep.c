/* WallClockStep: a library for LD_PRELOAD in the tests that moves the wall
 * clock only (gettimeofday, time, and clock_gettime of the real-time clocks)
 * by an offset that the test writes, at a moment of its choosing, into a
 * small file shared with it; the monotonic clocks are left alone. The file
 * is named by POSESTREAM_WALL_CLOCK_STEP_FILE and holds a WallClockStepShared
 * record (WallClockStep.h). Without the variable nothing moves.
 * Threads: any thread of the process reads the clocks; only the test writes. */
#define _GNU_SOURCE
#include "WallClockStep.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

typedef int (*ClockGettimeFunction)(clockid_t, struct timespec*);

static ClockGettimeFunction RealClockGettime;
static WallClockStepShared* Shared;

__attribute__((constructor)) static void WallClockStepInit(void)
{
  RealClockGettime = (ClockGettimeFunction)dlsym(RTLD_NEXT, "clock_gettime");
  const char* path = getenv(WALL_CLOCK_STEP_FILE_VARIABLE);
  if (!path)
  {
    return;
  }
  int descriptor = open(path, O_RDWR | O_CLOEXEC);
  if (descriptor < 0)
  {
    return;
  }
  void* map =
      mmap(NULL, sizeof(WallClockStepShared), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  close(descriptor);
  if (map == MAP_FAILED)
  {
    return;
  }
  Shared = (WallClockStepShared*)map;
  __atomic_store_n(&Shared->Loaded, 1, __ATOMIC_RELEASE);
}

static long long OffsetNanoseconds(void)
{
  return Shared ? __atomic_load_n(&Shared->OffsetNanoseconds, __ATOMIC_ACQUIRE) : 0;
}

static void Shift(struct timespec* time, long long offset)
{
  long long nanoseconds = (long long)time->tv_sec * 1000000000LL + time->tv_nsec + offset;
  time->tv_sec = (time_t)(nanoseconds / 1000000000LL);
  time->tv_nsec = (long)(nanoseconds % 1000000000LL);
  if (time->tv_nsec < 0)
  {
    time->tv_nsec += 1000000000L;
    time->tv_sec -= 1;
  }
}

int clock_gettime(clockid_t clock, struct timespec* time)
{
  if (!RealClockGettime)
  {
    RealClockGettime = (ClockGettimeFunction)dlsym(RTLD_NEXT, "clock_gettime");
  }
  int result = RealClockGettime(clock, time);
  if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE))
  {
    Shift(time, OffsetNanoseconds());
  }
  return result;
}

int gettimeofday(struct timeval* restrict time, void* restrict zone)
{
  (void)zone;
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0)
  {
    return -1;
  }
  /* Declared non-null by the C library. */
  time->tv_sec = now.tv_sec;
  time->tv_usec = (suseconds_t)(now.tv_nsec / 1000);
  return 0;
}

time_t time(time_t* result)
{
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0)
  {
    return (time_t)-1;
  }
  if (result)
  {
    *result = now.tv_sec;
  }
  return now.tv_sec;
}
