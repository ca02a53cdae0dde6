// BenchDurations: how long each part of the end-to-end benchmark measures
// and over how many rounds, in its two modes: the full run that decides and
// the quick run that only shows that every part works.
// Threads: constant once made.
#ifndef POSESTREAM_BENCH_BENCHDURATIONS_H_
#define POSESTREAM_BENCH_BENCHDURATIONS_H_

struct BenchDurations
{
  // Every stream run: from the peer's connection to the window's start, and
  // the run time beyond the window (which a run that connects in time never
  // reaches: it is ended after its window).
  double Warmup;
  double Margin;

  // At interval 0 the program and the two loops run at once and take turns
  // (the others stopped): each turn settles, then measures one slice.
  struct IntervalZeroDurations
  {
    int Rounds;
    double Settle;
    double Slice;
  } IntervalZero;

  // The runs at 30, 100 and 1000 frames/s that give the period, the
  // latency and the CPU time.
  struct
  {
    int Rounds;
    double Window30;
    double Window100;
    double Window1000;
  } Rates;

  struct
  {
    double Window;
  } Allocations;

  struct
  {
    double RunTime;
  } Exit;

  struct
  {
    double Warmup;
    double Window;
  } Scale;

  static BenchDurations Full();
  static BenchDurations Quick();
};

#endif  // POSESTREAM_BENCH_BENCHDURATIONS_H_
