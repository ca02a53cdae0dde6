// Tests of ConsoleOutput on real descriptors: a write that waits on a
// console that takes nothing (a full pipe or socket, a terminal whose output
// is suspended) ends at the stop or at the deadline, a write with nowhere to
// go returns, and lines of many threads (ConsoleLine's, the library's own
// writes through std::cerr, the poses of igtl::PrintMatrix) stay whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleLine.h"
#include "ConsoleOutput.h"
#include "MonotonicClock.h"
#include "igtlMath.h"

namespace
{
// Generous: only a write that waits for good misses it.
const std::chrono::seconds EVENT_DEADLINE(30);

// Writes into `descriptor` through a description of its own, in
// non-blocking mode, until it takes nothing more; the bytes written.
size_t Fill(int descriptor)
{
  const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
  int filler = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (filler < 0)
  {
    return 0;
  }
  size_t total = 0;
  const std::string block(1024, 'f');
  for (int i = 0; i < 100000; ++i)
  {
    ssize_t n = ::write(filler, block.data(), block.size());
    if (n <= 0)
    {
      break;
    }
    total += static_cast<size_t>(n);
  }
  ::close(filler);
  return total;
}

// A console that takes nothing: the descriptor that the program writes, and
// the other end, which the test reads only when it says so.
struct StuckConsole
{
  const char* Name;
  int Write = -1;
  int Read = -1;

  ~StuckConsole()
  {
    ::close(this->Write);
    ::close(this->Read);
  }
};

enum Kind { PIPE, SOCKET_PAIR, SUSPENDED_TERMINAL };

std::unique_ptr<StuckConsole> MakeStuck(Kind kind)
{
  std::unique_ptr<StuckConsole> console(new StuckConsole);
  int ends[2];
  if (kind == PIPE)
  {
    console->Name = "a full pipe";
    if (::pipe2(ends, O_CLOEXEC) != 0)
      return nullptr;
    console->Read = ends[0];
    console->Write = ends[1];
    Fill(console->Write);
  }
  else if (kind == SOCKET_PAIR)
  {
    console->Name = "a full socket";
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
      return nullptr;
    console->Read = ends[0];
    console->Write = ends[1];
    // A socket cannot be opened anew: its flag, which only the test shares,
    // is set for the filling and cleared again.
    int flags = ::fcntl(console->Write, F_GETFL);
    ::fcntl(console->Write, F_SETFL, flags | O_NONBLOCK);
    const std::string block(1024, 'f');
    for (int i = 0; i < 100000 && ::write(console->Write, block.data(), block.size()) > 0; ++i)
    {}
    ::fcntl(console->Write, F_SETFL, flags);
  }
  else
  {
    // Ctrl-S on a terminal: its output is suspended, and nothing drains.
    console->Name = "a terminal with its output suspended";
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
      return nullptr;
    console->Read = master;
    console->Write = slave;
    ::tcflow(slave, TCOOFF);
  }
  return console;
}

// How the write's wait is ended.
enum Ending { BY_STOP, BY_DEADLINE };

TEST(ConsoleOutputTest, WriteThatWaitsOnAConsoleTakingNothingEndsAtTheStop)
{
  for (Kind kind : {PIPE, SOCKET_PAIR, SUSPENDED_TERMINAL})
  {
    for (Ending ending : {BY_STOP, BY_DEADLINE})
    {
      std::unique_ptr<StuckConsole> console = MakeStuck(kind);
      ASSERT_TRUE(console != nullptr) << "kind " << kind;
      SCOPED_TRACE(std::string(console->Name) + ", ended " +
                   (ending == BY_STOP ? "by the stop" : "by the deadline"));
      ConsoleOutput output(console->Write, ConsoleOutput::ERR);
      if (ending == BY_DEADLINE)
      {
        output.StopAt(MonotonicClock::NowNanoseconds() +
                      200 * MonotonicClock::NANOSECONDS_PER_MILLISECOND);
      }
      std::future<void> writer = std::async(std::launch::async, [&output] {
        const std::string line = "a line that waits\n";
        output.sputn(line.data(), static_cast<std::streamsize>(line.size()));
      });
      if (ending == BY_STOP)
      {
        // Whether the write waits already or comes after: it must return.
        output.BeginStop();
      }
      ASSERT_EQ(std::future_status::ready, writer.wait_for(EVENT_DEADLINE))
          << "the write still waits";
      if (kind == SUSPENDED_TERMINAL)
      {
        ::tcflow(console->Write, TCOON);
      }
    }
  }
}

TEST(ConsoleOutputTest, AfterTheStopWhatFitsStillGoesOutAndTheRestIsDropped)
{
  int ends[2];
  ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
  StuckConsole console;
  console.Read = ends[0];
  console.Write = ends[1];
  ConsoleOutput output(console.Write, ConsoleOutput::OUT);
  output.BeginStop();
  const std::string first = "goes out\n";
  output.sputn(first.data(), static_cast<std::streamsize>(first.size()));
  const size_t filled = Fill(console.Write);
  const std::string dropped = "dropped\n";
  output.sputn(dropped.data(), static_cast<std::streamsize>(dropped.size()));

  // Everything in the pipe: the first line, then the filler, nothing else.
  ::fcntl(console.Read, F_SETFL, O_NONBLOCK);
  std::string read;
  char chunk[4096];
  for (ssize_t n; (n = ::read(console.Read, chunk, sizeof(chunk))) > 0;)
  {
    read.append(chunk, static_cast<size_t>(n));
  }
  EXPECT_EQ(first + std::string(filled, 'f'), read);
}

TEST(ConsoleOutputTest, WriteWithNowhereToGoReturns)
{
  // The program ignores SIGPIPE; so does this test while it runs.
  struct sigaction ignore = {};
  struct sigaction saved = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved);
  const struct
  {
    const char* Name;
    int Domain;  // 0: a pipe; else a socket pair
  } cases[] = {{"a pipe whose reader has gone", 0}, {"a socket whose peer has gone", AF_UNIX}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Name);
    int ends[2];
    ASSERT_EQ(0, c.Domain == 0 ? ::pipe2(ends, O_CLOEXEC)
                               : ::socketpair(c.Domain, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
    ::close(ends[0]);
    {
      ConsoleOutput output(ends[1], ConsoleOutput::ERR);
      std::future<void> writer = std::async(std::launch::async, [&output] {
        const std::string line(3000, 'x');
        output.sputn(line.data(), static_cast<std::streamsize>(line.size()));
        output.sputn(line.data(), static_cast<std::streamsize>(line.size()));
      });
      ASSERT_EQ(std::future_status::ready, writer.wait_for(EVENT_DEADLINE));
    }
    ::close(ends[1]);
  }
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full >= 0)
  {
    SCOPED_TRACE("/dev/full");
    ConsoleOutput output(full, ConsoleOutput::ERR);
    std::future<void> writer =
        std::async(std::launch::async, [&output] { output.sputn("x\n", 2); });
    EXPECT_EQ(std::future_status::ready, writer.wait_for(EVENT_DEADLINE));
    ::close(full);
  }
  ::sigaction(SIGPIPE, &saved, nullptr);
}

