/*
 * Turns the rounds measured at 30, 100 and 1000 frames/s into table rows and round lists. Run only
 * fetches them through the shared RateRounds, which measures a rate on first request, and keeps
 * pointers to its vectors. AddRows and RoundList dereference those pointers, so Run has to come
 * first and the RateRounds object has to stay alive until they are done.
 */
#include "PeriodPart.h"

#include <cmath>
#include <string>
#include <utility>

#include "RoundRows.h"
#include "Spread.h"

void PeriodPart::Run(BenchContext* context)
{
  // These addresses stay good while further rates are added, because inserting into a std::map
  // does not move its elements.
  this->At100 = &this->Rounds->At(context, 100);
  this->At30 = &this->Rounds->At(context, 30);
  this->At1000 = &this->Rounds->At(context, 1000);
}

void PeriodPart::AddRows(const BenchContext&, Table* table) const
{
  const std::vector<RateRounds::Round>& at100 = *this->At100;
  Table::Row mean = RoundRows::Ratios(
      at100, "inter-arrival mean at 100 frames/s (ms)",
      [](const StreamRun::Result& r) { return r.GapMeanMs; }, 3, "10 to 10.3 (program)",
      -INFINITY, INFINITY);
  // The mean's target is absolute: a period cut short or stretched.
  Spread means;
  for (const RateRounds::Round& r : at100)
  {
    means.Add(r.Of[StreamRun::PROGRAM].Ok ? r.Of[StreamRun::PROGRAM].GapMeanMs : NAN);
  }
  // Replaces the verdict on the floor ratio that Ratios made: a median of 10.04 ms meets the
  // target, 9.9 or 10.4 does not.
  mean.Met = Table::Met(means.Count() > 0, means.Median() >= 10.0 && means.Median() <= 10.3);
  table->Add(mean);
  table->Add(RoundRows::Ratios(
      at100, "inter-arrival std-dev at 100 frames/s (ms)",
      [](const StreamRun::Result& r) { return r.GapStdMs; }, 3, "", -INFINITY, INFINITY));
  table->Add(RoundRows::Ratios(
      at100, "  gaps more than 1 ms off the mean, per round",
      [](const StreamRun::Result& r) { return static_cast<double>(r.GapsOff); }, 1, "",
      -INFINITY, INFINITY));

  struct Rate
  {
    int Fps;
    const std::vector<RateRounds::Round>* Rounds;
  };
  const Rate rates[3] = {{30, this->At30}, {100, this->At100}, {1000, this->At1000}};
  for (const Rate& rate : rates)
  {
    const std::string at = " at " + std::to_string(rate.Fps) + " frames/s";
    // Only the upper bound counts here: 54 us against the floor's 50 is a ratio of 1.08 and
    // passes, 60 is 1.2 and does not.
    table->Add(RoundRows::Ratios(
        *rate.Rounds, "latency pose -> peer, median" + at + " (us)",
        [](const StreamRun::Result& r) { return r.LatencyMedianUs; }, 1, "<= 1.1 x floor",
        -INFINITY, 1.1));
    table->Add(RoundRows::Ratios(
        *rate.Rounds, "  p99" + at + " (us)",
        [](const StreamRun::Result& r) { return r.LatencyP99Us; }, 1, "", -INFINITY, INFINITY));
    table->Add(RoundRows::IdleEntries(
        *rate.Rounds, "  idle-state entries/s on the CPUs used" + at + ", min / median / max"));
  }
}

std::string PeriodPart::RoundList() const
{
  std::string text;
  const std::pair<int, const std::vector<RateRounds::Round>*> rates[3] = {
      {30, this->At30}, {100, this->At100}, {1000, this->At1000}};
  for (const auto& rate : rates)
  {
    text += RoundRows::List(*rate.second,
                            "Rounds at " + std::to_string(rate.first) + " frames/s",
                            "floor's median latency (us)", "median latency",
                            [](const StreamRun::Result& r) { return r.LatencyMedianUs; });
  }
  return text;
}
