// Tests of ConsoleWriter on real descriptors: a writer that waits on a
// console that takes nothing (a full pipe or socket, a terminal whose output
// is suspended) is let go at the drop time, a console with nowhere to go
// costs nothing, what both streams write to one device keeps its order, and
// lines of many threads (ConsoleLine's, the library's own writes through
// std::cerr, the poses of igtl::PrintMatrix) stay whole.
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
#include "ConsoleRecord.h"
#include "ConsoleWriter.h"
#include "MonotonicClock.h"
#include "igtlMath.h"

namespace
{
// More than the writer's two buffers: a writer of this much waits for room.
const size_t MORE_THAN_BUFFERED = 3 * 65536;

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

// Ignores SIGPIPE while it lives, as the program does for good.
class IgnoreBrokenPipes
{
public:
  IgnoreBrokenPipes()
  {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &this->Saved);
  }
  ~IgnoreBrokenPipes() { ::sigaction(SIGPIPE, &this->Saved, nullptr); }

private:
  struct sigaction Saved = {};
};

// How the writer's wait is ended: by a drop time that comes while it waits,
// or by one set before it began.
enum Ending { DROP_TIME_NOW, DROP_TIME_AHEAD };

TEST(ConsoleWriterTest, WriterWaitingOnAConsoleTakingNothingIsLetGoAtTheDropTime)
{
  IgnoreBrokenPipes ignore;
  for (Kind kind : {PIPE, SOCKET_PAIR, SUSPENDED_TERMINAL})
  {
    for (Ending ending : {DROP_TIME_NOW, DROP_TIME_AHEAD})
    {
      std::unique_ptr<StuckConsole> console = MakeStuck(kind);
      ASSERT_TRUE(console != nullptr) << "kind " << kind;
      SCOPED_TRACE(std::string(console->Name) + ", " +
                   (ending == DROP_TIME_NOW ? "drop time set while it waits"
                                            : "drop time set ahead"));
      {
        ConsoleWriter writer(console->Write, console->Write);
        if (ending == DROP_TIME_AHEAD)
        {
          writer.StopAt(MonotonicClock::NowNanoseconds() +
                        200 * MonotonicClock::NANOSECONDS_PER_MILLISECOND);
        }
        std::promise<void> waiting;
        std::future<void> writes = std::async(std::launch::async, [&writer, &waiting] {
          const std::string line = "a line that waits\n";
          // The back end is stuck in its first write; the front end fills
          // the other buffer and then waits for room.
          for (size_t n = 0; n < MORE_THAN_BUFFERED / line.size(); ++n)
          {
            writer.Write(ConsoleWriter::ERR, line.data(), line.size());
          }
          waiting.set_value();
        });
        if (ending == DROP_TIME_NOW)
        {
          // Whether the writer waits already or comes to it after: it goes on.
          writer.StopAt(MonotonicClock::NowNanoseconds());
        }
        ASSERT_EQ(std::future_status::ready, writes.wait_for(EVENT_DEADLINE))
            << "the writer still waits";
        EXPECT_FALSE(writer.Drain()) << "nothing was written, yet the writer says it was";
        // The back end's write fails once the reader has gone, so that the
        // writer can end.
        ::close(console->Read);
        console->Read = -1;
      }
    }
  }
}

TEST(ConsoleWriterTest, AfterTheDropTimeWhatFitsStillGoesOutAndTheRestIsDropped)
{
  int ends[2];
  ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
  StuckConsole console;
  console.Read = ends[0];
  console.Write = ends[1];
  const size_t filled = Fill(console.Write);
  const std::string first = "goes out\n";
  const std::string text(40000, 'd');
  const int texts = 5;
  std::string read;
  {
    ConsoleWriter writer(console.Write, console.Write);
    writer.StopAt(MonotonicClock::NowNanoseconds());
    writer.Write(ConsoleWriter::OUT, first.data(), first.size());
    // More than the two buffers hold while the console takes nothing: what
    // finds no room is dropped at once, whole.
    std::future<void> writes = std::async(std::launch::async, [&writer, &text] {
      for (int n = 0; n < texts; ++n)
      {
        writer.Write(ConsoleWriter::ERR, text.data(), text.size());
      }
    });
    ASSERT_EQ(std::future_status::ready, writes.wait_for(EVENT_DEADLINE)) << "a writer waited";
    // The console takes text again: what the writer took goes out.
    const auto deadline = std::chrono::steady_clock::now() + EVENT_DEADLINE;
    char chunk[65536];
    while (read.size() < filled + first.size() + text.size() &&
           std::chrono::steady_clock::now() < deadline)
    {
      ssize_t n = ::read(console.Read, chunk, sizeof(chunk));
      if (n <= 0)
      {
        break;
      }
      read.append(chunk, static_cast<size_t>(n));
    }
  }
  // The writer has ended: nothing more comes after what was read and taken.
  ::close(console.Write);
  console.Write = -1;
  Drain rest(console.Read);
  read += rest.Text();
  ASSERT_GE(read.size(), filled + first.size());
  EXPECT_EQ(std::string(filled, 'f') + first, read.substr(0, filled + first.size()));
  const size_t after = read.size() - filled - first.size();
  EXPECT_EQ(0u, after % text.size()) << "a text was cut: " << after << " bytes after the line";
  EXPECT_GE(after / text.size(), 1u) << "the text that found room was dropped";
  EXPECT_LT(after / text.size(), static_cast<size_t>(texts)) << "nothing was dropped";
  EXPECT_EQ(std::string::npos, read.find_first_not_of('d', filled + first.size()));
}

