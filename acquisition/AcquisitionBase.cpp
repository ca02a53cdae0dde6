/*
 * Keeps a ring of message slots with a written flag beside each one. Sizing clears the flags and
 * rewinds the position, the put methods fill a slot and raise its flag, and the read methods hand
 * out either a reference or a copy of the packed bytes. FrameMutex covers slots and flags;
 * CircularFrameId stays outside it because only the producing side moves it.
 */
#include "AcquisitionBase.h"

#include <cstring>

#include "ConsoleLine.h"
#include "MutexLocker.h"

AcquisitionBase::AcquisitionBase() : PostProcessThread(nullptr), CircularFrameId(-1)
{}

AcquisitionBase::~AcquisitionBase()
{
  MutexLocker<Mutex> lock(&this->FrameMutex);
  this->CircularFrameBuffer.clear();
  this->SlotWritten.clear();
}

int AcquisitionBase::SetCircularFrameBufferSize(int size)
{
  if (size <= 0)
  {
    return 0;
  }
  {
    // Both vectors keep the same length, so one bounds check serves both. An unchanged size keeps
    // the old messages but still clears the flags: CopyFrame then refuses slots that
    // GetFrameFromBuffer still returns. The scope ends before GetCircularFrameBufferSize takes the
    // lock again.
    MutexLocker<Mutex> lock(&this->FrameMutex);
    if (static_cast<size_t>(size) != this->CircularFrameBuffer.size())
    {
      this->CircularFrameBuffer.clear();
      this->CircularFrameBuffer.reserve(static_cast<size_t>(size));
      for (int i = 0; i < size; ++i)
      {
        this->CircularFrameBuffer.push_back(Frame(igtl::MessageBase::New()));
      }
    }
    this->SlotWritten.assign(static_cast<size_t>(size), 0);
  }
  this->CircularFrameId = -1;
  return this->GetCircularFrameBufferSize();
}

int AcquisitionBase::GetCircularFrameBufferSize()
{
  MutexLocker<Mutex> lock(&this->FrameMutex);
  int size = static_cast<int>(this->CircularFrameBuffer.size());
  return size;
}

int AcquisitionBase::PutFrameToBuffer(Frame frame)
{
  int size = this->GetCircularFrameBufferSize();
  ConsoleLine::Err() << "GetCircularFrameBufferSize() = " << size << ConsoleLine::END;
  ConsoleLine::Err() << "CircularFrameId = " << this->CircularFrameId << ConsoleLine::END;
  if (size <= 0)
  {
    // No slot to take the frame (the buffer was never sized).
    return -1;
  }
  // From -1 the first frame lands in slot 0; with three slots the next ones go to 1, 2 and then 0
  // again, replacing the oldest.
  int next = (this->CircularFrameId + 1) % size;
  {
    MutexLocker<Mutex> lock(&this->FrameMutex);
    this->CircularFrameBuffer[static_cast<size_t>(next)] = frame;
    this->SlotWritten[static_cast<size_t>(next)] = 1;
  }
  this->CircularFrameId = next;
  return next;
}

// Leaves CircularFrameId alone, so a later put without an index continues from where the last such
// put ended.
int AcquisitionBase::PutFrameToBuffer(int index, Frame frame)
{
  int stored = 0;
  MutexLocker<Mutex> lock(&this->FrameMutex);
  if (index >= 0 && static_cast<size_t>(index) < this->CircularFrameBuffer.size())
  {
    this->CircularFrameBuffer[static_cast<size_t>(index)] = frame;
    this->SlotWritten[static_cast<size_t>(index)] = 1;
    stored = 1;
  }
  return stored;
}

AcquisitionBase::Frame AcquisitionBase::GetFrameFromBuffer(int index)
{
  Frame frame;
  MutexLocker<Mutex> lock(&this->FrameMutex);
  if (index >= 0 && static_cast<size_t>(index) < this->CircularFrameBuffer.size())
  {
    frame = this->CircularFrameBuffer[static_cast<size_t>(index)];
  }
  return frame;
}

int AcquisitionBase::CopyFrame(int index, void* buffer, int size, char* typeName)
{
  int copied = -1;
  MutexLocker<Mutex> lock(&this->FrameMutex);
  if (index >= 0 && static_cast<size_t>(index) < this->CircularFrameBuffer.size() &&
      this->SlotWritten[static_cast<size_t>(index)])
  {
    igtl::MessageBase* message = this->CircularFrameBuffer[static_cast<size_t>(index)].GetPointer();
    int packSize = message ? message->GetPackSize() : 0;
    void* bytes = message ? message->GetPackPointer() : nullptr;
    // A message larger than size is refused whole, with both outputs untouched.
    if (bytes && packSize > 0 && packSize <= size)
    {
      std::memcpy(buffer, bytes, static_cast<size_t>(packSize));
      std::strncpy(typeName, message->GetDeviceType(), 12);
      // strncpy writes no terminator when the type name fills all twelve characters.
      typeName[12] = '\0';
      copied = packSize;
    }
  }
  return copied;
}
