// The end-to-end benchmark works: a quick run ends normally and prints its
// table with a measured value in every row, and, where a row compares the
// program with the reference loops, theirs and the ratio over the rounds.
// Its figures are not judged here.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
// Cell `column` (0 is the figure) of the row whose figure starts with
// label, or "" when the table has no such row.
std::string Cell(const std::string& table, const std::string& label, int column)
{
  size_t at = table.find("| " + label);
  if (at == std::string::npos)
  {
    return "";
  }
  size_t start = at;
  for (int c = 0; c < column; ++c)
  {
    start = table.find('|', start + 1);
  }
  size_t end = table.find('|', start + 1);
  size_t lineEnd = table.find('\n', at);
  if (end == std::string::npos || end > lineEnd)
  {
    return "";
  }
  std::string cell = table.substr(start + 1, end - start - 1);
  size_t first = cell.find_first_not_of(' ');
  size_t last = cell.find_last_not_of(' ');
  return first == std::string::npos ? "" : cell.substr(first, last - first + 1);
}

TEST(BenchSmokeTest, AQuickRunPrintsEveryRow)
{
  std::string command = std::string(POSESTREAM_E2E_BENCH) + " --quick 2>/dev/null";
  FILE* output = ::popen(command.c_str(), "r");
  ASSERT_NE(nullptr, output);
  std::string table;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), output)) > 0)
  {
    table.append(chunk, n);
  }
  int status = ::pclose(output);
  ASSERT_TRUE(WIFEXITED(status)) << table;
  ASSERT_EQ(0, WEXITSTATUS(status)) << table;

  // The program's column, then the floor's, the one-piece loop's and the
  // ratio over the rounds for the rows that compare.
  struct Expected
  {
    const char* Label;
    bool Compared;
  };
  const std::vector<Expected> rows = {
      {"frames/s produced, interval 0, console /dev/null", true},
      {"frames/s delivered, interval 0, console /dev/null", true},
      {"frames/s produced, interval 0, console to files", true},
      {"frames/s delivered, interval 0, console to files", true},
      {"inter-arrival mean at 100 frames/s (ms)", true},
      {"inter-arrival std-dev at 100 frames/s (ms)", true},
      {"latency pose -> peer, median at 30 frames/s (us)", true},
      {"latency pose -> peer, median at 100 frames/s (us)", true},
      {"latency pose -> peer, median at 1000 frames/s (us)", true},
      {"CPU at 30 frames/s, peer connected (% of a core)", true},
      {"  the same, shipped executable", false},
      {"CPU at 1000 frames/s, peer connected (% of a core)", true},
      {"CPU with nothing to do", false},
      {"heap allocations per frame, steady (send + receive)", false},
      {"exit after the end of the run, worst state (ms)", false},
      {"invalid messages received, all runs", false},
      {"peak resident memory, all runs (MB)", true},
  };
  for (const Expected& row : rows)
  {
    const int last = row.Compared ? 4 : 1;
    for (int column = 1; column <= last; ++column)
    {
      std::string cell = Cell(table, row.Label, column);
      EXPECT_FALSE(cell.empty()) << "no cell " << column << " in row \"" << row.Label << "\" of\n"
                                 << table;
      EXPECT_EQ(std::string::npos, cell.find("n/a")) << row.Label << ", cell " << column << "\n"
                                                     << table;
      EXPECT_EQ(std::string::npos, cell.find("failed")) << row.Label << ", cell " << column << "\n"
                                                        << table;
    }
  }
}
}  // namespace
