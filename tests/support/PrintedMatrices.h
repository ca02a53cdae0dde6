// PrintedMatrices: the matrices that the simulator printed on standard error
// for SetMatrix calls, as text and as values, for the end-to-end tests.
// Header-only; any thread (nothing is shared).
#ifndef POSESTREAM_TESTS_SUPPORT_PRINTEDMATRICES_H_
#define POSESTREAM_TESTS_SUPPORT_PRINTEDMATRICES_H_

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "WireBytes.h"

// Each matrix printed after a "SetMatrix() called." line, in order: its rows,
// the lines that start with four blanks, joined with '|' (at most four; a
// matrix still being written has fewer).
inline std::vector<std::string> PrintedMatrices(const std::string& errors)
{
  std::istringstream lines(errors);
  std::vector<std::string> matrices;
  std::string line;
  int rows = -1;
  while (std::getline(lines, line))
  {
    if (line == "AcquisitionTrackingSimulator::SetMatrix() called.")
    {
      matrices.push_back("");
      rows = 0;
    }
    else if (rows >= 0 && rows < 4 && line.compare(0, 4, "    ") == 0)
    {
      matrices.back() += (rows ? "|" : "") + line;
      ++rows;
    }
  }
  return matrices;
}

// The values of one printed matrix (its four rows of three numbers, in the
// body's order); false when it is not whole.
inline bool ParsePrintedMatrix(const std::string& text, wire::Values* values)
{
  float* v = values->data();
  return std::sscanf(text.c_str(), " %f, %f, %f| %f, %f, %f| %f, %f, %f| %f, %f, %f", &v[0], &v[1],
                     &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11]) == 12;
}

#endif  // POSESTREAM_TESTS_SUPPORT_PRINTEDMATRICES_H_
