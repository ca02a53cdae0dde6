#include "AcquisitionTrackingSimulator.h"

#include <cmath>
#include <cstdint>

#include "ConsoleLine.h"
#include "ConsoleRecord.h"
#include "MutexLocker.h"
#include "igtlTransformMessage.h"

namespace
{
const char* const DEVICE_NAME = "Tracker";

// The motion state: one pair of angles for the whole program, never reset and
// never wrapped. Touched only by the simulator's worker (there is one
// simulator).
float PositionAngle = 0.0f;
float OrientationAngle = 0.0f;
}  // namespace

AcquisitionTrackingSimulator::AcquisitionTrackingSimulator() : Interval(100)
{}

AcquisitionTrackingSimulator::~AcquisitionTrackingSimulator()
{}

int AcquisitionTrackingSimulator::StartScan()
{
  this->Run();
  return 1;
}

int AcquisitionTrackingSimulator::PauseScan()
{
  this->Sleep();
  return 1;
}

int AcquisitionTrackingSimulator::StopScan()
{
  this->Stop();
  return 1;
}

void AcquisitionTrackingSimulator::SetFrameRate(float framesPerSecond)
{
  if (!(framesPerSecond > 0.0f))
  {
    // Zero, negative or NaN: no interval follows from it.
    return;
  }
  double interval = 1000.0 / static_cast<double>(framesPerSecond);
  if (interval >= 2147483647.0)
  {
    this->Interval = 2147483647;
    return;
  }
  this->Interval = static_cast<int>(interval);
}

int AcquisitionTrackingSimulator::SetMatrix(float* matrix)
{
  ConsoleLine::Err() << "AcquisitionTrackingSimulator::SetMatrix() called." << ConsoleLine::END;
  ConsoleLine::Err() << "matrix = " << ConsoleLine::END;
  for (int row = 0; row < 4; ++row)
  {
    const float* v = matrix + row * 3;
    ConsoleLine::Err() << "    " << v[0] << ", " << v[1] << ", " << v[2] << ConsoleLine::END;
  }
  return 1;
}

void AcquisitionTrackingSimulator::GetRandomTestMatrix(igtl::Matrix4x4& matrix)
{
  float position[3];
  float orientation[4];

  position[0] = static_cast<float>(50.0 * std::cos(static_cast<double>(PositionAngle)));
  position[1] = static_cast<float>(50.0 * std::sin(static_cast<double>(PositionAngle)));
  position[2] = 0.0f;
  PositionAngle = static_cast<float>(static_cast<double>(PositionAngle) + 0.2);

  orientation[0] = 0.0f;
  orientation[1] =
      static_cast<float>(0.6666666666 * std::cos(static_cast<double>(OrientationAngle)));
  orientation[2] = 0.57735026f;
  orientation[3] =
      static_cast<float>(0.6666666666 * std::sin(static_cast<double>(OrientationAngle)));
  OrientationAngle = static_cast<float>(static_cast<double>(OrientationAngle) + 0.1);

  igtl::QuaternionToMatrix(orientation, matrix);
  matrix[0][3] = position[0];
  matrix[1][3] = position[1];
  matrix[2][3] = position[2];
  matrix[3][0] = 0.0f;
  matrix[3][1] = 0.0f;
  matrix[3][2] = 0.0f;

  // The library writes the pose in pieces, flushing each line: inside one
  // record they reach the console writer as one text, and no other line
  // lands inside.
  ConsoleRecord pose;
  igtl::PrintMatrix(matrix);
}

void AcquisitionTrackingSimulator::Process()
{
  igtl::TransformMessage::Pointer frame = igtl::TransformMessage::New();
  this->SetCircularFrameBufferSize(3);
  frame->SetDeviceName(DEVICE_NAME);
  // Frames carry the time stamp 0; the library leaves it unset until told.
  frame->SetTimeStamp(0, 0);
  // Made once per run: the frame loop itself allocates nothing.
  Frame stored(frame.GetPointer());
  igtl::Matrix4x4 matrix;

  while (!this->IsStopRequested())
  {
    this->GetRandomTestMatrix(matrix);

    {
      // Held while the message that the buffer refers to is refilled and
      // repacked, so that CopyFrame never sees half a pose.
      MutexLocker<Mutex> lock(&this->FrameMutex);
      frame->SetMatrix(matrix);
      // Every frame packed anew, into the buffer of the first. 3.0 packs a
      // message once until a setter of the base marks it changed, which
      // SetMatrix does not: setting the (same) name again does.
      frame->SetDeviceName(DEVICE_NAME);
      frame->Pack();
    }

    Thread* consumer = this->PostProcessThread;
    if (consumer)
    {
      int slot = this->PutFrameToBuffer(stored);
      ConsoleLine::Err() << "AcquisitionTrackingSimulator::Process(): frame in buffer #" << slot
                         << ConsoleLine::END;
      // The slot number itself travels as the value; slot 0 is null.
      consumer->PullTrigger(reinterpret_cast<void*>(static_cast<intptr_t>(slot)));
    }
    // On the monotonic clock: a step of the wall clock leaves the period whole.
    this->SleepWatchingStop(this->Interval);
  }
}
