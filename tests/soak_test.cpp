// Soak: the program at interval 0 (a rate above 1000) with a peer that reads
// fast, then stops reading until the sending loop is held up behind it, then
// reads fast again until the sender has caught up. The run is sized by what
// it must reach, not by a fixed time: once the sender has caught up, the
// test ends the run (the normal stop) and reads the socket to its end.
// Counted on both sides: every trigger that the sending loop took is sent
// once and arrives as a valid message; the producer goes on while the sender
// is held up; memory and descriptors stay flat from the first seconds to the
// last.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CheckedReader.h"
#include "Loopback.h"
#include "OutputScanner.h"
#include "ProgramProcess.h"
#include "TestPeer.h"

namespace
{
// Generous: a sanitizer build on two busy cores is five to ten times slower,
// and the sender's buffer grows to about 4 MB (some 40 000 messages) before
// a send blocks, whatever the peer's window.
const double EVENT_SECONDS = 120.0;
// Only bounds a run that hangs: the test ends the run once it has caught up.
const int RUN_CAP_MS = 240000;
const double EXIT_SECONDS = 30.0;
// Messages read fast before the first samples.
const int WARM_UP_MESSAGES = 2000;
// Frames made while the sender takes no trigger, for the sender to count as
// held up (a window that no scheduling delay of a sender that is not blocked
// can span).
const int HELD_UP_FRAMES = 20000;

#if defined(__SANITIZE_ADDRESS__)
#define POSESTREAM_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POSESTREAM_SOAK_ASAN 1
#endif
#endif

// Resident memory means the same under every AddressSanitizer runtime once
// the program runs without the fake stacks of stack-use-after-return
// detection, which the runtimes of gcc 13 and later turn on by default (gcc
// 12's and clang 14's do not): each thread's fake frames rotate through a
// region of their own whose pages become resident one after the other, some
// 3 MB over this run, bounded but no memory of the program's. The quarantine
// keeps freed blocks, but the frame loop frees none. Every other test keeps
// the detection.
void ProgramWithoutFakeStacks()
{
#ifdef POSESTREAM_SOAK_ASAN
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string all = options ? options : "";
  all += (all.empty() ? "" : ":") + std::string("detect_stack_use_after_return=0");
  ::setenv("ASAN_OPTIONS", all.c_str(), 1);
#endif
}

}  // namespace

