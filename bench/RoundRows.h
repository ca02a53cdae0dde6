// RoundRows: makes a table row of one figure over the rounds of a rate:
// the median of each subject's value, the program's ratio to the
// PrintMatrix floor within each round (min / median / max) and its median
// ratio to the one-piece loop; the target is met when the median ratio to
// the floor lies in [least, most].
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
};

#endif  // POSESTREAM_BENCH_ROUNDROWS_H_
