/*
 * Keeps one exit per state, its longest; a number replaces NaN, and NaN never replaces a number.
 */
#include "BenchContext.h"

#include <cmath>

void BenchContext::NoteExit(const std::string& state, double ms)
{
  for (Exit& exit : this->Exits)
  {
    if (exit.State == state)
    {
      if (std::isnan(exit.Ms) || ms > exit.Ms)
      {
        exit.Ms = ms;
      }
      return;
    }
  }
  this->Exits.push_back({state, ms});
}
