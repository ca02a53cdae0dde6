// End-to-end: the built program started with standard streams closed, the
// way a shell's `2>&-` leaves them, in server and in client mode. The peer
// must receive only whole, valid TRANSFORM messages (no console line inside
// the connection), and the program must go on after the peer has left (no
// console line written into the dead connection, which would end it with
// SIGPIPE), and stop normally with status 0 when its run ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CheckedReader.h"
#include "Eventually.h"
#include "Loopback.h"
#include "ProgramProcess.h"
#include "TestPeer.h"

namespace
{
// Generous: the sanitizer builds are slow and many tests run at once.
const double EVENT_SECONDS = 30.0;
const int MESSAGES = 10;
// At 50 frames/s the program writes some twenty console lines per frame, so
// this many writes after the peer left span several frames, each with a send
// into the closed connection and the lines that report it.
const long WRITES_AFTER_LEAVING = 400;

struct StreamCase
{
  const char* Name;
  const char* Redirections;  // the shell's, closing the streams
  bool Server;
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
  *os << c.Name << " (" << c.Redirections << ", " << (c.Server ? "server" : "client") << ")";
}

std::string Describe(int status)
{
  return status >= 128 ? "killed by signal " + std::to_string(status - 128)
                       : "exited with status " + std::to_string(status);
}

class StandardStreamsTest : public ::testing::TestWithParam<StreamCase>
{
};

TEST_P(StandardStreamsTest, PeerGetsOnlyValidMessagesAndTheProgramOutlivesItsLeaving)
{
  const StreamCase& c = GetParam();
  const std::string port = std::to_string(Loopback::FreePort());
  TestPeer peer;
  if (!c.Server)
  {
    ASSERT_TRUE(peer.Listen(std::stoi(port)));
  }
  ProgramProcess program;
  ProgramProcess::ShortRun run;
  // Ended by the test once it has seen what it needs.
  run.RunTimeMs = 300000;
  run.ShellRedirections = c.Redirections;
  ASSERT_TRUE(c.Server ? program.StartShortRun({"50", "s", port}, run)
                       : program.StartShortRun({"50", "c", "127.0.0.1", port}, run));
  ASSERT_TRUE(c.Server ? peer.Connect(std::stoi(port), EVENT_SECONDS) : peer.Accept(EVENT_SECONDS))
      << "no connection";

  for (int i = 0; i < MESSAGES; ++i)
  {
    TestPeer::Message m;
    ASSERT_TRUE(peer.ReadMessage(&m, EVENT_SECONDS)) << "message " << i << " did not come whole";
    const char* fault = CheckedReader::Fault(m.Bytes.data(), m.Bytes.size());
    ASSERT_EQ(nullptr, fault) << "message " << i << ": " << fault;
  }

  peer.Close();
  const long before = program.WriteCalls();
  ASSERT_GE(before, 0) << "/proc/" << program.Pid() << "/io is not readable";
  EXPECT_TRUE(Eventually(
      [&] { return !program.Running() || program.WriteCalls() >= before + WRITES_AFTER_LEAVING; },
      EVENT_SECONDS))
      << "the program neither went on nor ended after the peer left";
  ASSERT_TRUE(program.Running()) << "the program ended after the peer left";

  // The normal stop, as at the end of a run.
  ASSERT_TRUE(program.EndRun());
  int status = -1;
  ASSERT_TRUE(program.WaitForExit(EVENT_SECONDS, &status)) << "the run did not stop";
  EXPECT_EQ(0, status) << Describe(status);
}

INSTANTIATE_TEST_SUITE_P(Closed, StandardStreamsTest,
                         ::testing::Values(StreamCase{"InputServer", "0<&-", true},
                                           StreamCase{"OutputServer", "1>&-", true},
                                           StreamCase{"ErrorServer", "2>&-", true},
                                           StreamCase{"AllThreeServer", "0<&- 1>&- 2>&-", true},
                                           StreamCase{"InputClient", "0<&-", false},
                                           StreamCase{"OutputClient", "1>&-", false},
                                           StreamCase{"ErrorClient", "2>&-", false},
                                           StreamCase{"AllThreeClient", "0<&- 1>&- 2>&-", false}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                           return std::string(info.param.Name);
                         });

// A console stream given as a pipe, in one of the two modes.
struct PipeCase
{
  const char* Name;
  ProgramProcess::ShortRun::Pipe StdoutPipe;
  ProgramProcess::ShortRun::Pipe StderrPipe;
  bool Server;
};

void PrintTo(const PipeCase& c, std::ostream* os)
{
  *os << c.Name << " (" << (c.Server ? "server" : "client") << ")";
}

bool StartWithPipes(ProgramProcess* program, const PipeCase& c, int runTimeMs,
                    const std::string& port)
{
  ProgramProcess::ShortRun run;
  run.RunTimeMs = runTimeMs;
  run.StdoutPipe = c.StdoutPipe;
  run.StderrPipe = c.StderrPipe;
  return c.Server ? program->StartShortRun({"50", "s", port}, run)
                  : program->StartShortRun({"50", "c", "127.0.0.1", port}, run);
}

class FullPipeTest : public ::testing::TestWithParam<PipeCase>
{
};

// The program's first line to the full stream waits (its main thread's, in
// the case of standard error, before the run's wait has even begun); so does
// every worker that writes there. The run's end must end each of those waits.
TEST_P(FullPipeTest, RunEndsOnTimeWithStatusZero)
{
  const PipeCase& c = GetParam();
  const std::string port = std::to_string(Loopback::FreePort());
  TestPeer peer;
  if (!c.Server)
  {
    ASSERT_TRUE(peer.Listen(std::stoi(port)));
  }
  const int runTimeMs = 3000;
  ProgramProcess program;
  const double started = ProgramProcess::Now();
  ASSERT_TRUE(StartWithPipes(&program, c, runTimeMs, port));
  // Only a program that waits for a reader that never comes misses this by
  // far: the bound is the run time plus a margin for a slow, loaded machine.
  int status = -1;
  ASSERT_TRUE(program.WaitForExit(runTimeMs / 1000.0 + EVENT_SECONDS, &status))
      << "still running " << ProgramProcess::Now() - started << " s after its start, "
      << "with a run time of " << runTimeMs << " ms";
  EXPECT_EQ(0, status) << Describe(status);
}

INSTANTIATE_TEST_SUITE_P(
    NeverRead, FullPipeTest,
    ::testing::Values(PipeCase{"OutputServer", ProgramProcess::ShortRun::FULL_PIPE,
                               ProgramProcess::ShortRun::NO_PIPE, true},
                      PipeCase{"ErrorServer", ProgramProcess::ShortRun::NO_PIPE,
                               ProgramProcess::ShortRun::FULL_PIPE, true},
                      PipeCase{"BothServer", ProgramProcess::ShortRun::FULL_PIPE,
                               ProgramProcess::ShortRun::FULL_PIPE, true},
                      PipeCase{"OutputClient", ProgramProcess::ShortRun::FULL_PIPE,
                               ProgramProcess::ShortRun::NO_PIPE, false},
                      PipeCase{"ErrorClient", ProgramProcess::ShortRun::NO_PIPE,
                               ProgramProcess::ShortRun::FULL_PIPE, false}),
    [](const ::testing::TestParamInfo<PipeCase>& info) { return std::string(info.param.Name); });

// The stop that the test sends while the workers wait on the full stream:
// the simulator's wait on its pose must end, and both workers stop normally.
TEST(FullPipeStopTest, StopSignalEndsTheProgramWhileTheSimulatorWaitsOnTheConsole)
{
  const std::string port = std::to_string(Loopback::FreePort());
  ProgramProcess program;
  ProgramProcess::ShortRun run;
  run.RunTimeMs = 300000;
  run.StdoutPipe = ProgramProcess::ShortRun::FULL_PIPE;
  ASSERT_TRUE(program.StartShortRun({"50", "s", port}, run));
  // Both workers run: the simulator's first pose waits on the full
  // standard output, and so does the transfer worker's mode line next.
  ASSERT_TRUE(program.WaitForLine(ProgramProcess::ERR, "TransferOpenIGTLink::Process(): alive.",
                                  EVENT_SECONDS));
  ASSERT_TRUE(program.EndRun());
  int status = -1;
  ASSERT_TRUE(program.WaitForExit(EVENT_SECONDS, &status)) << "the stop did not end the run";
  EXPECT_EQ(0, status) << Describe(status);
  EXPECT_EQ(2, program.CountLines(ProgramProcess::ERR, "Thread::stop(): the thread is stopped"))
      << "both workers stop through the normal sequence";
}

class ClosedPipeTest : public ::testing::TestWithParam<PipeCase>
{
};

// Every console write to the stream fails (EPIPE); none may end the run, and
// the frames keep flowing to the peer until the stop.
TEST_P(ClosedPipeTest, PeerKeepsReceivingValidMessagesAndTheStatusIsZero)
{
  const PipeCase& c = GetParam();
  const std::string port = std::to_string(Loopback::FreePort());
  TestPeer peer;
  if (!c.Server)
  {
    ASSERT_TRUE(peer.Listen(std::stoi(port)));
  }
  ProgramProcess program;
  ASSERT_TRUE(StartWithPipes(&program, c, 300000, port));
  ASSERT_TRUE(c.Server ? peer.Connect(std::stoi(port), EVENT_SECONDS) : peer.Accept(EVENT_SECONDS))
      << "no connection: " << (program.Running() ? "the program runs" : "the program ended");
  // At 50 frames/s, a second of frames, each written to the console first.
  const int messages = 50;
  for (int i = 0; i < messages; ++i)
  {
    TestPeer::Message m;
    ASSERT_TRUE(peer.ReadMessage(&m, EVENT_SECONDS))
        << "message " << i << " did not come whole; "
        << (program.Running() ? "the program runs" : "the program ended");
    const char* fault = CheckedReader::Fault(m.Bytes.data(), m.Bytes.size());
    ASSERT_EQ(nullptr, fault) << "message " << i << ": " << fault;
  }
  ASSERT_TRUE(program.Running());
  ASSERT_TRUE(program.EndRun());
  int status = -1;
  ASSERT_TRUE(program.WaitForExit(EVENT_SECONDS, &status)) << "the run did not stop";
  EXPECT_EQ(0, status) << Describe(status);
}

INSTANTIATE_TEST_SUITE_P(
    ReaderGone, ClosedPipeTest,
    ::testing::Values(PipeCase{"OutputServer", ProgramProcess::ShortRun::CLOSED_PIPE,
                               ProgramProcess::ShortRun::NO_PIPE, true},
                      PipeCase{"ErrorServer", ProgramProcess::ShortRun::NO_PIPE,
                               ProgramProcess::ShortRun::CLOSED_PIPE, true},
                      PipeCase{"OutputClient", ProgramProcess::ShortRun::CLOSED_PIPE,
                               ProgramProcess::ShortRun::NO_PIPE, false},
                      PipeCase{"ErrorClient", ProgramProcess::ShortRun::NO_PIPE,
                               ProgramProcess::ShortRun::CLOSED_PIPE, false}),
    [](const ::testing::TestParamInfo<PipeCase>& info) { return std::string(info.param.Name); });
}  // namespace
