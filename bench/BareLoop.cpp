/*
 * Streams simulated poses to one TCP peer with two threads. The producer computes, prints and
 * packs each pose into the single Message, then queues a slot number in Ring; the consumer accepts
 * the peer, waits on the ring, copies the packed bytes and sends them. FrameLock covers the
 * message, QueueLock the ring and the waiting flag, and neither is taken while the other is held.
 * RunUntil fixes the order of the end: stop, wake, shut down, join, close.
 */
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

#include "Loopback.h"
#include "MonotonicClock.h"
#include "PoseOracle.h"

namespace
{
// Each line goes to its standard C stream (the one under std::cout and
// std::cerr) with one fwrite; standard output is flushed after each line, as
// std::endl does (standard error is unbuffered).
void WriteLine(FILE* stream, const char* text, int length)
{
  std::fwrite(text, 1, static_cast<size_t>(length), stream);
  if (stream == stdout)
  {
    std::fflush(stdout);
  }
}

void WriteText(FILE* stream, const char* text)
{
  WriteLine(stream, text, static_cast<int>(std::strlen(text)));
}

}  // namespace

BareLoop::BareLoop(RunLog* log, int intervalMs, int listener, PoseOutput pose)
    : Log(log),
      IntervalMs(intervalMs),
      Listener(listener),
      Pose(pose),
      Peer(-1),
      Connected(false),
      Stop(false),
      ReadIndex(0),
      WriteIndex(0),
      ConsumerWaiting(false)
{
  this->Message = igtl::TransformMessage::New();
  this->Message->SetDeviceName("Tracker");
}

int BareLoop::Run(RunLog* log, int runTimeMs, float framesPerSecond, int port, PoseOutput pose)
{
  // Taken before the listener is opened, so setup counts against the run time.
  uint64_t endNs = MonotonicClock::NowNanoseconds() +
                   static_cast<uint64_t>(runTimeMs) * MonotonicClock::NANOSECONDS_PER_MILLISECOND;
  int listener = Loopback::Listen(port);
  if (listener < 0)
  {
    std::fprintf(stderr, "bare loop: cannot listen on port %d\n", port);
    return 2;
  }
  // The program's interval: 1000 / rate in double precision, truncated.
  int intervalMs = static_cast<int>(1000.0 / static_cast<double>(framesPerSecond));
  {
    // The inner scope destroys the loop, whose threads RunUntil has joined by then, before the
    // listener they poll is closed.
    BareLoop loop(log, intervalMs, listener, pose);
    loop.RunUntil(endNs);
  }
  ::close(listener);
  return 0;
}

void BareLoop::RunUntil(uint64_t endNs)
{
  std::thread producer(&BareLoop::Produce, this);
  std::thread consumer(&BareLoop::Consume, this, endNs);
  // The min keeps the unsigned subtraction from wrapping when the end has already passed; the wait
  // is then 0.
  this->Log->WaitForRunEnd(static_cast<int>(
      (endNs - std::min(endNs, MonotonicClock::NowNanoseconds())) /
      MonotonicClock::NANOSECONDS_PER_MILLISECOND));
  {
    // Stop is set under QueueLock so that it cannot fall between the consumer's test and its wait,
    // where the notification would be lost.
    std::lock_guard<std::mutex> lock(this->QueueLock);
    this->Stop = true;
  }
  this->QueueReady.notify_one();
  // Shutting the socket down releases a consumer blocked in send, which would otherwise hold up
  // the join.
  int peer = this->Peer.load();
  if (peer >= 0)
  {
    ::shutdown(peer, SHUT_RDWR);
  }
  producer.join();
  consumer.join();
  // Read again because the consumer may have accepted a peer after the first look. Closing waits
  // for the joins, so the descriptor number cannot be reused while the consumer still sends on it.
  peer = this->Peer.load();
  if (peer >= 0)
  {
    ::close(peer);
  }
}

void BareLoop::PrintPose(igtl::Matrix4x4& matrix)
{
  if (this->Pose == POSE_PRINT_MATRIX)
  {
    igtl::PrintMatrix(matrix);
    return;
  }
  char line[160];
  WriteText(stdout, "=============\n");
  for (int row = 0; row < 4; ++row)
  {
    // %g gives six significant digits, as a stream does by default: 0.57735026f prints as 0.57735.
    int n = std::snprintf(line, sizeof(line), "%g, %g, %g, %g\n", matrix[row][0], matrix[row][1],
                          matrix[row][2], matrix[row][3]);
    WriteLine(stdout, line, n);
  }
  WriteText(stdout, "=============\n");
}

