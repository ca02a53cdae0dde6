// The program allocates nothing per frame once it runs: neither the frame
// loop, nor the hand-over, nor the sending loop, nor the receive worker with
// its printout. The process's allocations are counted (CountingAllocator),
// only while the workers stream to a peer after warming up; the test's own
// thread, which plays the peer, is left out of the count, and the console is
// discarded without being stored.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "AcquisitionTrackingSimulator.h"
#include "ConsoleCapture.h"
#include "CountingAllocator.h"
#include "Eventually.h"
#include "Loopback.h"
#include "ProgramProcess.h"
#include "TestPeer.h"
#include "TransferOpenIGTLink.h"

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

// Where the counter test keeps what it allocates: memory that escapes cannot
// be optimised away.
std::vector<int>* volatile Kept = nullptr;

const int WARM_UP_FRAMES = 50;
const int COUNTED_FRAMES = 300;
const float VALUES[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30};

TEST(AllocationTest, TheCounterSeesAllocations)
{
  // Without this, a counter that the build bypassed would pass the test below.
  CountingAllocator::Begin();
  Kept = new std::vector<int>(100);
  uint64_t counted = CountingAllocator::End();
  delete Kept;
  EXPECT_EQ(2u, counted);  // the vector and its storage
  // A thread that is exempt is not counted.
  CountingAllocator::ExemptThisThread(true);
  CountingAllocator::Begin();
  Kept = new std::vector<int>(100);
  counted = CountingAllocator::End();
  CountingAllocator::ExemptThisThread(false);
  delete Kept;
  EXPECT_EQ(0u, counted);
}

TEST(AllocationTest, StreamingAllocatesNothingPerFrameSendingAndReceiving)
{
  CountingAllocator::ExemptThisThread(true);  // this thread is the peer
  int port = Loopback::FreePort();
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
  uint64_t allocations = 0;
  {
    ConsoleCapture quiet(ConsoleCapture::DISCARD);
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
    Eventually([&]() { return !connected || tracker->Received.load() >= echoed; }, 30.0);
    receivedBefore = tracker->Received.load();
    int framesBefore = frames;

    CountingAllocator::Begin();
    while (connected && streamed && frames < framesBefore + COUNTED_FRAMES &&
           ProgramProcess::Now() < deadline)
    {
      streamed = exchange();
    }
    // The window ends once the last matrix sent back has been printed.
    Eventually([&]() { return !connected || tracker->Received.load() >= echoed; }, 30.0);
    allocations = CountingAllocator::End();
    receivedAfter = tracker->Received.load();
    frames -= framesBefore;

    tracker->Stop();
    transfer->Stop();
    transfer->Disconnect();
  }
  delete transfer;
  delete tracker;
  CountingAllocator::ExemptThisThread(false);

  ASSERT_TRUE(connected);
  ASSERT_TRUE(streamed) << "the peer's exchange with the program failed";
  ASSERT_EQ(COUNTED_FRAMES, frames);
  ASSERT_EQ(COUNTED_FRAMES, receivedAfter - receivedBefore);
  EXPECT_EQ(0u, allocations) << "heap allocations while " << frames << " frames were sent and "
                             << COUNTED_FRAMES << " matrices received";
}
}  // namespace
