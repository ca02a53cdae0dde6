// TransferBase: the abstract base of transfer threads, the frame consumers.
// It holds the acquisition thread whose frame buffer is sent and whose
// SetMatrix receives the peer's matrices, and declares the connection calls.
// Threads: the controlling thread sets it up; the workers read the link.
#ifndef POSESTREAM_TRANSFER_TRANSFERBASE_H_
#define POSESTREAM_TRANSFER_TRANSFERBASE_H_

#include <atomic>

#include "AcquisitionBase.h"
#include "Thread.h"

class TransferBase : public Thread
{
public:
  // Controlling thread; null allowed; not owned. Returns 1.
  int SetAcquisitionThread(AcquisitionBase* thread)
  {
    this->AcquisitionThread = thread;
    return 1;
  }

  virtual int Init() { return 0; }
  virtual int Connect() { return 0; }
  virtual int Disconnect() { return 0; }

protected:
  TransferBase() : AcquisitionThread(nullptr) {}
  virtual ~TransferBase() {}

  // Atomic: set by the controlling thread, read by the workers.
  std::atomic<AcquisitionBase*> AcquisitionThread;
};

#endif  // POSESTREAM_TRANSFER_TRANSFERBASE_H_