void BareLoop::Produce()
{
  float positionAngle = 0.0f, orientationAngle = 0.0f;
  igtl::Matrix4x4 matrix;
  char line[160];
  int frameId = -1;
  while (!this->Stop.load(std::memory_order_relaxed))
  {
    // The pose uses the angles before they advance, so the first one is at 0 and 0.
    PoseOracle::PoseAt(positionAngle, orientationAngle, matrix);
    positionAngle = PoseOracle::NextAngle(positionAngle, PoseOracle::POSITION_STEP);
    orientationAngle = PoseOracle::NextAngle(orientationAngle, PoseOracle::ORIENTATION_STEP);
    this->Log->NotePose();
    this->PrintPose(matrix);

    {
      std::lock_guard<std::mutex> lock(this->FrameLock);
      this->Message->SetMatrix(matrix);
      this->Message->SetDeviceName("Tracker");  // 3.0 then packs again.
      this->Message->Pack();
    }

    WriteText(stderr, "GetCircularFrameBufferSize() = 3\n");
    // Prints the slot of the previous frame, before the advance: -1 at first, then 0, 1, 2, 0. The
    // line after the advance shows the new slot.
    int n = std::snprintf(line, sizeof(line), "CircularFrameId = %d\n", frameId);
    WriteLine(stderr, line, n);
    frameId = (frameId + 1) % FRAME_SLOTS;
    n = std::snprintf(line, sizeof(line),
                      "AcquisitionTrackingSimulator::Process(): frame in buffer #%d\n", frameId);
    WriteLine(stderr, line, n);

    if (this->Connected.load(std::memory_order_acquire))
    {
      WriteText(stderr, "int Thread::PullTrigger(void* ptr): Signal\n");
      bool wake = false;
      {
        std::lock_guard<std::mutex> lock(this->QueueLock);
        // One ring slot stays empty so that equal indexes can only mean an empty ring. With four
        // slots, ReadIndex 0 and WriteIndex 3 give next 0: the ring is full and this frame is
        // dropped.
        int next = (this->WriteIndex + 1) % RING_SLOTS;
        if (next != this->ReadIndex)
        {
          this->Ring[this->WriteIndex] = frameId;
          this->WriteIndex = next;
        }
        // Read under the lock, but the notification follows after its release, so the woken
        // consumer does not run straight into a held mutex. A consumer that is not waiting needs
        // no wake, since it tests the indexes before it sleeps.
        wake = this->ConsumerWaiting;
      }
      if (wake)
      {
        this->QueueReady.notify_one();
      }
    }

    if (this->IntervalMs > 0)
    {
      // 1500 ms becomes 1 s and 500000000 ns. Stop is not looked at during the pause, so the join
      // in RunUntil can last for the rest of it.
      timespec pause = {this->IntervalMs / 1000, (this->IntervalMs % 1000) * 1000000L};
      ::nanosleep(&pause, nullptr);
    }
  }
}

void BareLoop::Consume(uint64_t endNs)
{
  // Takes the peer first: frames made before it are not handed over.
  while (this->Peer < 0 && !this->Stop.load())
  {
    if (MonotonicClock::NowNanoseconds() >= endNs)
    {
      return;
    }
    pollfd p = {this->Listener, POLLIN, 0};
    // The 50 ms limit bounds how late Stop or the end of the run is noticed while no peer comes.
    if (::poll(&p, 1, 50) == 1)
    {
      int peer = ::accept(this->Listener, nullptr, nullptr);
      if (peer >= 0)
      {
        // Without this, Nagle's algorithm could hold a small message back until earlier data is
        // acknowledged.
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
  // Pairs with the acquire load in Produce, which queues frames only from here on.
  this->Connected.store(true, std::memory_order_release);

  unsigned char packed[PACKED_SIZE];
  char line[64];
  bool sending = true;
  for (;;)
  {
    WriteText(stderr, "Thread::WaitForTrigger\n");
    std::unique_lock<std::mutex> lock(this->QueueLock);
    if (this->ReadIndex == this->WriteIndex && !this->Stop)
    {
      // The lock is dropped while the line is written, so a slow standard error does not stall the
      // producer. A frame or a stop can arrive in that gap, hence the second test before waiting;
      // the loop also absorbs spurious wakeups.
      lock.unlock();
      WriteText(stderr, "Thread::WaitForTrigger: Wait\n");
      lock.lock();
      this->ConsumerWaiting = true;
      while (this->ReadIndex == this->WriteIndex && !this->Stop)
      {
        this->QueueReady.wait(lock);
      }
      this->ConsumerWaiting = false;
    }
    // Stop goes before queued frames: whatever is still in the ring is not sent.
    if (this->Stop)
    {
      break;
    }
    // Every slot refers to the one message, as in the program.
    this->ReadIndex = (this->ReadIndex + 1) % RING_SLOTS;
    lock.unlock();
    WriteText(stderr, "Thread::WaitForTrigger: trigger pulled.\n");
    WriteText(stderr, "TransferOpenIGTLink::Process(): Triggered.\n");
    int size;
    {
      // Copying under the lock and sending after it keeps a slow peer from blocking the producer.
      // The bytes are those of the latest pose, so two queued entries can send the same pose twice
      // when the consumer lags.
      std::lock_guard<std::mutex> frameLock(this->FrameLock);
      size = this->Message->GetPackSize();
      std::memcpy(packed, this->Message->GetPackPointer(), PACKED_SIZE);
    }
    int n = std::snprintf(line, sizeof(line), "PackSize:  %d\n", size);
    WriteLine(stderr, line, n);
    WriteText(stderr, "BodyMode:  TRANSFORM\n");
    // MSG_NOSIGNAL turns a departed peer into an error return instead of SIGPIPE. After the first
    // failed or short send nothing more is sent, but the loop goes on taking frames and writing
    // their lines until Stop.
    if (sending && ::send(this->Peer, packed, PACKED_SIZE, MSG_NOSIGNAL) != PACKED_SIZE)
    {
      sending = false;
    }
  }
}
