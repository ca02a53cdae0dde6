// Table: the end-to-end benchmark's result, one row per figure, printed as a
// Markdown table. Each row has the program's value, the floor's, the
// program's ratio to the floor over the rounds (min / median / max), the
// same ratio in the rounds of each mode of the machine, the target and
// whether the target is met; with a baseline (another build of the program,
// --baseline), also the baseline's value and the program's ratio to it.
// Threads: the benchmark's main thread.
#ifndef POSESTREAM_BENCH_TABLE_H_
#define POSESTREAM_BENCH_TABLE_H_

#include <string>
#include <vector>

class Table
{
public:
  struct Row
  {
    std::string Figure;
    std::string Program;
    std::string Floor;
    std::string FloorRatio;
    std::string ByMode;
    std::string Target;
    std::string Met;
    std::string Baseline;
    std::string BaselineRatio;
  };

  explicit Table(bool withBaseline = false) : WithBaseline(withBaseline) {}

  void Add(const Row& row) { this->Rows.push_back(row); }
  // Prints the table on standard output.
  void Print() const;
  // Every row that compares the program with the floor fails (the floor did
  // not do the program's work, so no ratio to it holds).
  void FailComparisons(const std::string& why);

  // A row of a figure of the program alone, with its target.
  static Row Own(const std::string& figure, const std::string& program,
                 const std::string& target = "", const std::string& met = "");
  // The value with this many decimals, or "n/a" for NaN.
  static std::string Number(double value, int decimals);
  // "yes" or "NO" when the outcome is known, else "".
  static std::string Met(bool known, bool met);

private:
  const bool WithBaseline;
  std::vector<Row> Rows;
};

#endif  // POSESTREAM_BENCH_TABLE_H_
