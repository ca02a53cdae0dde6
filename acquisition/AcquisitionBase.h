// AcquisitionBase: the base of every frame producer. A worker Thread that owns
// a small circular buffer of frames (OpenIGTLink messages) and triggers one
// consumer, its post-process thread, with the slot of each frame it stores.
// Threads: the controlling thread sets it up; the producer's worker writes the
// buffer and repacks its frames; a consumer reads slots (GetFrameFromBuffer,
// CopyFrame) and its receive worker calls SetMatrix.
#ifndef POSESTREAM_ACQUISITION_ACQUISITIONBASE_H_
#define POSESTREAM_ACQUISITION_ACQUISITIONBASE_H_

#include <atomic>
#include <vector>

#include "Mutex.h"
#include "Thread.h"
#include "ThreadSafety.h"
#include "igtlMessageBase.h"

class AcquisitionBase : public Thread
{
public:
  typedef igtl::SmartPointer<igtl::MessageBase> Frame;

  // Controlling thread; null allowed; not owned.
  void SetPostProcessThread(Thread* thread) { this->PostProcessThread = thread; }

  // Any thread: a new reference to the frame in the slot, or an empty pointer
  // for an index out of range.
  Frame GetFrameFromBuffer(int index);

  // Any thread: copies the packed bytes of the frame in the slot into buffer
  // (at most size bytes) and its type name into typeName (13 bytes, NUL
  // terminated), consistently with the producer's repacking. Returns the
  // number of bytes copied, or -1 for an index out of range, a slot not
  // written since the buffer was sized, or a frame larger than the buffer.
  // A producer stores only messages that it has packed.
  int CopyFrame(int index, void* buffer, int size, char* typeName);

  virtual int Init() { return 0; }
  virtual int StartScan() { return 0; }
  virtual int PauseScan() { return 0; }
  virtual int StopScan() { return 0; }
  // Any thread (the consumer's receive worker): twelve transform values.
  virtual int SetMatrix(float* matrix)
  {
    (void)matrix;
    return 0;
  }

protected:
  AcquisitionBase();
  virtual ~AcquisitionBase();

  void Process() override {}

  // The producer's worker only.
  int SetCircularFrameBufferSize(int size);
  int GetCircularFrameBufferSize();
  int PutFrameToBuffer(Frame frame);
  int PutFrameToBuffer(int index, Frame frame);

  // Atomic: set by the controlling thread, read by the worker for every frame.
  std::atomic<Thread*> PostProcessThread;

  // Guarded by FrameMutex: the slots, and the packed bytes of the messages
  // that they refer to.
  std::vector<Frame> CircularFrameBuffer GUARDED_BY(FrameMutex);
  // Guarded by FrameMutex: 1 for each slot written since the last sizing.
  std::vector<char> SlotWritten GUARDED_BY(FrameMutex);
  // The producer's worker only (and the controlling thread before Run).
  int CircularFrameId;

  // The frame lock: the slots, and the bytes of the messages in them. The
  // producer holds it (a MutexLocker) while it refills and repacks a message
  // that the buffer refers to, so that CopyFrame never sees half a pose.
  Mutex FrameMutex;
};

#endif  // POSESTREAM_ACQUISITION_ACQUISITIONBASE_H_
