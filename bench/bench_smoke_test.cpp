// The end-to-end benchmark works: a quick run ends normally and prints its
// table with a measured value in every row. Its figures are not judged here.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
// The program cell of the row whose figure starts with label, or "" when the
// table has no such row.
std::string ProgramCell(const std::string& table, const std::string& label)
{
  size_t at = table.find("| " + label);
  if (at == std::string::npos)
  {
    return "";
  }
  size_t start = table.find('|', at + 1);
  size_t end = table.find('|', start + 1);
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

  const std::vector<std::string> rows = {
      "frames/s produced, interval 0, console /dev/null",
      "frames/s delivered, interval 0, console /dev/null",
      "frames/s produced, interval 0, console to files",
      "frames/s delivered, interval 0, console to files",
      "invalid messages received, all runs",
      "inter-arrival mean at 100 frames/s (ms)",
      "inter-arrival std-dev at 100 frames/s (ms)",
      "latency pose -> peer, median (us)",
      "latency pose -> peer, p99 (us)",
      "CPU at 30 frames/s, peer connected (% of a core)",
      "  the same, shipped executable",
      "heap allocations per frame, steady (send + receive)",
      "peak resident memory, all runs (MB)",
      "exit after the end of the run, worst state (ms)",
  };
  for (const std::string& row : rows)
  {
    std::string cell = ProgramCell(table, row);
    EXPECT_FALSE(cell.empty()) << "no row \"" << row << "\" in\n" << table;
    EXPECT_NE("n/a", cell) << row << "\n" << table;
    EXPECT_EQ(std::string::npos, cell.find("failed")) << row << "\n" << table;
  }
}
}  // namespace