TEST(Soak, HeldUpBehindAStalledPeerThenCaughtUpEverySendArrives)
{
  const int port = Loopback::FreePort();
  ProgramProcess program;
  ProgramProcess::ShortRun run;
  run.RunTimeMs = RUN_CAP_MS;
  // The poses are not needed here, and at interval 0 they are many; at a
  // lower priority the run leaves the tests beside it their share.
  run.KeepStdout = false;
  run.Niceness = 10;
  ProgramWithoutFakeStacks();
  ASSERT_TRUE(program.StartShortRun({"5000", "s", std::to_string(port)}, run));

  OutputScanner err(program.OutputPath(ProgramProcess::ERR), true);
  const int frames = err.Watch("AcquisitionTrackingSimulator::Process(): frame in buffer #");
  const int pulls = err.Watch("int Thread::PullTrigger(void* ptr): Signal", true);
  const int triggered = err.Watch("TransferOpenIGTLink::Process(): Triggered.", true);
  const int packed = err.Watch("PackSize:  ");
  const int sent = err.Watch("PackSize:  106", true);
  const int connected = err.Watch("TransferOpenIGTLink::Process(): Client Connected.", true);
  const int lost = err.Watch("Error : Connection Lost!", true);

  TestPeer peer;
  ASSERT_TRUE(peer.Connect(port, EVENT_SECONDS));
  ASSERT_TRUE(err.WaitFor(connected, 1, EVENT_SECONDS));

  CheckedReader stream;
  std::vector<unsigned char> buffer(1 << 16);
  bool closed = false;
  // Reads all that comes until done() or the deadline, following standard
  // error every half second on the way (its blocks go back to the disk).
  auto readUntil = [&](const std::function<bool()>& done) {
    const double deadline = ProgramProcess::Now() + EVENT_SECONDS;
    double scanned = ProgramProcess::Now();
    while (!closed && !done() && ProgramProcess::Now() < deadline)
    {
      if (ProgramProcess::Now() - scanned > 0.5)
      {
        err.Update();
        scanned = ProgramProcess::Now();
      }
      int n = peer.ReceiveSome(buffer.data(), buffer.size(), 1.0);
      if (n == 0)
      {
        closed = true;
      }
      else if (n > 0)
      {
        stream.Feed(buffer.data(), static_cast<size_t>(n));
      }
    }
    return done();
  };

  // Fast reading, then the first samples.
  ASSERT_TRUE(readUntil([&]() {
    return stream.Valid() >= static_cast<uint64_t>(WARM_UP_MESSAGES);
  })) << stream.Valid()
      << " messages received";
  const long rssFirst = program.ResidentKilobytes();
  const int fdsFirst = program.OpenDescriptors();

  // No reading until the sending loop is held up: it takes no trigger while
  // the producer goes on making frames.
  err.Update();
  int taken = err.Count(triggered);
  bool heldUp = false;
  for (double deadline = ProgramProcess::Now() + EVENT_SECONDS;
       !heldUp && ProgramProcess::Now() < deadline;)
  {
    ASSERT_TRUE(err.WaitFor(frames, err.Count(frames) + HELD_UP_FRAMES, EVENT_SECONDS))
        << "the frames stopped while the peer did not read";
    heldUp = err.Count(triggered) == taken;
    taken = err.Count(triggered);
  }
  ASSERT_TRUE(heldUp) << "the stalled peer never held up the sending loop";
  // The producer is not held up with it.
  ASSERT_TRUE(err.WaitFor(frames, err.Count(frames) + HELD_UP_FRAMES, EVENT_SECONDS))
      << "the producer waits for the sender";
  EXPECT_EQ(taken, err.Count(triggered)) << "the held-up sender took a trigger";

  // Fast again: the sender takes triggers again, then the peer catches up
  // with everything sent by then.
  ASSERT_TRUE(readUntil([&]() { return err.Count(triggered) > taken; }))
      << "the sender never went on";
  err.Update();
  const int sentBefore = err.Count(sent);
  ASSERT_TRUE(readUntil([&]() { return stream.Valid() >= static_cast<uint64_t>(sentBefore); }))
      << stream.Valid() << " received of " << sentBefore << " sent";
  const long rssLast = program.ResidentKilobytes();
  const int fdsLast = program.OpenDescriptors();
  EXPECT_GT(rssFirst, 0);
  EXPECT_LE(rssLast, rssFirst + ProgramProcess::FLAT_RSS_MARGIN_KB);
  if (ProgramProcess::CountsDescriptors())
  {
    EXPECT_GT(fdsFirst, 0);
    EXPECT_LE(fdsLast, fdsFirst);
  }

  // The end of the run: the stop closes the connection, read to its end.
  ASSERT_TRUE(program.EndRun());
  readUntil([]() { return false; });
  EXPECT_TRUE(closed) << "the connection did not end at the stop";
  int status = -1;
  ASSERT_TRUE(program.WaitForExit(EXIT_SECONDS, &status)) << "the stop hangs";
  EXPECT_EQ(0, status);

  err.Update();
  EXPECT_EQ("", err.Report());
  EXPECT_EQ(1, err.Count(connected));
  EXPECT_EQ(0, err.Count(lost));
  EXPECT_EQ(0u, stream.Invalid());
  // Every trigger taken gave one send of a whole tracking frame; only one
  // cut by the stop itself may be missing, and then only partly arrived.
  EXPECT_GE(err.Count(pulls), err.Count(triggered));
  EXPECT_EQ(err.Count(triggered), err.Count(packed));
  EXPECT_EQ(err.Count(packed), err.Count(sent));
  const long long missing = err.Count(sent) - static_cast<long long>(stream.Valid());
  EXPECT_TRUE(missing == 0 || missing == 1)
      << err.Count(sent) << " sent, " << stream.Valid() << " received";
  EXPECT_TRUE(missing == 1 ? stream.Leftover() < 106 : stream.Leftover() == 0)
      << stream.Leftover() << " bytes left over";
  std::printf(
      "soak: %d frames, %d triggers taken, %llu received, %ld..%ld kB, %d..%d descriptors, "
      "%.0f MB of standard error\n",
      err.Count(frames), err.Count(triggered), static_cast<unsigned long long>(stream.Valid()),
      rssFirst, rssLast, fdsFirst, fdsLast, static_cast<double>(err.Bytes()) / 1e6);
}
