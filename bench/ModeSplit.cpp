/*
 * Finds the widest relative gap in the sorted figures and, if it is wide enough, labels each
 * usable figure by the side of that gap it lies on.
 */
#include "ModeSplit.h"

#include <algorithm>
#include <cmath>

namespace
{
// A step between sorted neighbours larger than this share of the lower one
// parts two modes.
const double MODE_STEP = 1.0 / 3.0;
}  // namespace

std::vector<ModeSplit::Mode> ModeSplit::Of(const std::vector<double>& figures, bool higherIsFast)
{
  std::vector<double> sorted;
  for (double f : figures)
  {
    // Zero would be a divisor below, so only positive figures are sorted.
    if (!std::isnan(f) && f > 0)
    {
      sorted.push_back(f);
    }
  }
  std::sort(sorted.begin(), sorted.end());
  double boundary = NAN;
  double largest = MODE_STEP;
  for (size_t i = 1; i < sorted.size(); ++i)
  {
    const double step = (sorted[i] - sorted[i - 1]) / sorted[i - 1];
    if (step > largest)
    {
      largest = step;
      // Figures 100, 110, 200 and 210 have steps of 0.1, 0.82 and 0.05, so the boundary is 155.
      boundary = (sorted[i] + sorted[i - 1]) / 2;
    }
  }
  std::vector<Mode> modes;
  // Walks the unsorted input, so that modes[i] belongs to figures[i].
  for (double f : figures)
  {
    if (std::isnan(f) || f <= 0)
    {
      modes.push_back(UNKNOWN);
    }
    else if (std::isnan(boundary))
    {
      modes.push_back(ONE);
    }
    else
    {
      modes.push_back((f > boundary) == higherIsFast ? FAST : SLOW);
    }
  }
  return modes;
}

const char* ModeSplit::Name(Mode mode)
{
  switch (mode)
  {
    case ONE:
      return "one";
    case SLOW:
      return "slow";
    case FAST:
      return "fast";
    default:
      return "?";
  }
}
