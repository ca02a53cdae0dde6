/*
 * Lays the table out in two passes: the first finds the widest cell of each column over the
 * headings and the rows, the second pads the cells to that width so that the bars line up. The
 * headings and the rule under them are put in front of the rows and go through the same passes.
 * Cells gives both passes a row's fields by column number, as pointers into the row.
 */
#include "Table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
const int COLUMNS = 8;

void Cells(const Table::Row& row, const std::string* cells[COLUMNS])
{
  cells[0] = &row.Figure;
  cells[1] = &row.Program;
  cells[2] = &row.Floor;
  cells[3] = &row.OnePiece;
  cells[4] = &row.FloorRatio;
  cells[5] = &row.OnePieceRatio;
  cells[6] = &row.Target;
  cells[7] = &row.Met;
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

std::string Table::Met(bool known, bool met)
{
  return known ? (met ? "yes" : "NO") : "";
}

void Table::Print() const
{
  const Row heading = {"figure",
                       "program",
                       "PrintMatrix floor",
                       "one-piece loop",
                       "program/floor min / median / max",
                       "program/one-piece median",
                       "target",
                       "met"};
  std::vector<Row> all(1, heading);
  // Left empty, so it adds nothing to the widths; the second pass draws dashes in its place.
  Row rule;
  all.push_back(rule);
  all.insert(all.end(), this->Rows.begin(), this->Rows.end());

  size_t width[COLUMNS] = {};
  for (const Row& row : all)
  {
    const std::string* cells[COLUMNS];
    Cells(row, cells);
    for (int c = 0; c < COLUMNS; ++c)
    {
      width[c] = std::max(width[c], cells[c]->size());
    }
  }
  for (size_t r = 0; r < all.size(); ++r)
  {
    const std::string* cells[COLUMNS];
    Cells(all[r], cells);
    std::string line = "|";
    for (int c = 0; c < COLUMNS; ++c)
    {
      // The second line is the rule under the headings.
      const std::string cell = r == 1 ? std::string(width[c], '-') : *cells[c];
      // The first pass saw this same cell, so the unsigned subtraction cannot wrap: "yes" in a
      // column 6 wide gets 3 spaces.
      line += " " + cell + std::string(width[c] - cell.size(), ' ') + " |";
    }
    std::printf("%s\n", line.c_str());
  }
}
