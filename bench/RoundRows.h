// RoundRows: makes a table row of one figure over the rounds of a part: the
// median of each subject's value, the program's ratio to the floor within
// each round (min / median / max), the median of that ratio in the rounds of
// each mode of the machine, and with a baseline its value and the program's
// ratio to it; the target is met when the median ratio to the floor lies in
// [least, most]. It also tells each round's mode, and lists the rounds.
// Threads: the benchmark's main thread.
#ifndef POSESTREAM_BENCH_ROUNDROWS_H_
#define POSESTREAM_BENCH_ROUNDROWS_H_

#include <functional>
#include <string>
#include <vector>

#include "RateRounds.h"
#include "Table.h"

class RoundRows
{
public:
  typedef std::function<double(const StreamRun::Result&)> Figure;

  static Table::Row Ratios(const std::vector<RateRounds::Round>& rounds, const std::string& name,
                           const Figure& figure, int decimals, const std::string& target,
                           double least, double most);
  // The row of idle-state entries per second of each subject's runs.
  static Table::Row IdleEntries(const std::vector<RateRounds::Round>& rounds,
                                const std::string& name);
  // Sets each round's mode from the floor's value of the figure.
  static void SetModes(std::vector<RateRounds::Round>* rounds, const Figure& floorFigure,
                       bool higherIsFast);
  // A table of the rounds: each one's mode figure, mode, idle-state entries
  // per second in the floor's run and the program's ratio to the floor of
  // the figure, for the lines printed under the benchmark's table.
  static std::string List(const std::vector<RateRounds::Round>& rounds, const std::string& title,
                          const std::string& modeFigureName, const std::string& ratioName,
                          const Figure& figure);
};

#endif  // POSESTREAM_BENCH_ROUNDROWS_H_
