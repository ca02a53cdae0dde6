// ModeSplit: tells a part's rounds apart by the mode that this virtual
// machine was in (in its slow mode a waiting core halts and is woken through
// the host; in its fast mode not), from one figure per round that the mode
// moves and the program does not: the floor's own rate at interval 0, the
// floor's latency at a steady rate. Sorted, the figures fall into two modes
// where the largest step between neighbours exceeds a third of the lower
// one; without such a step every round is of one mode.
// Threads: one thread at a time.
#ifndef POSESTREAM_BENCH_MODESPLIT_H_
#define POSESTREAM_BENCH_MODESPLIT_H_

#include <string>
#include <vector>

class ModeSplit
{
public:
  enum Mode { UNKNOWN = -1, ONE = 0, SLOW = 1, FAST = 2 };

  // One figure a round (NaN: unknown); higherIsFast says which way the
  // fast mode moves it.
  static std::vector<Mode> Of(const std::vector<double>& figures, bool higherIsFast);
  static const char* Name(Mode mode);
};

#endif  // POSESTREAM_BENCH_MODESPLIT_H_
