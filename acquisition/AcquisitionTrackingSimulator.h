// AcquisitionTrackingSimulator: the simulated tracking device. Its worker
// computes one pose per frame interval (a tool moving on a circle while it
// turns), prints it, packs it into its one TRANSFORM message for "Tracker",
// stores the message in the frame buffer and triggers the consumer.
// Threads: the controlling thread sets it up and runs it; the worker runs
// Process; the consumer's receive worker calls SetMatrix.
#ifndef POSESTREAM_ACQUISITION_ACQUISITIONTRACKINGSIMULATOR_H_
#define POSESTREAM_ACQUISITION_ACQUISITIONTRACKINGSIMULATOR_H_

#include <atomic>

#include "AcquisitionBase.h"
#include "igtlMath.h"
#include "igtlTransformMessage.h"

class AcquisitionTrackingSimulator : public AcquisitionBase
{
public:
  AcquisitionTrackingSimulator();

  int Init() override { return 1; }
  int StartScan() override;
  int PauseScan() override;
  int StopScan() override;
  // Any thread: prints the twelve values; changes no state.
  int SetMatrix(float* matrix) override;

  // Controlling thread. Interval = 1000 / rate ms, truncated. A rate that is
  // not a positive number keeps the previous interval; an interval beyond the
  // 32-bit range is clamped to 2147483647 ms.
  void SetFrameRate(float framesPerSecond);
  int GetInterval() const { return this->Interval; }

  // The motion: a pair of angles that starts at 0 and is never wrapped.
  struct Motion
  {
    float PositionAngle = 0.0f;
    float OrientationAngle = 0.0f;
  };
  // The pose of the motion's angles, which then advance by one frame. The
  // worker computes every frame's pose with it; any thread may call it with a
  // motion of its own (the benchmark's floor does, so that its poses
  // are the program's to the bit).
  static void NextPose(Motion* motion, igtl::Matrix4x4& matrix);
  // The frame's message refilled with the pose and packed anew, as the
  // worker does it for every frame (the floor too, so that its wire bytes
  // are the program's): 3.0 packs a message once until a setter of the base
  // marks it changed, which SetMatrix does not, so the (same) device name is
  // set again before Pack. Any thread, with a message of its own.
  static void PackFrame(igtl::TransformMessage* frame, igtl::Matrix4x4& matrix);

protected:
  ~AcquisitionTrackingSimulator() override;

  void Process() override;
  // The worker only: the next simulated pose, printed on standard output.
  void GetRandomTestMatrix(igtl::Matrix4x4& matrix);

  // Atomic: set by the controlling thread, read by the worker for every frame.
  std::atomic<int> Interval;
};

#endif  // POSESTREAM_ACQUISITION_ACQUISITIONTRACKINGSIMULATOR_H_
