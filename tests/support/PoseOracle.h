// PoseOracle: what every pose of the simulated tracker must satisfy, written
// from the motion's definition, not from the simulator's code: the first
// poses, the invariants of every pose, and the step from frame to frame.
// Threads: any; nothing is shared.
#ifndef POSESTREAM_TESTS_SUPPORT_POSEORACLE_H_
#define POSESTREAM_TESTS_SUPPORT_POSEORACLE_H_

#include "igtlMath.h"

class PoseOracle
{
public:
  enum { FIRST_POSES = 4 };
  // The first poses of a run, rows 0 to 2 (row 3 is 0, 0, 0, 1).
  static const double FIRST[FIRST_POSES][3][4];

  // The angular steps per frame, in radians.
  static constexpr double POSITION_STEP = 0.2;
  static constexpr double ORIENTATION_STEP = 0.1;
  // Cell [1][1] of every pose.
  static constexpr double CONSTANT_CELL = 0.142857;

  // What is wrong with pose n (below FIRST_POSES) of a run, or null: every
  // cell of rows 0 to 2 to six significant digits, and the bottom row.
  static const char* FirstPoseFault(int n, const igtl::Matrix4x4& pose);
  // What is wrong with any pose of the motion, or null: the position on the
  // circle of radius 50 in z = 0, a proper rotation (orthonormal, det +1),
  // cell [1][1], the bottom row 0, 0, 0, 1, and a rotation that is the
  // motion's own for the orientation angle it shows.
  static const char* Fault(const igtl::Matrix4x4& pose);
  // What is wrong with `current` as the frame right after `previous`, or
  // null: both angles advanced by their steps (to 2e-3 rad, which covers the
  // rounding of float angles that have grown over 100 000 frames).
  static const char* StepFault(const igtl::Matrix4x4& previous, const igtl::Matrix4x4& current);
  // How many frames after `previous` the pose `current` is, from both
  // angles: 0 to 31 (beyond that the angles repeat too closely), or -1.
  static int FramesAfter(const igtl::Matrix4x4& previous, const igtl::Matrix4x4& current);

  // The angles a pose shows, in (-pi, pi].
  static double PositionAngle(const igtl::Matrix4x4& pose);
  static double OrientationAngle(const igtl::Matrix4x4& pose);
  // a - b wrapped into (-pi, pi].
  static double AngleDifference(double a, double b);

  // The motion's pose for the two angles (the benchmark's bare loop makes
  // its poses with it), as the definition gives it: the
  // position 50 (cos, sin, 0) of the position angle, each coordinate stored
  // as a float, and the rotation of the normalised quaternion
  // (0, 0.6666666666 cos, 0.57735026, 0.6666666666 sin) of the orientation
  // angle.
  static void PoseAt(float positionAngle, float orientationAngle, igtl::Matrix4x4& pose);
  // An angle after one more frame: the double-precision sum stored as a float.
  static float NextAngle(float angle, double step)
  {
    return static_cast<float>(static_cast<double>(angle) + step);
  }
};

#endif  // POSESTREAM_TESTS_SUPPORT_POSEORACLE_H_
