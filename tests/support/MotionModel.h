// MotionModel: an independent copy of the simulated tracker's motion (a tool
// on a circle of radius 50 that turns as it goes), computed the same way in
// the same precision: tests check the program's poses against it, the bare
// loop of the benchmark does the same arithmetic, and a peer can tell which
// frame of a run a received pose is.
// Threads: an object is used by one thread at a time.
#ifndef POSESTREAM_TESTS_SUPPORT_MOTIONMODEL_H_
#define POSESTREAM_TESTS_SUPPORT_MOTIONMODEL_H_

#include <cstddef>
#include <vector>

#include "igtlMath.h"

class MotionModel
{
public:
  MotionModel();

  // The next pose of the run, as the simulator computes its frame n.
  void NextPose(igtl::Matrix4x4& matrix);

  // The positions (x, y) of frames 0 to count - 1 of a run, for matching.
  static void Positions(size_t count, std::vector<float>* x, std::vector<float>* y);

private:
  float PositionAngle;
  float OrientationAngle;
};

#endif  // POSESTREAM_TESTS_SUPPORT_MOTIONMODEL_H_
