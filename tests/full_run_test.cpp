// The run time itself: the shipped program, with its fixed 100 s, ends just
// after them with status 0 in each of the states where stopping is hard. All
// cases start at once and run side by side, so the test lasts one run.
// Every other test runs the tests' short-run build of the program, whose stop
// sequence after its wait is this one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CheckedReader.h"
#include "Loopback.h"
#include "OutputScanner.h"
#include "PoseOracle.h"
#include "ProgramProcess.h"
#include "TestPeer.h"

namespace
{
// The run's fixed length, as users rely on it: 100 000 ms. Written here, not
// read from the program, so that a wrong constant there fails this test.
const double RUN_SECONDS = 100.0;
// The latest end after the run time. A stop that does not work hangs for
// minutes (a connect attempt), days (the clamped pause) or for ever (a
// blocked send); a sound stop takes milliseconds, and a sanitizer build's
// start and exit on two busy cores a few seconds at most.
const double END_CEILING_SECONDS = 15.0;
const double EVENT_SECONDS = 60.0;

struct RunCase
{
  const char* Name;
  std::vector<std::string> Args;  // the port is appended
  bool Client;                    // client mode, on a port where nobody listens
  bool KeepStdout;
};

class CaseRun
{
public:
  explicit CaseRun(const RunCase& c) : Case(c), Port(Loopback::FreePort()) {}

  const RunCase& Case;
  int Port;
  ProgramProcess Program;
  double Start = 0.0;
  double End = 0.0;
  int Status = -1;
};

}  // namespace

TEST(FullRun, EndsJustAfterTheRunTimeWithStatus0InEveryHardState)
{
  const RunCase cases[] = {
      {"a server with no client", {"30", "s"}, false, true},
      // Standard error grows by megabytes a second: it is not kept.
      {"a client retrying a refused port", {"30", "c", "127.0.0.1"}, true, true},
      // At interval 0 the socket's buffers fill within seconds and the send
      // blocks; the poses are not kept.
      {"a peer that never reads, the send blocked", {"5000", "s"}, false, false},
      {"the clamped pause of rate 1e-30", {"1e-30", "s"}, false, true},
      {"a connected reading peer", {"30", "s"}, false, true},
  };
  const size_t NEVER_READS = 2, READING = 4;

  std::vector<std::unique_ptr<CaseRun>> runs;
  for (const RunCase& c : cases)
  {
    runs.emplace_back(new CaseRun(c));
    CaseRun& run = *runs.back();
    std::vector<std::string> args = c.Args;
    args.push_back(std::to_string(run.Port));
    run.Start = ProgramProcess::Now();
    ProgramProcess::ShippedRun shipped;
    shipped.KeepStdout = c.KeepStdout;
    shipped.KeepStderr = !c.Client;
    shipped.Niceness = c.KeepStdout ? 0 : 10;
    ASSERT_TRUE(run.Program.Start(args, shipped)) << c.Name;
  }

  // The blocked send: a peer with a small window that never reads, and the
  // sending loop that stops taking triggers while the frames go on.
  CaseRun& blocked = *runs[NEVER_READS];
  OutputScanner blockedErr(blocked.Program.OutputPath(ProgramProcess::ERR), true);
  const int frames = blockedErr.Watch("AcquisitionTrackingSimulator::Process(): frame in buffer #");
  const int triggered = blockedErr.Watch("TransferOpenIGTLink::Process(): Triggered.", true);
  const int blockedStopped = blockedErr.Watch("Thread::stop(): the thread is stopped", true);
  TestPeer stalled;
  ASSERT_TRUE(stalled.Connect(blocked.Port, EVENT_SECONDS));
  stalled.SetReceiveBuffer(4096);

  // The reading peer reads to the end of the run on a thread of its own.
  CaseRun& reading = *runs[READING];
  TestPeer reader;
  ASSERT_TRUE(reader.Connect(reading.Port, EVENT_SECONDS));
  // Written by the reader thread, read here after the join: atomics.
  std::atomic<int> received(0), invalid(0);
  std::atomic<double> closedAt(0.0);
  std::thread readerThread([&]() {
    TestPeer::Message m;
    while (reader.ReadMessage(&m, EVENT_SECONDS))
    {
      ++received;
      invalid += CheckedReader::Fault(m.Bytes.data(), m.Bytes.size()) || PoseOracle::Fault(m.Matrix)
                     ? 1
                     : 0;
    }
    closedAt = ProgramProcess::Now();
  });

  // Waits for every run to end, following the blocked run's standard error
  // on the way (its blocks go back to the disk).
  int heldTriggers = -1, heldFrames = 0;
  bool heldUp = false;
  size_t ended = 0;
  const double deadline = ProgramProcess::Now() + RUN_SECONDS + END_CEILING_SECONDS + 30.0;
  while (ended < runs.size() && ProgramProcess::Now() < deadline)
  {
    for (std::unique_ptr<CaseRun>& run : runs)
    {
      if (run->End == 0.0 && run->Program.WaitForExit(0.0, &run->Status))
      {
        run->End = ProgramProcess::Now();
        ++ended;
      }
    }
    if (blocked.End == 0.0)
    {
      blockedErr.Update();
      // Held up: no trigger taken over 20000 frames.
      if (blockedErr.Count(frames) - heldFrames >= 20000)
      {
        heldUp = heldUp || blockedErr.Count(triggered) == heldTriggers;
        heldTriggers = blockedErr.Count(triggered);
        heldFrames = blockedErr.Count(frames);
      }
    }
    ::usleep(20000);
  }
  readerThread.join();

  for (std::unique_ptr<CaseRun>& run : runs)
  {
    SCOPED_TRACE(run->Case.Name);
    ASSERT_NE(0.0, run->End) << "still running " << ProgramProcess::Now() - run->Start
                             << " s after its start";
    const double seconds = run->End - run->Start;
    EXPECT_EQ(0, run->Status);
    EXPECT_GE(seconds, RUN_SECONDS) << "ended before the run time";
    EXPECT_LE(seconds, RUN_SECONDS + END_CEILING_SECONDS) << "the stop took long";
    if (run.get() == &blocked)
    {
      // Its standard error was followed (and given back to the disk) all along.
      blockedErr.Update();
      EXPECT_EQ("", blockedErr.Report()) << "a sanitizer report";
      EXPECT_EQ(2, blockedErr.Count(blockedStopped)) << "both workers stop";
    }
    else if (!run->Case.Client)
    {
      OutputScanner err(run->Program.OutputPath(ProgramProcess::ERR));
      const int stopped = err.Watch("Thread::stop(): the thread is stopped", true);
      err.Update();
      EXPECT_EQ("", err.Report()) << "a sanitizer report";
      EXPECT_EQ(2, err.Count(stopped)) << "both workers stop";
    }
  }
  EXPECT_TRUE(heldUp) << "the send to the peer that never reads never blocked";
  // The reading peer got valid frames until the stop closed the connection.
  EXPECT_GT(received.load(), 0);
  EXPECT_EQ(0, invalid.load()) << "invalid frames";
  EXPECT_GE(closedAt.load() - reading.Start, RUN_SECONDS) << "the connection ended early";
  OutputScanner readingErr(reading.Program.OutputPath(ProgramProcess::ERR));
  const int lost = readingErr.Watch("Error : Connection Lost!", true);
  readingErr.Update();
  EXPECT_EQ(0, readingErr.Count(lost));
}
