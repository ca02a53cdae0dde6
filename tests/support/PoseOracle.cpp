/*
 * Judges matrices against a motion computed here from its definition: the first frames against a
 * table, single poses against invariants, and pairs of poses by how far their angles moved. The
 * checks that return text give null for a pass and otherwise a string literal for the first
 * failure met, so the order of tests decides which message a caller sees. The pair checks read
 * both angles back from the matrices and compare wrapped differences, so they say nothing about
 * whether either matrix is a valid pose; Fault does that.
 */
#include "PoseOracle.h"

#include <cmath>

// Worked out from the definition: frame n has the position angle 0.2 n and
// the orientation angle 0.1 n; values rounded to six significant digits.
const double PoseOracle::FIRST[PoseOracle::FIRST_POSES][3][4] = {
    {{-1, 0, 0, 50}, {0, 0.142857, 0.989743, 0}, {0, 0.989743, -0.142857, 0}},
    {{-0.988609, -0.0988095, 0.113525, 49.0033},
     {0.0988095, 0.142857, 0.984799, 9.93347},
     {-0.113525, 0.984799, -0.131467, 0}},
    {{-0.954892, -0.196632, 0.222525, 46.0531},
     {0.196632, 0.142857, 0.970014, 19.4709},
     {-0.222525, 0.970014, -0.0977491, 0}},
    {{-0.900192, -0.292489, 0.322653, 41.2668},
     {0.292489, 0.142857, 0.945538, 28.2321},
     {-0.322653, 0.945538, -0.043049, 0}},
};

namespace
{
const double PI = 3.14159265358979323846;

// Exact comparison works because 0 and 1 have exact float forms. A NaN cell compares unequal and
// so fails.
bool BottomRowExact(const igtl::Matrix4x4& pose)
{
  return pose[3][0] == 0.0f && pose[3][1] == 0.0f && pose[3][2] == 0.0f && pose[3][3] == 1.0f;
}

// Equal to six significant digits (a value printed as 0 is below 5e-7).
bool SixDigits(double expected, double actual)
{
  // An expected 0 has no relative size, so the scale falls back to 1 and the tolerance is 5.6e-6.
  // For 49.0033 it is about 2.7e-4.
  double scale = std::fabs(expected) > 1e-6 ? std::fabs(expected) : 1.0;
  return std::fabs(expected - actual) <= 5.5e-6 * scale + 1e-7;
}
}  // namespace

const char* PoseOracle::FirstPoseFault(int n, const igtl::Matrix4x4& pose)
{
  if (n < 0 || n >= FIRST_POSES)
  {
    return "no such first pose";
  }
  for (int row = 0; row < 3; ++row)
  {
    for (int column = 0; column < 4; ++column)
    {
      if (!SixDigits(FIRST[n][row][column], pose[row][column]))
      {
        return column == 3 ? "position differs from the motion's"
                           : "rotation differs from the motion's";
      }
    }
  }
  // The table has no row 3, so that row is checked apart.
  return BottomRowExact(pose) ? nullptr : "bottom row is not 0, 0, 0, 1";
}

double PoseOracle::AngleDifference(double a, double b)
{
  // fmod keeps the sign of a - b and leaves d strictly between -2 pi and 2 pi, so a single
  // correction is enough. For a = -3.1 and b = 3.1, d is -6.2 and becomes about 0.083.
  double d = std::fmod(a - b, 2 * PI);
  // With <= here and > below, -pi itself turns into +pi, which keeps the range half open.
  if (d <= -PI)
  {
    d += 2 * PI;
  }
  else if (d > PI)
  {
    d -= 2 * PI;
  }
  return d;
}

double PoseOracle::PositionAngle(const igtl::Matrix4x4& pose)
{
  // The radius cancels in atan2, so a position off the circle still gives an angle.
  return std::atan2(static_cast<double>(pose[1][3]), static_cast<double>(pose[0][3]));
}

double PoseOracle::OrientationAngle(const igtl::Matrix4x4& pose)
{
  // With the quaternion (0, y, z, w) and z > 0: cell [0][1] is -2zw and cell
  // [1][2] is 2yz, so the angle is atan2(w, y).
  return std::atan2(-static_cast<double>(pose[0][1]), static_cast<double>(pose[1][2]));
}

