// Tests of ConsoleLine: numbers come out as an ostream in its default format
// writes them, and every line reaches the stream whole, also when it is longer
// than the line's buffer and other threads write lines at the same time.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleLine.h"

namespace
{

template <typename T>
std::string ThroughConsoleLine(T value)
{
  testing::internal::CaptureStderr();
  ConsoleLine::Err() << "[" << value << "]" << ConsoleLine::END;
  return testing::internal::GetCapturedStderr();
}

template <typename T>
std::string ThroughOstream(T value)
{
  std::ostringstream os;
  os << "[" << value << "]" << std::endl;
  return os.str();
}

#define EXPECT_FORMATTED_AS_OSTREAM(value) \
  EXPECT_EQ(ThroughOstream(value), ThroughConsoleLine(value)) << "value: " #value

TEST(ConsoleLineTest, FormatsNumbersAsAnOstreamInItsDefaultFormat)
{
  EXPECT_FORMATTED_AS_OSTREAM(0);
  EXPECT_FORMATTED_AS_OSTREAM(-1);
  EXPECT_FORMATTED_AS_OSTREAM(18944);
  EXPECT_FORMATTED_AS_OSTREAM(INT_MAX);
  EXPECT_FORMATTED_AS_OSTREAM(INT_MIN);
  EXPECT_FORMATTED_AS_OSTREAM(LONG_MIN);
  EXPECT_FORMATTED_AS_OSTREAM(ULONG_MAX);
  EXPECT_FORMATTED_AS_OSTREAM(LLONG_MIN);
  EXPECT_FORMATTED_AS_OSTREAM(ULLONG_MAX);

  EXPECT_FORMATTED_AS_OSTREAM(0.0);
  EXPECT_FORMATTED_AS_OSTREAM(-0.0);
  EXPECT_FORMATTED_AS_OSTREAM(2.5);
  EXPECT_FORMATTED_AS_OSTREAM(1.0 / 3.0);
  EXPECT_FORMATTED_AS_OSTREAM(123456.0);
  EXPECT_FORMATTED_AS_OSTREAM(1234567.0);
  EXPECT_FORMATTED_AS_OSTREAM(0.0001);
  EXPECT_FORMATTED_AS_OSTREAM(0.00001);
  EXPECT_FORMATTED_AS_OSTREAM(-2.5e-300);
  EXPECT_FORMATTED_AS_OSTREAM(1e100);
  EXPECT_FORMATTED_AS_OSTREAM(std::numeric_limits<double>::infinity());
  EXPECT_FORMATTED_AS_OSTREAM(-std::numeric_limits<double>::infinity());
  EXPECT_FORMATTED_AS_OSTREAM(std::nan(""));

  EXPECT_FORMATTED_AS_OSTREAM(0.1f);
  EXPECT_FORMATTED_AS_OSTREAM(0.142857f);
  EXPECT_FORMATTED_AS_OSTREAM(-0.989743f);
  EXPECT_FORMATTED_AS_OSTREAM(49.0033f);
  EXPECT_FORMATTED_AS_OSTREAM(1e-7f);
  EXPECT_FORMATTED_AS_OSTREAM(1e-40f);
  EXPECT_FORMATTED_AS_OSTREAM(std::numeric_limits<float>::max());
}

// How a line is finished: End adds the line end; Write and the destructor
// write the text as it stands.
enum Finish { BY_END, BY_WRITE, BY_DESTRUCTOR };

void WriteLine(ConsoleLine::Stream stream, const std::string& text, Finish finish)
{
  ConsoleLine line(stream);
  // In pieces of seven, so that the buffer's edge falls inside a piece.
  for (size_t i = 0; i < text.size(); i += 7)
  {
    line << text.substr(i, 7);
  }
  if (finish == BY_END)
  {
    line << ConsoleLine::END;
  }
  else if (finish == BY_WRITE)
  {
    line.Write();
  }
}

std::string Text(size_t length)
{
  std::string text;
  for (size_t i = 0; i < length; ++i)
  {
    text += static_cast<char>('a' + i % 26);
  }
  return text;
}

TEST(ConsoleLineTest, LineOfAnyLengthIsWrittenWholeAndReleasesTheStream)
{
  const struct
  {
    size_t Length;
    Finish How;
    const char* Ending;
  } cases[] = {
      {40, BY_END, "\n"},      {511, BY_END, "\n"},      {512, BY_END, "\n"},
      {513, BY_END, "\n"},     {1024, BY_END, "\n"},     {5000, BY_END, "\n"},
      {40, BY_WRITE, ""},      {512, BY_WRITE, ""},      {1500, BY_WRITE, ""},
      {40, BY_DESTRUCTOR, ""}, {512, BY_DESTRUCTOR, ""}, {1500, BY_DESTRUCTOR, ""},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE("length " + std::to_string(c.Length) + ", finished by " +
                 (c.How == BY_END     ? "End"
                  : c.How == BY_WRITE ? "Write"
                                      : "the destructor"));
    const std::string text = Text(c.Length);
    for (ConsoleLine::Stream stream : {ConsoleLine::ERR, ConsoleLine::OUT})
    {
      if (stream == ConsoleLine::ERR)
      {
        testing::internal::CaptureStderr();
      }
      else
      {
        testing::internal::CaptureStdout();
      }
      WriteLine(stream, text, c.How);
      // A second line from the same thread: it would block for good if the
      // first had kept the stream's lock.
      ConsoleLine(stream) << "next" << ConsoleLine::END;
      std::string written = stream == ConsoleLine::ERR ? testing::internal::GetCapturedStderr()
                                                       : testing::internal::GetCapturedStdout();
      EXPECT_EQ(text + c.Ending + "next\n", written)
          << (stream == ConsoleLine::ERR ? "standard error" : "standard output");
    }
  }
}

// A line that names its writer and number, padded to a length that differs
// from line to line and crosses the buffer's size on many of them.
std::string NumberedLine(int writer, int number)
{
  std::string head = "writer " + std::to_string(writer) + " line " + std::to_string(number) + ":";
  size_t length = (number % 5 == 0) ? 1500 + static_cast<size_t>(number) : 20 + number % 600;
  return head + std::string(length, static_cast<char>('A' + writer));
}

TEST(ConsoleLineTest, LinesOfThreadsWritingAtOnceNeverSplitOneAnother)
{
  const int writers = 8;
  const int lines = 200;
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w)
  {
    threads.emplace_back([w] {
      for (int n = 0; n < lines; ++n)
      {
        const std::string line = NumberedLine(w, n);
        ConsoleLine::Err() << line << ConsoleLine::END;
      }
    });
  }
  for (std::thread& t : threads)
  {
    t.join();
  }
  const std::string written = testing::internal::GetCapturedStderr();

  // Every line must be one of the lines written, and come in its writer's order.
  std::map<int, int> next;
  std::istringstream in(written);
  std::string line;
  int count = 0;
  while (std::getline(in, line))
  {
    int writer = -1;
    int number = -1;
    if (std::sscanf(line.c_str(), "writer %d line %d:", &writer, &number) != 2 || writer < 0 ||
        writer >= writers)
    {
      ADD_FAILURE() << "a line that nobody wrote: " << line.substr(0, 80);
      continue;
    }
    EXPECT_EQ(next[writer], number) << "writer " << writer;
    EXPECT_EQ(NumberedLine(writer, number), line) << "writer " << writer << " line " << number;
    next[writer] = number + 1;
    ++count;
  }
  EXPECT_EQ(writers * lines, count);
}

}  // namespace
