#include "BareLoop.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "AcquisitionTrackingSimulator.h"
#include "Loopback.h"
#include "MonotonicClock.h"
#include "igtlTransformMessage.h"

namespace
{
const int OUT = 1;
const int ERR = 2;
// The program's wait for a client says so once a second.
const uint64_t WAITING_LINE_NS = MonotonicClock::NANOSECONDS_PER_SECOND;

// One plain write of the whole text (a console to /dev/null or to a file
// takes it whole; what it refuses is dropped, as the program's stop does).
void Write(int descriptor, const char* text, size_t length)
{
  ssize_t written = ::write(descriptor, text, length);
  (void)written;
}

void Write(int descriptor, const char* text)
{
  Write(descriptor, text, std::strlen(text));
}

template <typename... Values>
void WriteFormatted(int descriptor, const char* format, Values... values)
{
  char line[128];
  int n = std::snprintf(line, sizeof(line), format, values...);
  if (n > 0)
  {
    Write(descriptor, line, std::min(static_cast<size_t>(n), sizeof(line) - 1));
  }
}

}  // namespace

BareLoop::BareLoop(RunLog* log, int intervalMs, int listener, int port)
    : Log(log),
      IntervalMs(intervalMs),
      Listener(listener),
      Port(port),
      Peer(-1),
      Connected(false),
      Stop(false),
      Packed(),
      Pending(0),
      SenderWaiting(false)
{}

int BareLoop::Run(RunLog* log, int runTimeMs, float framesPerSecond, int port)
{
  uint64_t endNs = MonotonicClock::NowNanoseconds() +
                   static_cast<uint64_t>(runTimeMs) * MonotonicClock::NANOSECONDS_PER_MILLISECOND;
  int listener = Loopback::Listen(port);
  if (listener < 0)
  {
    std::fprintf(stderr, "bare loop: cannot listen on port %d\n", port);
    return 2;
  }
  Write(ERR, "Creating new Tracker...\n");
  // The program's interval: 1000 / rate in double precision, truncated.
  int intervalMs = static_cast<int>(1000.0 / static_cast<double>(framesPerSecond));
  {
    BareLoop loop(log, intervalMs, listener, port);
    loop.RunUntil(endNs);
  }
  ::close(listener);
  return 0;
}

void BareLoop::RunUntil(uint64_t endNs)
{
  std::thread producer(&BareLoop::Produce, this);
  Write(ERR, "Thread::run(): the thread is detached.\n");
  std::thread sender(&BareLoop::Send, this, endNs);
  Write(ERR, "Thread::run(): the thread is detached.\n");
  this->Log->WaitForRunEnd(static_cast<int>(
      (endNs - std::min(endNs, MonotonicClock::NowNanoseconds())) /
      MonotonicClock::NANOSECONDS_PER_MILLISECOND));
  {
    std::lock_guard<std::mutex> lock(this->HandOff);
    this->Stop = true;
  }
  this->FramePending.notify_one();
  int peer = this->Peer.load();
  if (peer >= 0)
  {
    ::shutdown(peer, SHUT_RDWR);
  }
  producer.join();
  Write(ERR, "Thread::stop(): the thread is stopped\n");
  sender.join();
  Write(ERR, "Thread::stop(): the thread is stopped\n");
  peer = this->Peer.load();
  if (peer >= 0)
  {
    ::close(peer);
  }
}

int BareLoop::FormatPose(const igtl::Matrix4x4& matrix, char* text, size_t size)
{
  int n = std::snprintf(text, size, "=============\n");
  for (int row = 0; row < 4 && n > 0 && static_cast<size_t>(n) < size; ++row)
  {
    n += std::snprintf(text + n, size - static_cast<size_t>(n), "%g, %g, %g, %g\n",
                       static_cast<double>(matrix[row][0]), static_cast<double>(matrix[row][1]),
                       static_cast<double>(matrix[row][2]), static_cast<double>(matrix[row][3]));
  }
  if (n > 0 && static_cast<size_t>(n) < size)
  {
    n += std::snprintf(text + n, size - static_cast<size_t>(n), "=============\n");
  }
  return n > 0 && static_cast<size_t>(n) < size ? n : -1;
}

