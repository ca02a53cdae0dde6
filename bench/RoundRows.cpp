/*
 * Turns the rounds of one rate into table cells by feeding a Spread per subject and formatting its
 * median or its whole range. Ratios are formed inside a round before the median is taken, so a
 * slow spell that covers a whole round weighs on both sides of the division.
 */
#include "RoundRows.h"

#include "Spread.h"

Table::Row RoundRows::Ratios(const std::vector<RateRounds::Round>& rounds, const std::string& name,
                             const Figure& figure, int decimals, const std::string& target,
                             double least, double most)
{
  Spread of[3], toFloor, toOnePiece;
  for (const RateRounds::Round& r : rounds)
  {
    const StreamRun::Result& program = r.Of[StreamRun::PROGRAM];
    for (int who = 0; who < 3; ++who)
    {
      // A failed run adds NaN, which Spread drops, so the median covers successful runs only.
      of[who].Add(r.Of[who].Ok ? figure(r.Of[who]) : NAN);
    }
    if (program.Ok && r.Of[StreamRun::FLOOR].Ok)
    {
      // Program 2, 3, 10 against floor 1, 3, 5 gives ratios 2, 1, 2 and a median of 2, while the
      // medians' own ratio would be 1.
      toFloor.Add(figure(program) / figure(r.Of[StreamRun::FLOOR]));
    }
    if (program.Ok && r.Of[StreamRun::ONE_PIECE].Ok)
    {
      toOnePiece.Add(figure(program) / figure(r.Of[StreamRun::ONE_PIECE]));
    }
  }
  return {name,
          Table::Number(of[0].Median(), decimals),
          Table::Number(of[1].Median(), decimals),
          Table::Number(of[2].Median(), decimals),
          toFloor.Text(2),
          Table::Number(toOnePiece.Median(), 2),
          target,
          target.empty() ? "" : Table::Met(toFloor.Count() > 0,
                                                          toFloor.Median() >= least &&
                                                              toFloor.Median() <= most)};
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
  return {name, of[0].Text(0), of[1].Text(0), of[2].Text(0), "", "", "", ""};
}
