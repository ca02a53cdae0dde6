/*
 * Fills in the two sets of durations, in seconds. The struct has no default values, so a field
 * added to it must be set in both functions.
 */
#include "BenchDurations.h"

BenchDurations BenchDurations::Full()
{
  BenchDurations d;
  d.Warmup = 0.3;
  d.Margin = 10.0;
  // Three subjects take turns, so 41 rounds x 3 x (0.05 + 0.2) s come to 30.75 s per console.
  d.IntervalZero.Rounds = 41;
  d.IntervalZero.Settle = 0.05;
  d.IntervalZero.Slice = 0.2;
  d.Rates.Rounds = 7;
  d.Rates.Window30 = 3.0;
  d.Rates.Window100 = 2.0;
  d.Rates.Window1000 = 2.0;
  d.Allocations.Window = 2.0;
  d.Exit.RunTime = 1.0;
  d.Scale.Warmup = 2.0;
  d.Scale.Window = 10.0;
  return d;
}

BenchDurations BenchDurations::Quick()
{
  BenchDurations d;
  d.Warmup = 0.2;
  d.Margin = 10.0;
  d.IntervalZero.Rounds = 3;
  d.IntervalZero.Settle = 0.05;
  d.IntervalZero.Slice = 0.1;
  d.Rates.Rounds = 1;
  d.Rates.Window30 = 0.6;
  d.Rates.Window100 = 0.5;
  d.Rates.Window1000 = 0.3;
  d.Allocations.Window = 0.4;
  d.Exit.RunTime = 0.4;
  d.Scale.Warmup = 0.5;
  d.Scale.Window = 1.0;
  return d;
}