void BareLoop::Produce()
{
  // Made once: the frame loop allocates nothing.
  igtl::TransformMessage::Pointer message = igtl::TransformMessage::New();
  message->SetDeviceName("Tracker");
  message->SetTimeStamp(0, 0);
  AcquisitionTrackingSimulator::Motion motion;
  igtl::Matrix4x4 matrix;
  char pose[POSE_TEXT];
  int slot = -1;
  while (!this->Stop.load(std::memory_order_relaxed))
  {
    AcquisitionTrackingSimulator::NextPose(&motion, matrix);
    this->Log->NotePose();
    int length = FormatPose(matrix, pose, sizeof(pose));
    if (length > 0)
    {
      Write(OUT, pose, static_cast<size_t>(length));
    }
    AcquisitionTrackingSimulator::PackFrame(message.GetPointer(), matrix);

    Write(ERR, "GetCircularFrameBufferSize() = 3\n");
    WriteFormatted(ERR, "CircularFrameId = %d\n", slot);
    slot = (slot + 1) % FRAME_SLOTS;
    WriteFormatted(ERR, "AcquisitionTrackingSimulator::Process(): frame in buffer #%d\n", slot);

    if (this->Connected.load(std::memory_order_acquire))
    {
      Write(ERR, "int Thread::PullTrigger(void* ptr): Signal\n");
      bool wake = false;
      {
        std::lock_guard<std::mutex> lock(this->HandOff);
        if (this->Pending < MOST_PENDING)
        {
          std::memcpy(this->Packed, message->GetPackPointer(), PACKED_SIZE);
          ++this->Pending;
        }
        wake = this->SenderWaiting;
      }
      if (wake)
      {
        this->FramePending.notify_one();
      }
    }

    if (this->IntervalMs > 0)
    {
      timespec pause = {this->IntervalMs / 1000, (this->IntervalMs % 1000) * 1000000L};
      ::nanosleep(&pause, nullptr);
    }
  }
}

void BareLoop::Send(uint64_t endNs)
{
  // Takes the peer first: frames made before it are not handed over.
  Write(ERR, "TransferOpenIGTLink::Process(): alive.\n");
  Write(OUT, "this->Mode =  1\n");
  uint64_t lineDue = 0;
  while (this->Peer < 0 && !this->Stop.load())
  {
    const uint64_t now = MonotonicClock::NowNanoseconds();
    if (now >= endNs)
    {
      return;
    }
    if (now >= lineDue)
    {
      WriteFormatted(ERR, "TransferOpenIGTLink: Waiting for client @ port #%d\n", this->Port);
      lineDue = now + WAITING_LINE_NS;
    }
    pollfd p = {this->Listener, POLLIN, 0};
    if (::poll(&p, 1, 50) == 1)
    {
      int peer = ::accept(this->Listener, nullptr, nullptr);
      if (peer >= 0)
      {
        int on = 1;
        ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        this->Peer.store(peer);
      }
    }
  }
  if (this->Peer < 0)
  {
    return;
  }
  Write(ERR, "TransferOpenIGTLink: connected.\n");
  Write(ERR, "TransferOpenIGTLink::Process(): Client Connected.\n");
  this->Connected.store(true, std::memory_order_release);

  unsigned char packed[PACKED_SIZE];
  for (;;)
  {
    Write(ERR, "Thread::WaitForTrigger\n");
    std::unique_lock<std::mutex> lock(this->HandOff);
    if (this->Pending == 0 && !this->Stop)
    {
      lock.unlock();
      Write(ERR, "Thread::WaitForTrigger: Wait\n");
      lock.lock();
      this->SenderWaiting = true;
      while (this->Pending == 0 && !this->Stop)
      {
        this->FramePending.wait(lock);
      }
      this->SenderWaiting = false;
    }
    if (this->Stop)
    {
      break;
    }
    --this->Pending;
    std::memcpy(packed, this->Packed, PACKED_SIZE);
    lock.unlock();
    Write(ERR, "Thread::WaitForTrigger: trigger pulled.\n");
    Write(ERR, "TransferOpenIGTLink::Process(): Triggered.\n");
    WriteFormatted(ERR, "PackSize:  %d\n", static_cast<int>(PACKED_SIZE));
    Write(ERR, "BodyMode:  TRANSFORM\n");
    if (::send(this->Peer, packed, PACKED_SIZE, MSG_NOSIGNAL) != PACKED_SIZE)
    {
      Write(ERR, "Error : Connection Lost!\n");
    }
  }
}