void PoseOracle::PoseAt(float positionAngle, float orientationAngle, igtl::Matrix4x4& pose)
{
  const double k = 0.6666666666;
  // The components are rounded to float before the double arithmetic goes on; dropping the casts
  // would change the last digits of the cells.
  const double y0 = static_cast<float>(k * std::cos(static_cast<double>(orientationAngle)));
  const double z0 = 0.57735026f;
  const double w0 = static_cast<float>(k * std::sin(static_cast<double>(orientationAngle)));
  // The length does not depend on the angle: its square is 4/9 + 1/3 = 7/9. So z * z is 3/7 and
  // cell [1][1] is 1 - 6/7 = 0.142857 in every pose.
  const double length = std::sqrt(y0 * y0 + z0 * z0 + w0 * w0);
  const double y = y0 / length, z = z0 / length, w = w0 / length;
  const double rotation[3][3] = {{1 - 2 * (y * y + z * z), -2 * z * w, 2 * y * w},
                                 {2 * z * w, 1 - 2 * z * z, 2 * y * z},
                                 {-2 * y * w, 2 * y * z, 1 - 2 * y * y}};
  for (int row = 0; row < 3; ++row)
  {
    for (int column = 0; column < 3; ++column)
    {
      pose[row][column] = static_cast<float>(rotation[row][column]);
    }
  }
  pose[0][3] = static_cast<float>(50.0 * std::cos(static_cast<double>(positionAngle)));
  pose[1][3] = static_cast<float>(50.0 * std::sin(static_cast<double>(positionAngle)));
  pose[2][3] = 0.0f;
  pose[3][0] = pose[3][1] = pose[3][2] = 0.0f;
  pose[3][3] = 1.0f;
}

const char* PoseOracle::Fault(const igtl::Matrix4x4& pose)
{
  // This must come first: a NaN makes every later "greater than tolerance" test false, so it would
  // pass them.
  for (int row = 0; row < 4; ++row)
  {
    for (int column = 0; column < 4; ++column)
    {
      if (!std::isfinite(pose[row][column]))
      {
        return "a cell is not a finite number";
      }
    }
  }
  if (!BottomRowExact(pose))
  {
    return "bottom row is not 0, 0, 0, 1";
  }
  if (pose[2][3] != 0.0f)
  {
    return "position is not in z = 0";
  }
  double radius = std::hypot(static_cast<double>(pose[0][3]), static_cast<double>(pose[1][3]));
  if (std::fabs(radius - 50.0) > 1e-4)
  {
    return "position is not on the circle of radius 50";
  }
  for (int i = 0; i < 3; ++i)
  {
    for (int j = 0; j < 3; ++j)
    {
      // Dot product of columns i and j: 1 for a column with itself, 0 for two different ones.
      double dot = 0;
      for (int r = 0; r < 3; ++r)
      {
        dot += static_cast<double>(pose[r][i]) * static_cast<double>(pose[r][j]);
      }
      if (std::fabs(dot - (i == j ? 1.0 : 0.0)) > 1e-5)
      {
        return "rotation is not orthonormal";
      }
    }
  }
  const double m[3][3] = {{pose[0][0], pose[0][1], pose[0][2]},
                          {pose[1][0], pose[1][1], pose[1][2]},
                          {pose[2][0], pose[2][1], pose[2][2]}};
  // A mirrored matrix is orthonormal too, but its determinant is -1, so the dot products alone
  // cannot tell it from a rotation.
  double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (std::fabs(det - 1.0) > 1e-5)
  {
    return "rotation is not proper (determinant is not +1)";
  }
  if (std::fabs(static_cast<double>(pose[1][1]) - CONSTANT_CELL) > 1e-6)
  {
    return "cell [1][1] is not 0.142857";
  }
  // The rotation is the motion's own for the angle that it shows.
  igtl::Matrix4x4 expected;
  // Position angle 0 is arbitrary, since only the rotation cells are compared below.
  PoseAt(0.0f, static_cast<float>(OrientationAngle(pose)), expected);
  for (int row = 0; row < 3; ++row)
  {
    for (int column = 0; column < 3; ++column)
    {
      if (std::fabs(expected[row][column] - pose[row][column]) > 1e-5f)
      {
        return "rotation is not the motion's for its orientation angle";
      }
    }
  }
  return nullptr;
}

const char* PoseOracle::StepFault(const igtl::Matrix4x4& previous, const igtl::Matrix4x4& current)
{
  const double tolerance = 2e-3;
  double position = AngleDifference(PositionAngle(current), PositionAngle(previous));
  // The difference is signed, so a repeated frame (0) and a step backwards (-0.2) both fail.
  if (std::fabs(position - POSITION_STEP) > tolerance)
  {
    return "position angle did not advance by 0.2 rad";
  }
  double orientation = AngleDifference(OrientationAngle(current), OrientationAngle(previous));
  if (std::fabs(orientation - ORIENTATION_STEP) > tolerance)
  {
    return "orientation angle did not advance by 0.1 rad";
  }
  return nullptr;
}

int PoseOracle::FramesAfter(const igtl::Matrix4x4& previous, const igtl::Matrix4x4& current)
{
  const double tolerance = 1e-2;
  double position = AngleDifference(PositionAngle(current), PositionAngle(previous));
  double orientation = AngleDifference(OrientationAngle(current), OrientationAngle(previous));
  for (int frames = 0; frames < 32; ++frames)
  {
    // The outer differences wrap again because the measured angles are wrapped and the products
    // are not. At 20 frames the position moved 4.0 rad, measured as -2.283; that minus 4.0 is a
    // full turn and wraps to about 0. Both angles must agree on the same count.
    if (std::fabs(AngleDifference(position, frames * POSITION_STEP)) <= tolerance &&
        std::fabs(AngleDifference(orientation, frames * ORIENTATION_STEP)) <= tolerance)
    {
      return frames;
    }
  }
  return -1;
}
