// Tests of AcquisitionTrackingSimulator: the frame interval that a rate
// gives, the poses of the program against what the motion must satisfy, what the frame loop stores
// and packs, its printout of received matrices, how Stop ends a long frame pause, and that a
// consumer's copy of the repacked message is never torn.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <limits>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "AcquisitionTrackingSimulator.h"
#include "CheckedReader.h"
#include "ConsoleCapture.h"
#include "ConsoleLine.h"
#include "Eventually.h"
#include "PoseOracle.h"
#include "WireBytes.h"

namespace
{

const std::chrono::seconds DEADLINE(10);
const double DEADLINE_SECONDS = 10.0;

// Opens the simulator's protected parts to the test.
class TestSimulator : public AcquisitionTrackingSimulator
{
public:
  ~TestSimulator() override {}

  using AcquisitionBase::CircularFrameId;
  using AcquisitionBase::GetCircularFrameBufferSize;
  using AcquisitionTrackingSimulator::GetRandomTestMatrix;
};

// A thread that is never run: every trigger pulled on it is refused.
class IdleThread : public Thread
{
protected:
  void Process() override {}
};

// Ends a worker when the test leaves its scope, however it leaves it: the
// owner's teardown step.
class WorkerEnd
{
public:
  explicit WorkerEnd(Thread* worker) : Worker(worker) {}
  ~WorkerEnd() { this->Worker->EndWorker(); }

private:
  Thread* Worker;
};

// A consumer that takes the simulator's triggers in FIFO mode, as the
// transfer thread does, and records the slot numbers that reach it.
class SlotConsumer : public Thread
{
public:
  bool WaitForSlots(int count)
  {
    std::unique_lock<std::mutex> lock(this->Mutex);
    return this->Changed.wait_for(lock, DEADLINE, [&] { return this->Count >= count; });
  }
  intptr_t Slot(int index)
  {
    std::lock_guard<std::mutex> lock(this->Mutex);
    return this->Slots[index];
  }

protected:
  void Process() override
  {
    this->ResetTriggerCounter();
    this->EnableTrigger();
    this->SetTriggerMode(TRIGGER_MODE_FIFO);
    for (;;)
    {
      void* slot = this->WaitForTrigger();
      if (this->IsStopRequested())
      {
        return;
      }
      std::lock_guard<std::mutex> lock(this->Mutex);
      if (this->Count < CAPACITY)
      {
        this->Slots[this->Count++] = reinterpret_cast<intptr_t>(slot);
      }
      this->Changed.notify_all();
    }
  }

private:
  enum { CAPACITY = 64 };
  std::mutex Mutex;
  std::condition_variable Changed;
  int Count = 0;
  intptr_t Slots[CAPACITY] = {};
};

const char POSE_RULE[] = "=============";

// Every test sees the simulator's output through the capture; the
// simulators are locals of the tests, so their workers are joined before the
// capture goes.
class SimulatorTest : public ::testing::Test
{
protected:
  // Poses printed so far: each is framed by two rule lines.
  int PoseCount() { return this->Console.Out.CountLines(POSE_RULE) / 2; }
  bool WaitForPoses(int count)
  {
    return Eventually([&]() { return this->PoseCount() >= count; }, DEADLINE_SECONDS);
  }
  // The four rows of the last whole pose printed.
  std::vector<std::string> LastPose()
  {
    std::vector<std::string> lines = this->Console.Out.Lines();
    std::vector<std::string> rows;
    for (size_t end = lines.size(); end >= 6; --end)
    {
      if (lines[end - 1] == POSE_RULE && lines[end - 6] == POSE_RULE)
      {
        rows.assign(lines.begin() + static_cast<std::ptrdiff_t>(end - 5),
                    lines.begin() + static_cast<std::ptrdiff_t>(end - 1));
        break;
      }
    }
    return rows;
  }