TEST(ConsoleWriterTest, ConsoleWithNowhereToGoCostsTheWritersNothing)
{
  IgnoreBrokenPipes ignore;
  const struct
  {
    const char* Name;
    int Domain;  // 0: a pipe; else a socket pair
  } cases[] = {{"a pipe whose reader has gone", 0}, {"a socket whose peer has gone", AF_UNIX}};
  const std::string line(3000, 'x');
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Name);
    int ends[2];
    ASSERT_EQ(0, c.Domain == 0 ? ::pipe2(ends, O_CLOEXEC)
                               : ::socketpair(c.Domain, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
    ::close(ends[0]);
    {
      ConsoleWriter writer(ends[1], ends[1]);
      std::future<bool> writes = std::async(std::launch::async, [&writer, &line] {
        for (size_t n = 0; n < MORE_THAN_BUFFERED / line.size(); ++n)
        {
          writer.Write(ConsoleWriter::ERR, line.data(), line.size());
        }
        return writer.Drain();
      });
      ASSERT_EQ(std::future_status::ready, writes.wait_for(EVENT_DEADLINE));
      EXPECT_TRUE(writes.get()) << "the back end does not go on after a failed write";
    }
    ::close(ends[1]);
  }
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full >= 0)
  {
    SCOPED_TRACE("/dev/full");
    ConsoleWriter writer(full, full);
    std::future<bool> writes = std::async(std::launch::async, [&writer] {
      writer.Write(ConsoleWriter::ERR, "x\n", 2);
      return writer.Drain();
    });
    ASSERT_EQ(std::future_status::ready, writes.wait_for(EVENT_DEADLINE));
    EXPECT_TRUE(writes.get());
    ::close(full);
  }
}

// Both streams on one pipe, as with 2>&1: what is written to each keeps its
// place among what is written to the other, as it was written.
TEST(ConsoleWriterTest, BothStreamsOnOneDeviceKeepTheOrderOfWriting)
{
  int ends[2];
  ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
  Drain reader(ends[0]);
  const int lines = 20000;
  std::string expected;
  {
    ConsoleWriter writer(ends[1], ends[1]);
    for (int n = 0; n < lines; ++n)
    {
      const std::string line = (n % 3 == 0 ? "out " : "err ") + std::to_string(n) + "\n";
      writer.Write(n % 3 == 0 ? ConsoleWriter::OUT : ConsoleWriter::ERR, line.data(), line.size());
      expected += line;
    }
    EXPECT_TRUE(writer.Drain());
  }
  ::close(ends[1]);
  EXPECT_TRUE(reader.Text() == expected) << "the two streams' lines came out of order";
}

// A line that names its writer and number; every fifth is longer than one
// whole write (PIPE_BUF), up to about 9000 bytes.
std::string NumberedLine(const char* writer, int number)
{
  std::string head = std::string(writer) + " line " + std::to_string(number) + ":";
  size_t length = (number % 5 == 0) ? 3000 + static_cast<size_t>(number) * 40 : 20 + number % 600;
  return head + std::string(length, writer[0]);
}

// Lines of ConsoleLine's writers, the library's own std::cerr writes and the
// simulator's printed poses, all through one writer on two pipes, come out
// whole and in each writer's order.
TEST(ConsoleWriterTest, LinesOfEveryWriterStayWholeThroughTheStandardStreams)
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
    ConsoleWriter writer(outEnds[1], errEnds[1]);
    ConsoleWriter* saved = ConsoleWriter::Use(&writer);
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
    // As the library writes its errors: one insertion, outside any record.
    threads.emplace_back([] {
      for (int n = 0; n < lines; ++n)
      {
        std::cerr << (NumberedLine("library", n) + "\n");
      }
    });
    // As the simulator prints its poses: the library's pieces in a record.
    threads.emplace_back([] {
      igtl::Matrix4x4 matrix;
      igtl::IdentityMatrix(matrix);
      for (int n = 0; n < lines; ++n)
      {
        matrix[0][3] = static_cast<float>(n);
        ConsoleRecord pose;
        igtl::PrintMatrix(matrix);
      }
    });
    for (std::thread& t : threads)
    {
      t.join();
    }
    EXPECT_TRUE(writer.Drain());
    ConsoleWriter::Use(saved);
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
