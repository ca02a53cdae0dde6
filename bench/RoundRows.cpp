/*
 * Condenses the rounds of a part into table rows and a per-round list. Ratios are taken inside a
 * round first and summarised afterwards, so that a change of the machine between rounds does not
 * set one round's program against another round's floor. SetModes labels the rounds from the
 * floor's figures and has to run before Ratios and List for them to show those modes.
 */
#include "RoundRows.h"

#include <cmath>

#include "Spread.h"

namespace
{
// NaN unless both runs succeeded. A program at 950 against a floor at 1000 gives 0.95.
double Ratio(const RateRounds::Round& r, StreamRun::Subject who, const RoundRows::Figure& figure)
{
  const StreamRun::Result& program = r.Of[StreamRun::PROGRAM];
  const StreamRun::Result& other = r.Of[who];
  return program.Ok && other.Ok ? figure(program) / figure(other) : NAN;
}
}  // namespace

Table::Row RoundRows::Ratios(const std::vector<RateRounds::Round>& rounds, const std::string& name,
                             const Figure& figure, int decimals, const std::string& target,
                             double least, double most)
{
  // The array of is indexed by Subject, and byMode by Mode, where ONE, SLOW and FAST are 0 to 2.
  Spread of[3], toFloor, toBaseline, byMode[3];
  for (const RateRounds::Round& r : rounds)
  {
    for (int who = 0; who < 3; ++who)
    {
      of[who].Add(r.Of[who].Ok ? figure(r.Of[who]) : NAN);
    }
    // The median of these can differ from the ratio of the medians: program 110, 180, 330 against
    // floor 100, 200, 300 gives 1.1, 0.9, 1.1 with median 1.1, yet 180 / 200 is 0.9.
    const double ratio = Ratio(r, StreamRun::FLOOR, figure);
    toFloor.Add(ratio);
    // UNKNOWN is -1 and would index before the array.
    if (r.Mode != ModeSplit::UNKNOWN)
    {
      byMode[r.Mode].Add(ratio);
    }
    toBaseline.Add(Ratio(r, StreamRun::BASELINE, figure));
  }
  std::string modes;
  for (ModeSplit::Mode m : {ModeSplit::ONE, ModeSplit::SLOW, ModeSplit::FAST})
  {
    if (byMode[m].Count() > 0)
    {
      modes += std::string(modes.empty() ? "" : ", ") + ModeSplit::Name(m) + " " +
               Table::Number(byMode[m].Median(), 2) + " (" + std::to_string(byMode[m].Count()) +
               ")";
    }
  }
  Table::Row row;
  row.Figure = name;
  row.Program = Table::Number(of[StreamRun::PROGRAM].Median(), decimals);
  row.Floor = Table::Number(of[StreamRun::FLOOR].Median(), decimals);
  row.FloorRatio = toFloor.Text(2);
  row.ByMode = modes;
  row.Target = target;
  // Without a target the row carries no verdict, and least and most are ignored.
  row.Met = target.empty() ? ""
                           : Table::Met(toFloor.Count() > 0,
                                        toFloor.Median() >= least && toFloor.Median() <= most);
  row.Baseline = Table::Number(of[StreamRun::BASELINE].Median(), decimals);
  row.BaselineRatio = toBaseline.Text(2);
  return row;
}

Table::Row RoundRows::IdleEntries(const std::vector<RateRounds::Round>& rounds,
                                  const std::string& name)
{
  Spread of[3];
  for (const RateRounds::Round& r : rounds)
  {
    for (int who = 0; who < 3; ++who)
    {
      of[who].Add(r.Of[who].IdleEntriesPerSecond);
    }
  }
  Table::Row row;
  row.Figure = name;
  row.Program = of[StreamRun::PROGRAM].Text(0);
  row.Floor = of[StreamRun::FLOOR].Text(0);
  row.Baseline = of[StreamRun::BASELINE].Text(0);
  return row;
}

void RoundRows::SetModes(std::vector<RateRounds::Round>* rounds, const Figure& floorFigure,
                         bool higherIsFast)
{
  std::vector<double> figures;
  for (RateRounds::Round& r : *rounds)
  {
    const StreamRun::Result& floor = r.Of[StreamRun::FLOOR];
    // Only the floor's run decides, so a slow program does not shift a round's mode.
    r.ModeFigure = floor.Ok ? floorFigure(floor) : NAN;
    figures.push_back(r.ModeFigure);
  }
  // Takes all rounds at once, as a mode shows only by comparison between them; the answer keeps
  // their order.
  std::vector<ModeSplit::Mode> modes = ModeSplit::Of(figures, higherIsFast);
  for (size_t i = 0; i < rounds->size(); ++i)
  {
    (*rounds)[i].Mode = modes[i];
  }
}

std::string RoundRows::List(const std::vector<RateRounds::Round>& rounds, const std::string& title,
                            const std::string& modeFigureName, const std::string& ratioName,
                            const Figure& figure)
{
  std::string text = "\n" + title + ":\n\n| round | " + modeFigureName +
                     " | mode | idle-state entries/s, floor's run | program/floor, " +
                     ratioName + " |\n|---|---|---|---|---|\n";
  for (size_t k = 0; k < rounds.size(); ++k)
  {
    const RateRounds::Round& r = rounds[k];
    // Five cells, to match the header above.
    text += "| " + std::to_string(k + 1) + " | " + Table::Number(r.ModeFigure, 1) + " | " +
            ModeSplit::Name(r.Mode) + " | " +
            Table::Number(r.Of[StreamRun::FLOOR].IdleEntriesPerSecond, 0) + " | " +
            Table::Number(Ratio(r, StreamRun::FLOOR, figure), 2) + " |\n";
  }
  return text;
}