  ConsoleCapture Console;
};

TEST_F(SimulatorTest, FrameRateSetsTheInterval)
{
  const float none = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct
  {
    const char* Name;
    bool SetBefore;  // first SetFrameRate(7), which gives 142 ms
    float Rate;      // NaN with SetBefore false: SetFrameRate is not called
    int Interval;
  } cases[] = {
      {"default", false, none, 100},
      {"30", false, 30.0f, 33},
      {"7", false, 7.0f, 142},
      {"3", false, 3.0f, 333},
      {"0.5", false, 0.5f, 2000},
      {"0.1", false, 0.1f, 9999},
      {"1000", false, 1000.0f, 1},
      {"2000", false, 2000.0f, 0},
      {"0 keeps the interval", true, 0.0f, 142},
      {"-5 keeps the interval", true, -5.0f, 142},
      {"-inf keeps the interval", true, -inf, 142},
      {"NaN keeps the interval", true, none, 142},
      {"1e-30 is clamped", false, 1e-30f, 2147483647},
      {"the smallest float is clamped", true, std::numeric_limits<float>::denorm_min(), 2147483647},
      {"1e30", false, 1e30f, 0},
      {"inf", false, inf, 0},
  };
  for (const auto& c : cases)
  {
    TestSimulator simulator;
    if (c.SetBefore)
    {
      simulator.SetFrameRate(7.0f);
    }
    if (c.SetBefore || !std::isnan(c.Rate))
    {
      simulator.SetFrameRate(c.Rate);
    }
    EXPECT_EQ(c.Interval, simulator.GetInterval()) << "rate " << c.Name;
  }
}

// The cells of a pose to six significant digits, row by row.
std::string PoseText(const igtl::Matrix4x4& matrix)
{
  std::string text;
  for (int row = 0; row < 4; ++row)
  {
    for (int column = 0; column < 4; ++column)
    {
      char cell[32];
      std::snprintf(cell, sizeof(cell), "%g", static_cast<double>(matrix[row][column]));
      text += std::strcmp(cell, "-0") == 0 ? "0" : cell;
      text += column < 3 ? ", " : "\n";
    }
  }
  return text;
}

// Runs in a process of its own, where no pose has been computed yet: the two
// angles of the motion belong to the whole program and every pose advances
// them. The first poses are the motion's to six significant digits; every
// pose holds the motion's invariants and is one step after the one before.
// Exits with the number of faults, each described on standard error.
void CheckThePosesOfTheProgram()
{
  const int POSES = 500;
  ConsoleCapture quiet(ConsoleCapture::DISCARD);
  TestSimulator simulator;
  int faults = 0;
  igtl::Matrix4x4 previous;
  for (int n = 0; n < POSES && faults < 5; ++n)
  {
    igtl::Matrix4x4 pose;
    simulator.GetRandomTestMatrix(pose);
    const char* fault = n < PoseOracle::FIRST_POSES ? PoseOracle::FirstPoseFault(n, pose) : nullptr;
    fault = fault ? fault : PoseOracle::Fault(pose);
    fault = fault || n == 0 ? fault : PoseOracle::StepFault(previous, pose);
    if (fault)
    {
      std::fprintf(stderr, "pose %d: %s\n%s", n, fault, PoseText(pose).c_str());
      ++faults;
    }
    std::memcpy(previous, pose, sizeof(pose));
  }
  std::exit(faults);
}

TEST_F(SimulatorTest, ThePosesOfTheProgramFollowTheMotion)
{
  // "threadsafe" starts the test binary anew for the check, so that the
  // poses that earlier tests computed have not advanced the angles.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckThePosesOfTheProgram(), testing::ExitedWithCode(0), "");
}

TEST_F(SimulatorTest, AfterThreeFramesEverySlotHoldsTheOneMessageWithTheLatestPose)
{
  SlotConsumer consumer;
  WorkerEnd endConsumer(&consumer);
  consumer.Run();
  TestSimulator simulator;
  simulator.SetPostProcessThread(&consumer);
  simulator.SetFrameRate(100.0f);
  // The consumer takes triggers once it waits in FIFO mode.
  ASSERT_TRUE(Eventually([&]() { return consumer.GetStatus() == Thread::STATUS_WAITING; },
                         DEADLINE_SECONDS));

  simulator.Run();
  bool threeFrames = consumer.WaitForSlots(3);
  EXPECT_EQ(Thread::STATUS_STOPPED, simulator.Stop());
  ASSERT_TRUE(threeFrames);
  // The slot numbers themselves travel as the trigger's values.
  EXPECT_EQ(0, consumer.Slot(0));
  EXPECT_EQ(1, consumer.Slot(1));
  EXPECT_EQ(2, consumer.Slot(2));

  AcquisitionBase::Frame frame = simulator.GetFrameFromBuffer(0);
  ASSERT_TRUE(frame.IsNotNull());
  EXPECT_EQ(frame.GetPointer(), simulator.GetFrameFromBuffer(1).GetPointer());
  EXPECT_EQ(frame.GetPointer(), simulator.GetFrameFromBuffer(2).GetPointer());
  EXPECT_STREQ("TRANSFORM", frame->GetDeviceType());
  EXPECT_STREQ("Tracker", frame->GetDeviceName());
  ASSERT_EQ(106, frame->GetPackSize());

  // The packed bytes as a receiver reads them.
  const unsigned char* bytes = static_cast<const unsigned char*>(frame->GetPackPointer());
  EXPECT_EQ(nullptr, CheckedReader::Fault(bytes, 106));
  CheckedReader::Message received;
  CheckedReader::Parse(bytes, 106, &received);
  igtl::Matrix4x4& matrix = received.Matrix;

  // The pose printed last is the one packed last.
  std::string printed;
  for (const std::string& row : this->LastPose())
  {
    printed += row + "\n";
  }
  EXPECT_EQ(printed, PoseText(matrix));
}

TEST_F(SimulatorTest, WithoutAPostProcessThreadFramesArePrintedButNotStored)
{
  TestSimulator simulator;
  simulator.SetFrameRate(1000.0f);
  simulator.Run();
  bool printed = this->WaitForPoses(4);
  EXPECT_EQ(Thread::STATUS_STOPPED, simulator.Stop());
  ASSERT_TRUE(printed);

  EXPECT_EQ(3, simulator.GetCircularFrameBufferSize());
  EXPECT_EQ(-1, simulator.CircularFrameId);
  unsigned char buffer[256];
  char typeName[13];
  for (int i = 0; i < 3; ++i)
  {
    AcquisitionBase::Frame frame = simulator.GetFrameFromBuffer(i);
    ASSERT_TRUE(frame.IsNotNull()) << "slot " << i;
    EXPECT_STRNE("TRANSFORM", frame->GetDeviceType()) << "slot " << i;
    EXPECT_EQ(-1, simulator.CopyFrame(i, buffer, sizeof(buffer), typeName)) << "slot " << i;
  }
  EXPECT_EQ(std::string::npos, this->Console.Err.Text().find("frame in buffer #"));
}

TEST_F(SimulatorTest, SetMatrixPrintsTheTwelveValues)
{
  const struct
  {
    float Values[12];
    const char* Rows;
  } cases[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       "    1, 2, 3\n    4, 5, 6\n    7, 8, 9\n    10, 11, 12\n"},
      {{0.1f, -2.5f, 1e-7f, 0.142857f, 49.0033f, 1234567.0f, -0.0f, 0.5f, 1e10f, 3, 2, 1},
       "    0.1, -2.5, 1e-07\n    0.142857, 49.0033, 1.23457e+06\n    -0, 0.5, 1e+10\n"
       "    3, 2, 1\n"},
  };
  for (const auto& c : cases)
  {
    TestSimulator simulator;
    float values[12];
    std::memcpy(values, c.Values, sizeof(values));
    this->Console.Err.Clear();
    EXPECT_EQ(1, simulator.SetMatrix(values));
    EXPECT_EQ(
        std::string("AcquisitionTrackingSimulator::SetMatrix() called.\nmatrix = \n") + c.Rows,
        this->Console.Err.Text());
  }
}

