/*
 * Collects rows of text cells and prints them as an aligned Markdown table. Print puts the
 * headings and a rule in front of the stored rows, finds each column's widest cell in a first pass
 * and pads to it in a second. Cells fixes the column order for both passes, so the widths always
 * match the cells.
 */
#include "Table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
const int COLUMNS = 9;

// The cells in their printed order; the last two only with a baseline.
int Cells(const Table::Row& row, bool withBaseline, const std::string* cells[COLUMNS])
{
  // The pointers refer into `row` and hold only while it lives. All nine are set; the returned
  // count tells how many to print.
  cells[0] = &row.Figure;
  cells[1] = &row.Program;
  cells[2] = &row.Floor;
  cells[3] = &row.FloorRatio;
  cells[4] = &row.ByMode;
  cells[5] = &row.Target;
  cells[6] = &row.Met;
  cells[7] = &row.Baseline;
  cells[8] = &row.BaselineRatio;
  return withBaseline ? 9 : 7;
}
}  // namespace

std::string Table::Number(double value, int decimals)
{
  if (std::isnan(value))
  {
    return "n/a";
  }
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

Table::Row Table::Own(const std::string& figure, const std::string& program,
                      const std::string& target, const std::string& met)
{
  Row row;
  // FloorRatio stays empty, which is how FailComparisons knows to leave such a row alone.
  row.Figure = figure;
  row.Program = program;
  row.Target = target;
  row.Met = met;
  return row;
}

std::string Table::Met(bool known, bool met)
{
  return known ? (met ? "yes" : "NO") : "";
}

void Table::FailComparisons(const std::string& why)
{
  for (Row& row : this->Rows)
  {
    // Only rows already added are changed, and a "yes" is overwritten too.
    if (!row.FloorRatio.empty() && !row.Met.empty())
    {
      row.Met = "NO: " + why;
    }
  }
}

void Table::Print() const
{
  Row heading;
  heading.Figure = "figure";
  heading.Program = "program";
  heading.Floor = "floor";
  heading.FloorRatio = "program/floor min / median / max";
  heading.ByMode = "median by mode (rounds)";
  heading.Target = "target";
  heading.Met = "met";
  heading.Baseline = "baseline";
  heading.BaselineRatio = "program/baseline min / median / max";
  std::vector<Row> all(1, heading);
  Row rule;
  // Must stay at index 1, where the second pass draws dashes; its empty cells do not affect the
  // widths.
  all.push_back(rule);
  all.insert(all.end(), this->Rows.begin(), this->Rows.end());

  size_t width[COLUMNS] = {};
  int columns = 0;
  for (const Row& row : all)
  {
    const std::string* cells[COLUMNS];
    columns = Cells(row, this->WithBaseline, cells);
    for (int c = 0; c < columns; ++c)
    {
      width[c] = std::max(width[c], cells[c]->size());
    }
  }
  for (size_t r = 0; r < all.size(); ++r)
  {
    const std::string* cells[COLUMNS];
    Cells(all[r], this->WithBaseline, cells);
    std::string line = "|";
    for (int c = 0; c < columns; ++c)
    {
      // The second line is the rule under the headings.
      const std::string cell = r == 1 ? std::string(width[c], '-') : *cells[c];
      // The padding cannot go below zero, since the widths cover every row. In a column 7 wide,
      // "floor" gets two spaces.
      line += " " + cell + std::string(width[c] - cell.size(), ' ') + " |";
    }
    std::printf("%s\n", line.c_str());
  }
}
