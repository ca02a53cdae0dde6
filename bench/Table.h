// Table: the end-to-end benchmark's result, one row per figure, printed as a
// Markdown table. Each row has the program's value, the two references'
// (the PrintMatrix floor and the one-piece loop), the program's ratio to the
// floor over the rounds (min / median / max), its median ratio to the
// one-piece loop, the target and whether the target is met.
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
    std::string OnePiece;
    std::string FloorRatio;
    std::string OnePieceRatio;
    std::string Target;
    std::string Met;
  };

  void Add(const Row& row) { this->Rows.push_back(row); }
  // Prints the table on standard output.
  void Print() const;

  // The value with this many decimals, or "n/a" for NaN.
  static std::string Number(double value, int decimals);
  // "yes" or "NO" when the outcome is known, else "".
  static std::string Met(bool known, bool met);

private:
  std::vector<Row> Rows;
};

#endif  // POSESTREAM_BENCH_TABLE_H_