TEST_F(SimulatorTest, OverridesReturnOneAndDriveTheWorker)
{
  TestSimulator simulator;
  simulator.SetFrameRate(1000.0f);
  EXPECT_EQ(1, simulator.Init());
  EXPECT_EQ(Thread::STATUS_STOPPED, simulator.GetStatus());
  EXPECT_EQ(1, simulator.StartScan());
  EXPECT_EQ(Thread::STATUS_RUNNING, simulator.GetStatus());
  EXPECT_EQ(1, simulator.PauseScan());
  EXPECT_EQ(Thread::STATUS_SLEEPING, simulator.GetStatus());
  // PauseScan only marks the thread: the frames go on, and a sleeping thread
  // is not stopped.
  EXPECT_TRUE(this->WaitForPoses(this->PoseCount() + 2));
  EXPECT_EQ(1, simulator.StopScan());
  EXPECT_EQ(Thread::STATUS_SLEEPING, simulator.GetStatus());
  simulator.Resume();
  EXPECT_EQ(1, simulator.StopScan());
  EXPECT_EQ(Thread::STATUS_STOPPED, simulator.GetStatus());
}

TEST_F(SimulatorTest, StopEndsAWorkerInALongFramePause)
{
  TestSimulator simulator;
  simulator.SetFrameRate(1e-30f);
  ASSERT_EQ(2147483647, simulator.GetInterval());
  simulator.Run();
  // The first pose is printed at once; a pause of 24.8 days follows, so a
  // Stop that waited for the pause would never meet this generous deadline.
  ASSERT_TRUE(this->WaitForPoses(1));
  std::future<int> stopped = std::async(std::launch::async, [&] { return simulator.Stop(); });
  ASSERT_EQ(std::future_status::ready, stopped.wait_for(3 * DEADLINE));
  EXPECT_EQ(Thread::STATUS_STOPPED, stopped.get());
  EXPECT_EQ(Thread::STATUS_STOPPED, simulator.GetStatus());
}

