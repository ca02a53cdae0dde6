/*
 * Collects a figure's known values and derives its minimum, median and maximum on demand. Dropping
 * NaN on entry also protects the sort, whose ordering NaN would break.
 */
#include "Spread.h"

#include <algorithm>
#include <cmath>

#include "Table.h"

void Spread::Add(double value)
{
  if (!std::isnan(value))
  {
    this->Values.push_back(value);
  }
}

double Spread::Min() const
{
  return this->Values.empty() ? NAN : *std::min_element(this->Values.begin(), this->Values.end());
}

double Spread::Max() const
{
  return this->Values.empty() ? NAN : *std::max_element(this->Values.begin(), this->Values.end());
}

double Spread::Median() const
{
  if (this->Values.empty())
  {
    return NAN;
  }
  std::vector<double> sorted = this->Values;
  std::sort(sorted.begin(), sorted.end());
  size_t middle = sorted.size() / 2;
  // The values 1, 2, 4, 10 give (2 + 4) / 2 = 3; an odd count has a middle value of its own.
  return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

std::string Spread::Text(int decimals) const
{
  if (this->Values.empty())
  {
    return "n/a";
  }
  return Table::Number(this->Min(), decimals) + " / " + Table::Number(this->Median(), decimals) +
         " / " + Table::Number(this->Max(), decimals);
}
