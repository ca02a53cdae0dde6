// End-to-end: steps of the wall clock during a run at 1 frame/s leave every
// frame period whole. The built program runs with a preloaded shim that moves
// its wall clock only (gettimeofday, time, the real-time clock_gettime), by
// +30 s or -30 s at a time, right after a frame has reached the peer, that is
// early in the pause that follows it. A pause measured on the wall clock ends
// at such a step; one measured on the monotonic clock does not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Loopback.h"
#include "ProgramProcess.h"
#include "TestPeer.h"
#include "WallClockStep.h"

namespace
{
// Generous: the sanitizer builds are slow and many tests run at once.
const double EVENT_SECONDS = 30.0;
const long long SECOND_NS = 1000000000LL;
// Each period is 1000 ms plus the frame's work, so frame i leaves no earlier
// than frame 0 plus i s, and message i arrives no earlier than that. The
// test keeps the earliest of the messages before the first step as the
// schedule's start: a cut period moves every later message a whole period
// (less a few milliseconds) ahead of it, while a loaded machine only makes
// messages late, and this margin leaves it half a second on top.
const double PERIOD_SECONDS = 1.0;
const double MARGIN_SECONDS = 0.5;
// The wall clock is stepped after these messages (counted from 0), each time
// by the case's step, so that a step falls in several pauses.
const int STEP_AFTER[] = {1, 3, 5};
const int MESSAGES = 8;

struct StepCase
{
  const char* Name;
  long long StepNanoseconds;
};

void PrintTo(const StepCase& c, std::ostream* os)
{
  *os << c.Name << " (" << c.StepNanoseconds / SECOND_NS << " s per step)";
}

// The record shared with the shim in the program, in a file of its own.
class SharedStep
{
public:
  SharedStep() : Record(nullptr)
  {
    char pattern[] = "/tmp/posestream-wall-clock-XXXXXX";
    int descriptor = ::mkstemp(pattern);
    if (descriptor < 0)
    {
      return;
    }
    this->Path = pattern;
    void* map = MAP_FAILED;
    if (::ftruncate(descriptor, sizeof(WallClockStepShared)) == 0)
    {
      map = ::mmap(nullptr, sizeof(WallClockStepShared), PROT_READ | PROT_WRITE, MAP_SHARED,
                   descriptor, 0);
    }
    ::close(descriptor);
    if (map != MAP_FAILED)
    {
      this->Record = static_cast<WallClockStepShared*>(map);
    }
  }
  ~SharedStep()
  {
    if (this->Record)
    {
      ::munmap(this->Record, sizeof(WallClockStepShared));
    }
    if (!this->Path.empty())
    {
      ::unlink(this->Path.c_str());
    }
  }

  bool Ready() const { return this->Record != nullptr; }
  const std::string& FilePath() const { return this->Path; }
  bool Loaded() const { return __atomic_load_n(&this->Record->Loaded, __ATOMIC_ACQUIRE) == 1; }
  void Step(long long nanoseconds)
  {
    long long offset = __atomic_load_n(&this->Record->OffsetNanoseconds, __ATOMIC_ACQUIRE);
    __atomic_store_n(&this->Record->OffsetNanoseconds, offset + nanoseconds, __ATOMIC_RELEASE);
  }

private:
  WallClockStepShared* Record;
  std::string Path;
};

// Sets an environment variable for the life of the object (the program
// started meanwhile inherits it), then restores it.
class ScopedVariable
{
public:
  ScopedVariable(const char* name, const std::string& value) : Name(name)
  {
    const char* old = std::getenv(name);
    this->Had = old != nullptr;
    this->Old = old ? old : "";
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable()
  {
    if (this->Had)
    {
      ::setenv(this->Name, this->Old.c_str(), 1);
    }
    else
    {
      ::unsetenv(this->Name);
    }
  }

private:
  const char* Name;
  bool Had;
  std::string Old;
};

class WallClockTest : public ::testing::TestWithParam<StepCase>
{
};

TEST_P(WallClockTest, StepOfTheWallClockLeavesEveryFramePeriodWhole)
{
  const StepCase& c = GetParam();
  SharedStep step;
  ASSERT_TRUE(step.Ready());
  const int port = Loopback::FreePort();
  ProgramProcess program;
  {
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The address sanitizer's runtime wants to come first; the shim only
    // wraps three libc calls, so its place before the runtime does no harm.
    ScopedVariable asanOptions("ASAN_OPTIONS",
                               std::string(asan ? asan : "") + " verify_asan_link_order=0");
    ScopedVariable preload("LD_PRELOAD", POSESTREAM_WALL_CLOCK_STEP);
    ScopedVariable file(WALL_CLOCK_STEP_FILE_VARIABLE, step.FilePath());
    ASSERT_TRUE(program.Start({"1", "s", std::to_string(port)}));
  }
  TestPeer peer;
  ASSERT_TRUE(peer.Connect(port, EVENT_SECONDS)) << "the server did not listen";
  ASSERT_TRUE(step.Loaded()) << "the shim was not loaded into the program";

  std::vector<double> arrivals;
  size_t nextStep = 0;
  for (int i = 0; i < MESSAGES; ++i)
  {
    TestPeer::Message m;
    ASSERT_TRUE(peer.ReadMessage(&m, EVENT_SECONDS)) << "message " << i << " did not come";
    arrivals.push_back(ProgramProcess::Now());
    if (nextStep < sizeof(STEP_AFTER) / sizeof(STEP_AFTER[0]) && STEP_AFTER[nextStep] == i)
    {
      step.Step(c.StepNanoseconds);
      ++nextStep;
    }
  }
  // Message i's own start of the schedule, arrival less i periods.
  std::vector<double> starts;
  for (size_t i = 0; i < arrivals.size(); ++i)
  {
    starts.push_back(arrivals[i] - static_cast<double>(i) * PERIOD_SECONDS);
  }
  double start = starts[0];
  for (int i = 0; i <= STEP_AFTER[0]; ++i)
  {
    start = std::min(start, starts[static_cast<size_t>(i)]);
  }
  for (size_t i = static_cast<size_t>(STEP_AFTER[0]) + 1; i < starts.size(); ++i)
  {
    EXPECT_GE(starts[i], start - MARGIN_SECONDS)
        << "message " << i << " came " << start - starts[i]
        << " s ahead of the schedule: a period before it was cut short";
  }
  int status = -1;
  EXPECT_FALSE(program.WaitForExit(0.0, &status)) << "the program ended with status " << status;
}

INSTANTIATE_TEST_SUITE_P(Steps, WallClockTest,
                         ::testing::Values(StepCase{"Forward", 30 * SECOND_NS},
                                           StepCase{"Backward", -30 * SECOND_NS}),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                           return std::string(info.param.Name);
                         });
}  // namespace