// A copy belongs to one complete pose when the CRC in its header is that of
// its body.
TEST_F(SimulatorTest, CopyOfTheRepackedMessageIsNeverTorn)
{
  // Far too many poses to keep.
  ConsoleCapture quiet(ConsoleCapture::DISCARD);
  IdleThread consumer;
  TestSimulator simulator;
  simulator.SetPostProcessThread(&consumer);
  simulator.SetFrameRate(2000.0f);
  ASSERT_EQ(0, simulator.GetInterval());
  simulator.Run();

  unsigned char bytes[256];
  unsigned char previousBody[48] = {};
  char typeName[13];
  int copies = 0;
  int poses = 0;
  int torn = 0;
  // Up to 2000 poses, for as long as a loaded machine needs; a few hundred
  // already show a copy that races with the repacking.
  const auto end = std::chrono::steady_clock::now() + 6 * DEADLINE;
  while (poses < 2000 && torn == 0 && std::chrono::steady_clock::now() < end)
  {
    for (int slot = 0; slot < 3; ++slot)
    {
      int size = simulator.CopyFrame(slot, bytes, sizeof(bytes), typeName);
      if (size < 0)
      {
        continue;  // not stored yet
      }
      ++copies;
      unsigned char* body = bytes + wire::HEADER_SIZE;
      if (CheckedReader::Fault(bytes, static_cast<size_t>(size)) != nullptr)
      {
        ++torn;
        break;
      }
      if (std::memcmp(body, previousBody, 48) != 0)
      {
        std::memcpy(previousBody, body, 48);
        ++poses;
      }
    }
  }
  EXPECT_EQ(Thread::STATUS_STOPPED, simulator.Stop());
  EXPECT_EQ(0, torn) << "a torn copy after " << copies << " copies";
  EXPECT_GE(poses, 300) << "the reader saw too few poses to show anything";
}

// A row of a pose as printed: four numbers separated by ", ", nothing else.
bool IsPoseRow(const std::string& line)
{
  float values[4];
  int end = -1;
  return std::sscanf(line.c_str(), "%f, %f, %f, %f%n", &values[0], &values[1], &values[2],
                     &values[3], &end) == 4 &&
         end == static_cast<int>(line.size()) && line.find(", ") != std::string::npos &&
         std::count(line.begin(), line.end(), ',') == 3;
}

// The library prints a pose in many pieces; another thread's line (the
// transfer thread's mode line) written meanwhile must land between poses,
// never inside one of their lines.
TEST_F(SimulatorTest, AnotherThreadsLinesNeverSplitAPose)
{
  const std::string MODE_LINE = "this->Mode =  1";
  TestSimulator simulator;
  simulator.SetFrameRate(2000.0f);
  std::atomic<bool> writing(true);
  simulator.Run();
  std::thread writer([&]() {
    for (int n = 0; n < 20000 && (n == 0 || writing.load()); ++n)
    {
      ConsoleLine::Out() << "this->Mode =  " << 1 << ConsoleLine::END;
    }
  });
  // Up to 1000 poses beside the writer, for as long as a loaded machine
  // needs; on a fast one the writer may finish first, which shows nothing.
  this->WaitForPoses(1000);
  writing.store(false);
  writer.join();
  EXPECT_EQ(Thread::STATUS_STOPPED, simulator.Stop());

  std::vector<std::string> lines = this->Console.Out.Lines();
  int modeLines = 0;
  for (size_t i = 0; i < lines.size(); ++i)
  {
    const std::string& line = lines[i];
    modeLines += line == MODE_LINE ? 1 : 0;
    ASSERT_TRUE(line == MODE_LINE || line == POSE_RULE || IsPoseRow(line))
        << "line " << i << " is split: \"" << line << "\"";
  }
  EXPECT_GT(modeLines, 0);
}

}  // namespace
