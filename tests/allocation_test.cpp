// The program allocates nothing per frame once it runs: neither the frame
// loop, nor the hand-over, nor the sending loop, nor the receive worker with
// its printout. The global operator new is replaced by a counting one (the
// sanitizers keep their own malloc underneath it), and the count is taken
// only while the workers stream to a peer after warming up. The test's own
// thread, which plays the peer, is left out of the count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <vector>

#include "AcquisitionTrackingSimulator.h"
#include "ProgramProcess.h"
#include "TestPeer.h"
#include "TransferOpenIGTLink.h"

namespace
{
std::atomic<bool> Counting(false);
std::atomic<long> Allocations(0);
thread_local bool NotCounted = false;

void* Allocate(std::size_t size)
{
  if (Counting.load(std::memory_order_relaxed) && !NotCounted)
  {
    Allocations.fetch_add(1, std::memory_order_relaxed);
  }
  return std::malloc(size ? size : 1);
}

void* AllocateOrThrow(std::size_t size)
{
  void* pointer = Allocate(size);
  if (!pointer)
  {
    throw std::bad_alloc();
  }
  return pointer;
}
}  // namespace

void* operator new(std::size_t size)
{
  return AllocateOrThrow(size);
}
void* operator new[](std::size_t size)
{
  return AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
  return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
  return Allocate(size);
}
void operator delete(void* pointer) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer) noexcept
{
  std::free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept
{
  std::free(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept
{
  std::free(pointer);
}

namespace
{
// The simulator, counting the matrices that reach it.
class CountingSimulator : public AcquisitionTrackingSimulator
{
public:
  CountingSimulator() : Received(0) {}
  ~CountingSimulator() override {}
  int SetMatrix(float* matrix) override
  {
    int result = AcquisitionTrackingSimulator::SetMatrix(matrix);
    this->Received.fetch_add(1);
    return result;
  }
  std::atomic<int> Received;
};

class OpenTransfer : public TransferOpenIGTLink
{
public:
  ~OpenTransfer() override {}
};

// Sends standard output and standard error to /dev/null while the workers
// print (tens of thousands of lines), and back before any test output.
class QuietConsole
{
public:
  QuietConsole()
  {
    std::fflush(nullptr);
    this->Out = ::dup(1);
    this->Err = ::dup(2);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close(null);
  }
  ~QuietConsole()
  {
    std::cout.flush();
    std::fflush(nullptr);
    ::dup2(this->Out, 1);
    ::dup2(this->Err, 2);
    ::close(this->Out);
    ::close(this->Err);
  }

private:
  int Out;
  int Err;
};

const int WARM_UP_FRAMES = 50;
const int COUNTED_FRAMES = 300;
const float VALUES[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30};

TEST(AllocationTest, TheCounterSeesAllocations)
{
  // Without this, a counter that the build bypassed would pass the test below.
  Allocations = 0;
  Counting = true;
  std::vector<int>* values = new std::vector<int>(100);
  Counting = false;
  delete values;
  EXPECT_EQ(2, Allocations.load());  // the vector and its storage
}

TEST(AllocationTest, StreamingAllocatesNothingPerFrameSendingAndReceiving)
{
  NotCounted = true;  // this thread is the peer
  int port = ProgramProcess::FreePort();
  ASSERT_GT(port, 0);

  CountingSimulator* tracker = new CountingSimulator();
  OpenTransfer* transfer = new OpenTransfer();
  tracker->SetPostProcessThread(transfer);
  tracker->SetFrameRate(1000.0f);
  transfer->SetServerMode(port);
  transfer->SetAcquisitionThread(tracker);

  int frames = 0;
  int echoed = 0;
  int receivedBefore = 0;
  int receivedAfter = 0;
  bool connected = false;
  bool streamed = true;
  {
    QuietConsole quiet;
    tracker->Run();
    transfer->Run();

    TestPeer peer;
    connected = peer.Connect(port, 10.0);
    double deadline = ProgramProcess::Now() + 30.0;
    TestPeer::Message message;
    // Each frame read is answered with a TRANSFORM, so the receive worker
    // reads and prints a matrix for every frame sent.
    auto exchange = [&]() {
      if (!peer.ReadMessage(&message, 5.0) || !peer.SendTransform(VALUES))
      {
        return false;
      }
      ++frames;
      ++echoed;
      return true;
    };
    while (connected && streamed && frames < WARM_UP_FRAMES && ProgramProcess::Now() < deadline)
    {
      streamed = exchange();
    }
    while (connected && tracker->Received.load() < echoed && ProgramProcess::Now() < deadline)
    {
      ::usleep(1000);
    }
    receivedBefore = tracker->Received.load();
    int framesBefore = frames;

    Allocations = 0;
    Counting = true;
    while (connected && streamed && frames < framesBefore + COUNTED_FRAMES &&
           ProgramProcess::Now() < deadline)
    {
      streamed = exchange();
    }
    // The window ends once the last matrix sent back has been printed.
    while (connected && tracker->Received.load() < echoed && ProgramProcess::Now() < deadline)
    {
      ::usleep(1000);
    }
    Counting = false;
    receivedAfter = tracker->Received.load();
    frames -= framesBefore;

    tracker->Stop();
    transfer->Stop();
    transfer->Disconnect();
  }
  delete transfer;
  delete tracker;

  ASSERT_TRUE(connected);
  ASSERT_TRUE(streamed) << "the peer's exchange with the program failed";
  ASSERT_EQ(COUNTED_FRAMES, frames);
  ASSERT_EQ(COUNTED_FRAMES, receivedAfter - receivedBefore);
  EXPECT_EQ(0, Allocations.load())
      << "heap allocations while " << frames << " frames were sent and " << COUNTED_FRAMES
      << " matrices received";
}
}  // namespace
