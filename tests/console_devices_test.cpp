// The console as users have it, end to end: the program's two standard
// streams on one terminal, on one TCP socket, on one pipe, with a reader that
// is slower than the program, that stops, or that the program cannot reach
// any other way; and a stop while a host-name lookup is never answered. Each
// case runs the tests' build of the program in a child of its own, set up
// here (the confined ones in private namespaces, which need root).
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Loopback.h"
#include "ProgramProcess.h"
#include "TestPeer.h"

namespace
{
const char* const POSE_RULE = "=============";

// How the child is confined before it executes the program.
enum Confinement
{
  // Nothing: the test's own namespaces and user.
  OPEN,
  // A private mount namespace whose /proc is an empty file system.
  NO_PROC,
  // User and group 65534 (nobody), who cannot open the root's terminal
  // anew.
  OTHER_USER,
  // A private network namespace with only its loopback up: no lookup can
  // leave it.
  NO_NETWORK,
  // NO_NETWORK, with an /etc/hosts and an /etc/resolv.conf of the test's own
  // (mounted over the machine's in a private mount namespace) and a name
  // server on 127.0.0.1 that takes every query and never answers.
  SILENT_RESOLVER,
};

bool IsRoot()
{
  return ::geteuid() == 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool SANITIZED = true;
#else
const bool SANITIZED = false;
#endif

void MakeMountsPrivate()
{
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
  {
    ::_exit(120);
  }
}

// Whether this machine gives a process mounts of its own: not inside a
// chroot, whose root is no mount point that could be made private (there,
// the confined cases are skipped rather than mount into the host's tree).
bool PrivateMountsAvailable()
{
  const pid_t child = ::fork();
  if (child == 0)
  {
    MakeMountsPrivate();
    ::_exit(0);
  }
  int status = -1;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

void BringLoopbackUp()
{
  const int control = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request;
  std::memset(&request, 0, sizeof(request));
  std::strcpy(request.ifr_name, "lo");
  if (control < 0 || ::ioctl(control, SIOCGIFFLAGS, &request) != 0)
  {
    ::_exit(121);
  }
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (::ioctl(control, SIOCSIFFLAGS, &request) != 0)
  {
    ::_exit(121);
  }
  ::close(control);
}

// A socket of `type` on 127.0.0.1:53 that is never read (TCP: whose
// connections are never accepted).
void ListenSilently(int type)
{
  const int server = ::socket(AF_INET, type, 0);
  sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      (type == SOCK_STREAM && ::listen(server, 16) != 0))
  {
    ::_exit(122);
  }
}

// One run of the program in a child of its own, its standard output and
// standard error on the given descriptors.
class ConfinedRun
{
public:
  ~ConfinedRun()
  {
    if (this->Child > 0 && !this->Reaped)
    {
      ::kill(this->Child, SIGKILL);
      ::waitpid(this->Child, nullptr, 0);
    }
    if (!this->Scratch.empty())
    {
      std::system(("rm -rf '" + this->Scratch + "'").c_str());
    }
  }

  // The files and the copy of the program that the confinement needs, made
  // before the fork.
  bool Prepare(Confinement confinement)
  {
    this->Kind = confinement;
    this->Program = POSESTREAM_TEST_RUN;
    if (confinement != OTHER_USER && confinement != SILENT_RESOLVER)
    {
      return true;
    }
    char scratch[] = "/tmp/posestream-console-XXXXXX";
    if (!::mkdtemp(scratch) || ::chmod(scratch, 0755) != 0)
    {
      return false;
    }
    this->Scratch = scratch;
    if (confinement == OTHER_USER)
    {
      // A copy that the other user may execute wherever the build tree is.
      this->Program = this->Scratch + "/posestream_test_run";
      return std::system(("cp '" + std::string(POSESTREAM_TEST_RUN) + "' '" + this->Program +
                          "' && chmod 755 '" + this->Program + "'")
                             .c_str()) == 0;
    }
    std::ofstream(this->Scratch + "/hosts") << "127.0.0.1\tlocalhost\n::1\tlocalhost\n";
    // One attempt that waits far longer than any run here.
    std::ofstream(this->Scratch + "/resolv.conf")
        << "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
    return true;
  }

  bool Start(const std::vector<std::string>& args, int runTimeMs, int out, int err)
  {
    std::vector<std::string> argv = {this->Program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    for (std::string& each : argv)
    {
      argp.push_back(&each[0]);
    }
    argp.push_back(nullptr);
    std::string runTime = "POSESTREAM_RUN_TIME_MS=" + std::to_string(runTimeMs);
    std::vector<std::string> environment = {runTime, "PATH=/usr/bin:/bin"};
    for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
    {
      if (const char* value = std::getenv(name))
      {
        environment.push_back(std::string(name) + "=" + value);
      }
    }
    std::vector<char*> envp;
    for (std::string& each : environment)
    {
      envp.push_back(&each[0]);
    }
    envp.push_back(nullptr);
    const std::string hosts = this->Scratch + "/hosts";
    const std::string resolver = this->Scratch + "/resolv.conf";

    this->StartedAt = ProgramProcess::Now();
    this->Child = ::fork();
    if (this->Child < 0)
    {
      return false;
    }
    if (this->Child > 0)
    {
      return true;
    }
    // The child: only system calls from here on.
    const int input = ::open("/dev/null", O_RDONLY);
    if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
    {
      ::_exit(119);
    }
    for (int descriptor = 3; descriptor < 1024; ++descriptor)
    {
      ::close(descriptor);
    }
    switch (this->Kind)
    {
    case NO_PROC:
      MakeMountsPrivate();
      if (::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
      {
        ::_exit(123);
      }
      break;
    case OTHER_USER:
      if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
          ::setresuid(65534, 65534, 65534) != 0)
      {
        ::_exit(124);
      }
      break;
    case NO_NETWORK:
    case SILENT_RESOLVER:
      if (::unshare(CLONE_NEWNET) != 0)
      {
        ::_exit(125);
      }
      BringLoopbackUp();
      if (this->Kind == SILENT_RESOLVER)
      {
        MakeMountsPrivate();
        if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(resolver.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        {
          ::_exit(126);
        }
        // Held open by this process, the program's parent, which only
        // waits for it: the name server that never answers.
        ListenSilently(SOCK_DGRAM);
        ListenSilently(SOCK_STREAM);
        const pid_t program = ::fork();
        if (program > 0)
        {
          int status = 0;
          while (::waitpid(program, &status, 0) < 0 && errno == EINTR)
          {
          }
          ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
      }
      break;
    case OPEN:
      break;
    }
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }

  // Waits for the end; true when it came before the deadline, with the
  // exit status and the seconds from the start.
  bool WaitForExit(double timeoutSeconds, int* status, double* seconds)
  {
    const double deadline = ProgramProcess::Now() + timeoutSeconds;
    while (ProgramProcess::Now() < deadline)
    {
      int raw = 0;
      const pid_t done = ::waitpid(this->Child, &raw, WNOHANG);
      if (done == this->Child)
      {
        this->Reaped = true;
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        *seconds = ProgramProcess::Now() - this->StartedAt;
        return true;
      }
      ::usleep(10000);
    }
    return false;
  }

private:
  Confinement Kind = OPEN;
  std::string Program;
  std::string Scratch;
  pid_t Child = -1;
  bool Reaped = false;
  double StartedAt = 0;
};

// Reads a console device until it ends or the deadline: in bursts of at
// most `burst` bytes with `pause` between them, as a slow terminal or a busy
// reader takes text.
std::string ReadInBursts(int descriptor, size_t burst, int pauseMs, double timeoutSeconds)
{
  std::string text;
  std::vector<char> chunk(burst);
  const double deadline = ProgramProcess::Now() + timeoutSeconds;
  while (ProgramProcess::Now() < deadline)
  {
    pollfd ready = {descriptor, POLLIN, 0};
    if (::poll(&ready, 1, 200) <= 0)
    {
      continue;
    }
    const ssize_t got = ::read(descriptor, chunk.data(), chunk.size());
    if (got <= 0)
    {
      break;  // the end of the stream (a terminal: EIO once no writer is left)
    }
    text.append(chunk.data(), static_cast<size_t>(got));
    if (pauseMs > 0)
    {
      ::usleep(static_cast<useconds_t>(pauseMs) * 1000);
    }
  }
  return text;
}

bool IsNumber(const std::string& text, bool allowFraction)
{
  if (text.empty())
  {
    return false;
  }
  char* end = nullptr;
  if (allowFraction)
  {
    std::strtod(text.c_str(), &end);
  }
  else
  {
    std::strtoll(text.c_str(), &end, 10);
  }
  return end == text.c_str() + text.size();
}

// `count` numbers separated by ", ", after `indent`.
bool IsRow(const std::string& line, const std::string& indent, int count)
{
  if (line.compare(0, indent.size(), indent) != 0)
  {
    return false;
  }
  size_t start = indent.size();
  for (int i = 0; i < count; ++i)
  {
    const size_t end = i + 1 < count ? line.find(", ", start) : line.size();
    if (end == std::string::npos || !IsNumber(line.substr(start, end - start), true))
    {
      return false;
    }
    start = end + 2;
  }
  return true;
}

bool IsPoseRow(const std::string& line)
{
  return IsRow(line, "", 4);
}

// A line that the program writes, whole.
bool IsKnownLine(const std::string& line, const std::string& hostname)
{
  static const char* const FIXED[] = {
      "Creating new Tracker...",
      "Thread::run(): the thread is detached.",
      "TransferOpenIGTLink::Process(): alive.",
      "TransferOpenIGTLink::Process(): Client Connected.",
      "TransferOpenIGTLink::Process(): Triggered.",
      "TransferOpenIGTLink: Connecting to server...",
      "TransferOpenIGTLink: connected.",
      "TransferOpenIGTLink::WaitForConnection(): Socket Closed.",
      "Thread::WaitForTrigger",
      "Thread::WaitForTrigger: Wait",
      "Thread::WaitForTrigger: trigger pulled.",
      "int Thread::PullTrigger(void* ptr): Signal",
      "Thread::stop(): the thread is stopped",
      "AcquisitionTrackingSimulator::SetMatrix() called.",
      "matrix = ",
      "Error : Connection Lost!\\n",
      "Error : receiving header data!\\n",
  };
  static const char* const NUMBERED[] = {
      "TransferOpenIGTLink: Waiting for client @ port #",
      "AcquisitionTrackingSimulator::Process(): frame in buffer #",
      "TransferOpenIGTLink::ReceiveController(): no frame in buffer #",
      "GetCircularFrameBufferSize() = ",
      "CircularFrameId = ",
      "this->Mode =  ",
      "PackSize:  ",
      "port: ",
      "r: ",
  };
  for (const char* fixed : FIXED)
  {
    if (line == fixed)
    {
      return true;
    }
  }
  for (const char* numbered : NUMBERED)
  {
    const size_t length = std::strlen(numbered);
    if (line.compare(0, length, numbered) == 0 && IsNumber(line.substr(length), false))
    {
      return true;
    }
  }
  const std::string bodyMode = "BodyMode:  ";
  if (line.compare(0, bodyMode.size(), bodyMode) == 0)
  {
    const std::string type = line.substr(bodyMode.size());
    return !type.empty() && type.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string::npos;
  }
  return line == POSE_RULE || IsPoseRow(line) || IsRow(line, "    ", 3) ||
         (!hostname.empty() && line == "host name: " + hostname);
}

// What a console's text shows: its whole lines, the first fault found (empty
// when none), and the poses.
struct Reading
{
  int Lines = 0;
  int Poses = 0;
  std::string Fault;
};

// Every line must be a known one, and every pose's six lines must stand
// together; only the text after the last line end (where the stop may have
// cut the console off) is left out, and a pose that it leaves unfinished.
Reading Read(const std::string& text, const std::string& hostname)
{
  Reading reading;
  int poseLine = -1;  // in a pose: the lines of it seen so far
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start))
  {
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r')
    {
      line.pop_back();  // a terminal's line end
    }
    ++reading.Lines;
    const std::string at = "line " + std::to_string(reading.Lines) + ": \"" +
                           line.substr(0, 200) + (line.size() > 200 ? "...\"" : "\"");
    if (!IsKnownLine(line, hostname))
    {
      reading.Fault = "not a line of the program's, " + at;
      return reading;
    }
    if (poseLine >= 1 && poseLine <= 4 && !IsPoseRow(line))
    {
      reading.Fault = "a pose cut by another line, " + at;
      return reading;
    }
    if (poseLine == 5 && line != POSE_RULE)
    {
      reading.Fault = "a pose without its closing rule, " + at;
      return reading;
    }
    if (poseLine < 0 && line == POSE_RULE)
    {
      poseLine = 1;
    }
    else if (poseLine == 5)
    {
      poseLine = -1;
      ++reading.Poses;
    }
    else if (poseLine > 0)
    {
      ++poseLine;
    }
    else if (IsPoseRow(line))
    {
      reading.Fault = "a pose row outside a pose, " + at;
      return reading;
    }
  }
  return reading;
}

// A peer that sends a TRANSFORM back for every frame, so that the
// program's receiving thread writes beside its other two.
void AnswerEveryFrame(int port, double seconds, std::atomic<int>* frames)
{
  TestPeer peer;
  if (!peer.Connect(port, 10.0))
  {
    return;
  }
  const float values[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30};
  const double deadline = ProgramProcess::Now() + seconds;
  TestPeer::Message message;
  while (ProgramProcess::Now() < deadline && peer.ReadMessage(&message, 5.0))
  {
    ++*frames;
    if (!peer.SendTransform(values))
    {
      break;
    }
  }
}

// The two ends of a console device that both standard streams share: the
// program's, and the reader's.
struct Device
{
  int ProgramEnd = -1;
  int ReaderEnd = -1;
  ~Device()
  {
    for (int descriptor : {this->ProgramEnd, this->ReaderEnd})
    {
      if (descriptor >= 0)
      {
        ::close(descriptor);
      }
    }
  }
};

enum DeviceKind { TERMINAL, TCP_SOCKET, PIPE };

bool OpenDevice(DeviceKind kind, Device* device)
{
  if (kind == TERMINAL)
  {
    // A cooked terminal, as a terminal window gives it.
    device->ReaderEnd = ::posix_openpt(O_RDWR | O_NOCTTY);
    char name[128];
    if (device->ReaderEnd < 0 || ::grantpt(device->ReaderEnd) != 0 ||
        ::unlockpt(device->ReaderEnd) != 0 ||
        ::ptsname_r(device->ReaderEnd, name, sizeof(name)) != 0)
    {
      return false;
    }
    device->ProgramEnd = ::open(name, O_RDWR | O_NOCTTY);
    return device->ProgramEnd >= 0;
  }
  if (kind == PIPE)
  {
    int ends[2];
    if (::pipe(ends) != 0)
    {
      return false;
    }
    device->ReaderEnd = ends[0];
    device->ProgramEnd = ends[1];
    return true;
  }
  // One TCP connection on 127.0.0.1, the program's end with a small send
  // buffer, so that its writes are often partial.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
  {
    return false;
  }
  device->ProgramEnd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 8192;
  ::setsockopt(device->ProgramEnd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  if (::connect(device->ProgramEnd, reinterpret_cast<sockaddr*>(&address), length) != 0)
  {
    ::close(listener);
    return false;
  }
  device->ReaderEnd = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  ::setsockopt(device->ReaderEnd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  return device->ReaderEnd >= 0;
}

struct SlowReaderCase
{
  const char* Name;
  DeviceKind Kind;
  const char* FramesPerSecond;
};

void PrintTo(const SlowReaderCase& c, std::ostream* os)
{
  *os << c.Name << " at " << c.FramesPerSecond << " frames/s";
}

class SlowReaderTest : public testing::TestWithParam<SlowReaderCase>
{
};

// Three threads write (the frames, the transfer, the peer's TRANSFORMs
// coming back) at 1000 or 2000 frames/s into one device whose reader takes
// 16 kB every 50 ms: every line arrives whole, and every pose in one piece.
TEST_P(SlowReaderTest, EveryLineAndEveryPoseArrivesWhole)
{
  Device device;
  ASSERT_TRUE(OpenDevice(GetParam().Kind, &device)) << std::strerror(errno);
  const int port = Loopback::FreePort();
  ConfinedRun run;
  ASSERT_TRUE(run.Prepare(OPEN));
  const int runTimeMs = 4000;
  ASSERT_TRUE(run.Start({GetParam().FramesPerSecond, "s", std::to_string(port)}, runTimeMs,
                        device.ProgramEnd, device.ProgramEnd));
  ::close(device.ProgramEnd);
  device.ProgramEnd = -1;
  std::atomic<int> frames(0);
  std::thread peer(AnswerEveryFrame, port, runTimeMs / 1000.0 + 5.0, &frames);
  const std::string text = ReadInBursts(device.ReaderEnd, 16384, 50, 60.0);
  int status = -1;
  double seconds = 0;
  const bool ended = run.WaitForExit(30.0, &status, &seconds);
  peer.join();

  ASSERT_TRUE(ended);
  EXPECT_EQ(0, status);
  const Reading reading = Read(text, "");
  EXPECT_EQ("", reading.Fault) << "after " << reading.Lines << " whole lines";
  EXPECT_GT(frames.load(), 0) << "the peer got no frame, and sent nothing back";
  EXPECT_GT(reading.Poses, 20);
}

INSTANTIATE_TEST_SUITE_P(Console, SlowReaderTest,
                         testing::Values(SlowReaderCase{"Terminal", TERMINAL, "1000"},
                                         SlowReaderCase{"TcpSocket", TCP_SOCKET, "2000"}),
                         [](const testing::TestParamInfo<SlowReaderCase>& info) {
                           return std::string(info.param.Name);
                         });

struct StuckTerminalCase
{
  const char* Name;
  Confinement Where;
};

void PrintTo(const StuckTerminalCase& c, std::ostream* os)
{
  *os << c.Name;
}

class StuckTerminalTest : public testing::TestWithParam<StuckTerminalCase>
{
};

// A terminal whose reader never reads, which the program cannot open anew
// (no /proc to reach it through, or a user who may not): the run still ends
// on time, with status 0.
TEST_P(StuckTerminalTest, RunEndsOnTime)
{
  if (!IsRoot())
  {
    GTEST_SKIP() << "needs root for the confinement";
  }
  if (GetParam().Where == NO_PROC && SANITIZED)
  {
    GTEST_SKIP() << "the sanitizers' own runtime reads /proc";
  }
  if (GetParam().Where == NO_PROC && !PrivateMountsAvailable())
  {
    GTEST_SKIP() << "no private mount namespace here (a chroot)";
  }
  Device device;
  ASSERT_TRUE(OpenDevice(TERMINAL, &device)) << std::strerror(errno);
  const int port = Loopback::FreePort();
  ConfinedRun run;
  ASSERT_TRUE(run.Prepare(GetParam().Where));
  const int runTimeMs = 2000;
  ASSERT_TRUE(run.Start({"1000", "s", std::to_string(port)}, runTimeMs, device.ProgramEnd,
                        device.ProgramEnd));
  ::close(device.ProgramEnd);
  device.ProgramEnd = -1;
  // A peer that reads, so that poses fill the terminal too.
  std::atomic<int> frames(0);
  std::thread peer([&]() {
    TestPeer reader;
    TestPeer::Message message;
    if (reader.Connect(port, 10.0))
    {
      for (int n = 0; n < 100000 && reader.ReadMessage(&message, 5.0); ++n)
      {
        ++frames;
      }
    }
  });
  int status = -1;
  double seconds = 0;
  // Far past the run time and the console's grace, far short of a run that
  // waits for the terminal's reader.
  const bool ended = run.WaitForExit(runTimeMs / 1000.0 + 10.0, &status, &seconds);
  peer.join();
  ASSERT_TRUE(ended) << "still running " << runTimeMs / 1000.0 + 10.0 << " s after the start";
  EXPECT_EQ(0, status) << "after " << seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(Console, StuckTerminalTest,
                         testing::Values(StuckTerminalCase{"NoProc", NO_PROC},
                                         StuckTerminalCase{"AnotherUser", OTHER_USER}),
                         [](const testing::TestParamInfo<StuckTerminalCase>& info) {
                           return std::string(info.param.Name);
                         });

// Both streams into one pipe, a host-name line far longer than the pipe's
// atomic write (PIPE_BUF) on standard error with every connect attempt while
// the poses go to standard output: no line is cut by the other stream. In a
// private network namespace, as the name's lookup may go to a name server.
TEST(ConsolePipeTest, LongLineIsNeverCutByTheOtherStream)
{
  if (!IsRoot())
  {
    GTEST_SKIP() << "needs root for the private network namespace";
  }
  Device device;
  ASSERT_TRUE(OpenDevice(PIPE, &device));
  const std::string hostname(5000, 'h');
  ConfinedRun run;
  ASSERT_TRUE(run.Prepare(NO_NETWORK));
  const int runTimeMs = 3000;
  ASSERT_TRUE(run.Start({"1000", "c", hostname, "18944"}, runTimeMs, device.ProgramEnd,
                        device.ProgramEnd));
  ::close(device.ProgramEnd);
  device.ProgramEnd = -1;
  const std::string text = ReadInBursts(device.ReaderEnd, 65536, 0, 60.0);
  int status = -1;
  double seconds = 0;
  ASSERT_TRUE(run.WaitForExit(30.0, &status, &seconds));
  EXPECT_EQ(0, status);
  const Reading reading = Read(text, hostname);
  EXPECT_EQ("", reading.Fault) << "after " << reading.Lines << " whole lines";
  EXPECT_GT(reading.Poses, 20);
  size_t hostLines = 0;
  for (size_t at = text.find("host name: "); at != std::string::npos;
       at = text.find("host name: ", at + 1))
  {
    ++hostLines;
  }
  EXPECT_GT(hostLines, 5u);
}

// A client whose name lookup never comes back (the name server on
// 127.0.0.1 takes the query and never answers) still ends on time, with
// status 0; nothing of the lookup leaves the private namespaces.
TEST(ConsoleLookupTest, RunEndsOnTimeWhileTheNameIsNeverAnswered)
{
  if (!IsRoot())
  {
    GTEST_SKIP() << "needs root for the private namespaces";
  }
  if (!PrivateMountsAvailable())
  {
    GTEST_SKIP() << "no private mount namespace here (a chroot)";
  }
  Device device;
  ASSERT_TRUE(OpenDevice(PIPE, &device));
  ConfinedRun run;
  ASSERT_TRUE(run.Prepare(SILENT_RESOLVER));
  const int runTimeMs = 2000;
  ASSERT_TRUE(run.Start({"30", "c", "tracker-peer.posestream.test", "18944"}, runTimeMs,
                        device.ProgramEnd, device.ProgramEnd));
  ::close(device.ProgramEnd);
  device.ProgramEnd = -1;
  const std::string text = ReadInBursts(device.ReaderEnd, 65536, 0, runTimeMs / 1000.0 + 10.0);
  int status = -1;
  double seconds = 0;
  const bool ended = run.WaitForExit(runTimeMs / 1000.0 + 10.0, &status, &seconds);
  ASSERT_TRUE(ended) << "still running " << runTimeMs / 1000.0 + 10.0 << " s after the start";
  EXPECT_EQ(0, status) << "after " << seconds << " s";
  // The lookup was under way for the whole run: one attempt, never answered.
  int attempts = 0;
  const std::string attempt = "TransferOpenIGTLink: Connecting to server...";
  for (size_t at = text.find(attempt); at != std::string::npos; at = text.find(attempt, at + 1))
  {
    ++attempts;
  }
  EXPECT_EQ(1, attempts) << text.substr(0, 2000);
}
}  // namespace
