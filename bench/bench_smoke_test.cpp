// The end-to-end benchmark works: a quick run ends normally (so the floor's
// output and wire bytes were found the program's) and prints its table with
// a measured value in every row, and, where a row compares the program with
// the floor, the floor's, the ratio over the rounds and the ratio by the
// machine's mode; with a baseline, the baseline's columns too. Its figures
// are not judged here.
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

// The benchmark's standard output with these arguments; its exit status
// must be 0.
std::string QuickRun(const std::string& arguments)
{
  std::string command = std::string(POSESTREAM_E2E_BENCH) + " --quick " + arguments + " 2>/dev/null";
  FILE* output = ::popen(command.c_str(), "r");
  EXPECT_NE(nullptr, output);
  std::string table;
  if (!output)
  {
    return table;
  }
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), output)) > 0)
  {
    table.append(chunk, n);
  }
  int status = ::pclose(output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << table;
  return table;
}

// Cells first..last of the row are filled with a measured value.
void ExpectFilled(const std::string& table, const std::string& label, int first, int last)
{
  for (int column = first; column <= last; ++column)
  {
    std::string cell = Cell(table, label, column);
    EXPECT_FALSE(cell.empty()) << "no cell " << column << " in row \"" << label << "\" of\n"
                               << table;
    EXPECT_EQ(std::string::npos, cell.find("n/a")) << label << ", cell " << column << "\n" << table;
    EXPECT_EQ(std::string::npos, cell.find("failed")) << label << ", cell " << column << "\n"
                                                      << table;
  }
}

TEST(BenchSmokeTest, AQuickRunPrintsEveryRow)
{
  const std::string table = QuickRun("");

  // How many cells after the figure are filled: the program's alone (1),
  // the floor's and the ratio over the rounds (3), and the ratio by mode
  // (4).
  struct Expected
  {
    const char* Label;
    int Cells;
  };
  const std::vector<Expected> rows = {
      {"frames/s produced, interval 0, console /dev/null", 4},
      {"frames/s delivered, interval 0, console /dev/null", 4},
      {"frames/s produced, interval 0, console to files", 4},
      {"frames/s delivered, interval 0, console to files", 4},
      {"inter-arrival mean at 100 frames/s (ms)", 4},
      {"inter-arrival std-dev at 100 frames/s (ms)", 4},
      {"latency pose -> peer, median at 30 frames/s (us)", 4},
      {"latency pose -> peer, median at 100 frames/s (us)", 4},
      {"latency pose -> peer, median at 1000 frames/s (us)", 4},
      {"CPU at 30 frames/s, peer connected (% of a core)", 4},
      {"  the same, shipped executable", 1},
      {"CPU at 1000 frames/s, peer connected (% of a core)", 4},
      {"CPU with nothing to do", 1},
      {"heap allocations per frame, steady (send + receive)", 1},
      {"exit after the end of the run, worst state (ms)", 1},
      {"invalid messages received, all runs", 2},
      {"peak resident memory, all runs (MB)", 3},
  };
  for (const Expected& row : rows)
  {
    ExpectFilled(table, row.Label, 1, row.Cells);
  }
  // The check of the floor's bytes says what it compared.
  for (const char* compared : {"wire: ", "standard output: the first ", "standard error: the same "})
  {
    EXPECT_NE(std::string::npos, table.find(compared)) << compared << "\n" << table;
  }
}

// Another build of the program, here the same one, runs in the same rounds
// as a baseline: its value and the program's ratio to it fill two more
// columns (7 and 8).
TEST(BenchSmokeTest, ABaselineFillsItsColumns)
{
  const std::string table =
      QuickRun(std::string("--only interval0 --baseline ") + POSESTREAM_BENCH_PROGRAM);
  for (const char* label : {"frames/s produced, interval 0, console /dev/null",
                            "frames/s delivered, interval 0, console to files"})
  {
    ExpectFilled(table, label, 1, 4);
    ExpectFilled(table, label, 7, 8);
  }
}
}  // namespace