// Reads a descriptor to its end on a thread of its own.
class Drain
{
public:
  explicit Drain(int descriptor)
      : Reader(std::async(std::launch::async, [descriptor] {
          std::string text;
          char chunk[65536];
          for (ssize_t n; (n = ::read(descriptor, chunk, sizeof(chunk))) > 0;)
          {
            text.append(chunk, static_cast<size_t>(n));
          }
          return text;
        }))
  {}
  std::string Text() { return this->Reader.get(); }

private:
  std::future<std::string> Reader;
};

// A line that names its writer and number; every fifth is longer than one
// whole write (PIPE_BUF), up to about 9000 bytes.
std::string NumberedLine(const char* writer, int number)
{
  std::string head = std::string(writer) + " line " + std::to_string(number) + ":";
  size_t length = (number % 5 == 0) ? 3000 + static_cast<size_t>(number) * 40 : 20 + number % 600;
  return head + std::string(length, writer[0]);
}

// Lines of ConsoleLine's writers, the library's own unlocked std::cerr
// writes and the simulator's printed poses, all through attached
// ConsoleOutputs on pipes, come out whole and in each writer's order.
TEST(ConsoleOutputTest, LinesOfEveryWriterStayWholeThroughTheAttachedBuffers)
{
  int errEnds[2];
  int outEnds[2];
  ASSERT_EQ(0, ::pipe2(errEnds, O_CLOEXEC));
  ASSERT_EQ(0, ::pipe2(outEnds, O_CLOEXEC));
  Drain errText(errEnds[0]);
  Drain outText(outEnds[0]);
  static const int lines = 150;
  const char* const writers[] = {"alpha", "bravo", "charlie", "delta"};
  {
    ConsoleOutput err(errEnds[1], ConsoleOutput::ERR);
    ConsoleOutput out(outEnds[1], ConsoleOutput::OUT);
    std::streambuf* savedErr = std::cerr.rdbuf();
    std::streambuf* savedOut = std::cout.rdbuf();
    err.Attach(std::cerr);
    out.Attach(std::cout);
    std::vector<std::thread> threads;
    for (const char* writer : writers)
    {
      threads.emplace_back([writer] {
        for (int n = 0; n < lines; ++n)
        {
          ConsoleLine::Err() << NumberedLine(writer, n) << ConsoleLine::END;
          // The unflushed kind of line, and one to standard output.
          (ConsoleLine::Err() << NumberedLine(writer, n) << "\n").Write();
          ConsoleLine::Out() << NumberedLine(writer, n) << ConsoleLine::END;
        }
      });
    }
    // As the library writes its errors: one insertion, no lock of ours.
    threads.emplace_back([] {
      for (int n = 0; n < lines; ++n)
      {
        std::cerr << (NumberedLine("library", n) + "\n");
      }
    });
    // As the simulator prints its poses: the library's pieces under the lock.
    threads.emplace_back([] {
      igtl::Matrix4x4 matrix;
      igtl::IdentityMatrix(matrix);
      for (int n = 0; n < lines; ++n)
      {
        matrix[0][3] = static_cast<float>(n);
        ConsoleLine::LockStream(ConsoleLine::OUT);
        igtl::PrintMatrix(matrix);
        ConsoleLine::UnlockStream(ConsoleLine::OUT);
      }
    });
    for (std::thread& t : threads)
    {
      t.join();
    }
    std::cerr.rdbuf(savedErr);
    std::cout.rdbuf(savedOut);
  }
  ::close(errEnds[1]);
  ::close(outEnds[1]);

  std::map<std::string, int> next;
  std::map<std::string, int> count;
  std::istringstream errLines(errText.Text());
  std::string line;
  while (std::getline(errLines, line))
  {
    char writer[16] = {0};
    int number = -1;
    if (std::sscanf(line.c_str(), "%15s line %d:", writer, &number) != 2)
    {
      ADD_FAILURE() << "standard error: a line that nobody wrote: " << line.substr(0, 80);
      continue;
    }
    const std::string name = writer;
    ASSERT_EQ(NumberedLine(writer, number), line) << "standard error, " << name << " " << number;
    // Each of ConsoleLine's writers writes every line twice in a row.
    const int expected = name == "library" ? next[name] : next[name] / 2;
    EXPECT_EQ(expected, number) << "standard error, " << name;
    ++next[name];
    ++count[name];
  }
  for (const char* writer : writers)
  {
    EXPECT_EQ(2 * lines, count[writer]) << "standard error, " << writer;
  }
  EXPECT_EQ(lines, count["library"]);

  // Standard output: the writers' lines and the poses, six lines each.
  next.clear();
  int poses = 0;
  std::istringstream outLines(outText.Text());
  while (std::getline(outLines, line))
  {
    if (line == "=============")
    {
      std::string row[4];
      std::string close;
      for (std::string& r : row)
      {
        std::getline(outLines, r);
      }
      std::getline(outLines, close);
      std::ostringstream expected;
      expected << "1, 0, 0, " << poses;
      ASSERT_EQ(expected.str(), row[0]) << "pose " << poses;
      ASSERT_EQ("0, 1, 0, 0", row[1]) << "pose " << poses;
      ASSERT_EQ("0, 0, 1, 0", row[2]) << "pose " << poses;
      ASSERT_EQ("0, 0, 0, 1", row[3]) << "pose " << poses;
      ASSERT_EQ("=============", close) << "pose " << poses;
      ++poses;
      continue;
    }
    char writer[16] = {0};
    int number = -1;
    ASSERT_EQ(2, std::sscanf(line.c_str(), "%15s line %d:", writer, &number))
        << "standard output: a line that nobody wrote: " << line.substr(0, 80);
    ASSERT_EQ(NumberedLine(writer, number), line);
    EXPECT_EQ(next[writer]++, number) << "standard output, " << writer;
  }
  EXPECT_EQ(lines, poses);
  for (const char* writer : writers)
  {
    EXPECT_EQ(lines, next[writer]) << "standard output, " << writer;
  }
}

}  // namespace
