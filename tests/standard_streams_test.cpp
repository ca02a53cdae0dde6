// End-to-end: the built program started with standard streams closed, the
// way a shell's `2>&-` leaves them, in server and in client mode. The peer
// must receive only whole, valid TRANSFORM messages (no console line inside
// the connection), and the program must go on after the peer has left (no
// console line written into the dead connection, which would end it with
// SIGPIPE).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// The program, started through /bin/sh with the redirections; every other
// standard stream goes to /dev/null and no other descriptor is inherited.
class ShellStartedProgram
{
public:
  ShellStartedProgram() : Pid(-1), Reaped(false) {}
  ~ShellStartedProgram()
  {
    if (this->Pid > 0 && !this->Reaped)
    {
      ::kill(this->Pid, SIGKILL);
      ::waitpid(this->Pid, nullptr, 0);
    }
  }

  bool Start(const std::string& redirections, const std::vector<std::string>& args)
  {
    std::vector<std::string> strings = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirections,
                                        POSESTREAM_BINARY};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings)
    {
      argv.push_back(&s[0]);
    }
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0)
    {
      return false;
    }
    if (pid == 0)
    {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      for (int fd = 3; fd < 1024; ++fd)
      {
        ::close(fd);
      }
      ::execv("/bin/sh", argv.data());
      ::_exit(127);
    }
    this->Pid = pid;
    return true;
  }

  // True while the program has not ended; *status is its wait status once
  // it has.
  bool Running(int* status)
  {
    if (this->Reaped)
    {
      *status = this->Status;
      return false;
    }
    if (::waitpid(this->Pid, &this->Status, WNOHANG) == this->Pid)
    {
      this->Reaped = true;
      *status = this->Status;
      return false;
    }
    return true;
  }

  // The program's write calls so far (of every kind: console lines, sends),
  // or -1 when the system does not tell.
  long WriteCalls()
  {
    std::ifstream io("/proc/" + std::to_string(this->Pid) + "/io");
    std::string key;
    long value = 0;
    while (io >> key >> value)
    {
      if (key == "syscw:")
      {
        return value;
      }
    }
    return -1;
  }

  pid_t Pid;

private:
  bool Reaped;
  int Status = 0;
};

std::string Describe(int status)
{
  std::ostringstream text;
  if (WIFSIGNALED(status))
  {
    text << "killed by signal " << WTERMSIG(status);
  }
  else
  {
    text << "exited with status " << WEXITSTATUS(status);
  }
  return text.str();
}

class StandardStreamsTest : public ::testing::TestWithParam<StreamCase>
{
};

TEST_P(StandardStreamsTest, PeerGetsOnlyValidMessagesAndTheProgramOutlivesItsLeaving)
{
  const StreamCase& c = GetParam();
  const std::string port = std::to_string(ProgramProcess::FreePort());
  TestPeer peer;
  if (!c.Server)
  {
    ASSERT_TRUE(peer.Listen(std::stoi(port)));
  }
  ShellStartedProgram program;
  ASSERT_TRUE(c.Server ? program.Start(c.Redirections, {"50", "s", port})
                       : program.Start(c.Redirections, {"50", "c", "127.0.0.1", port}));
  ASSERT_TRUE(c.Server ? peer.Connect(std::stoi(port), EVENT_SECONDS) : peer.Accept(EVENT_SECONDS))
      << "no connection";

  for (int i = 0; i < MESSAGES; ++i)
  {
    TestPeer::Message m;
    ASSERT_TRUE(peer.ReadMessage(&m, EVENT_SECONDS)) << "message " << i << " did not come whole";
    EXPECT_EQ(1, m.Version) << "message " << i;
    EXPECT_EQ("TRANSFORM", m.Type) << "message " << i;
    EXPECT_EQ("Tracker", m.Device) << "message " << i;
    EXPECT_EQ(48u, m.BodySize) << "message " << i;
    ASSERT_TRUE(m.CrcOk) << "message " << i << ": bytes that are not the message's own";
  }

  peer.Close();
  const long before = program.WriteCalls();
  ASSERT_GE(before, 0) << "/proc/" << program.Pid << "/io is not readable";
  int status = 0;
  bool running = true;
  const double deadline = ProgramProcess::Now() + EVENT_SECONDS;
  while ((running = program.Running(&status)) &&
         program.WriteCalls() < before + WRITES_AFTER_LEAVING && ProgramProcess::Now() < deadline)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(running) << "the program ended after the peer left: " << Describe(status);
  EXPECT_GE(program.WriteCalls(), before + WRITES_AFTER_LEAVING)
      << "the program did not go on after the peer left";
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
}  // namespace
