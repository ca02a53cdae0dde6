// Spread: the values of one figure over the benchmark's rounds (one value a
// round, or a ratio taken within each round), told as min / median / max.
// A round whose value is unknown (NaN) is left out.
// Threads: one thread at a time.
#ifndef POSESTREAM_BENCH_SPREAD_H_
#define POSESTREAM_BENCH_SPREAD_H_

#include <string>
#include <vector>

class Spread
{
public:
  void Add(double value);

  size_t Count() const { return this->Values.size(); }
  // NaN when there is no value.
  double Min() const;
  double Median() const;
  double Max() const;

  // "0.52 / 0.84 / 0.97", or "n/a".
  std::string Text(int decimals) const;

private:
  std::vector<double> Values;
};

#endif  // POSESTREAM_BENCH_SPREAD_H_
