// Soak: the program's run sequence at interval 0 (a rate above 1000) for a
// bounded run with a peer that reads fast, then stops reading until the
// sending loop is held up, then reads slowly, then fast again.
// Counted on both sides: every trigger that the sending loop took is sent
// once and arrives as a valid message; the producer keeps its rate while the
// peer is slow; memory and descriptors stay flat from the first seconds to
// the last. The run is the program's own sequence in a forked copy of the
// test, so that it stops normally at a chosen time and the peer can then
// read the socket to its end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BriefRun.h"
#include "OutputScanner.h"
#include "ProgramProcess.h"
#include "TestPeer.h"
#include "igtlMessageHeader.h"
#include "igtlTransformMessage.h"
#include "igtl_header.h"

namespace
{
// Long enough for a slow machine to fill the connection's buffers: the
// sender's buffer grows to about 4 MB (some 40 000 messages) before a send
// blocks, whatever the peer's window.
const int RUN_MS = 80000;
// Latest end after the run time.
const double END_MARGIN_SECONDS = 3.5;
// The sending loop counts as held up by the slow peer once it is this many
// frames behind the producer.
const int BEHIND = 2000;
// Slow reading: this many bytes every 100 ms, some 190 messages a second.
const size_t SLOW_READ_BYTES = 2048;

// Splits the received bytes into messages and checks each as the library
// parses it: a version-1 TRANSFORM for "Tracker" whose CRC matches its body.
class StreamCheck
{
public:
  StreamCheck() : Valid(0), Invalid(0)
  {
    this->Header = igtl::MessageHeader::New();
    this->Transform = igtl::TransformMessage::New();
  }

  void Feed(const unsigned char* data, size_t length)
  {
    this->Pending.insert(this->Pending.end(), data, data + length);
    size_t used = 0;
    while (this->Pending.size() - used >= IGTL_HEADER_SIZE)
    {
      const unsigned char* message = this->Pending.data() + used;
      igtl_header raw;
      std::memcpy(&raw, message, IGTL_HEADER_SIZE);
      igtl_header_convert_byte_order(&raw);
      if (raw.body_size > 1024)
      {
        // Out of step: count the rest as one invalid message.
        ++this->Invalid;
        used = this->Pending.size();
        break;
      }
      size_t total = IGTL_HEADER_SIZE + static_cast<size_t>(raw.body_size);
      if (this->Pending.size() - used < total)
      {
        break;
      }
      if (this->Check(raw, message))
      {
        ++this->Valid;
      }
      else
      {
        ++this->Invalid;
      }
      used += total;
    }
    this->Pending.erase(this->Pending.begin(), this->Pending.begin() + static_cast<long>(used));
  }

  size_t Leftover() const { return this->Pending.size(); }

  int Valid;
  int Invalid;

private:
  bool Check(const igtl_header& raw, const unsigned char* message)
  {
    if (raw.version != 1 || raw.body_size != 48 || std::strncmp(raw.name, "TRANSFORM", 12) != 0 ||
        std::strncmp(raw.device_name, "Tracker", 20) != 0)
    {
      return false;
    }
    this->Header->InitPack();
    std::memcpy(this->Header->GetPackPointer(), message, IGTL_HEADER_SIZE);
    this->Header->Unpack();
    this->Transform->SetMessageHeader(this->Header);
    this->Transform->AllocatePack();
    std::memcpy(this->Transform->GetPackBodyPointer(), message + IGTL_HEADER_SIZE, 48);
    return (this->Transform->Unpack(1) & igtl::MessageHeader::UNPACK_BODY) != 0;
  }

  igtl::MessageHeader::Pointer Header;
  igtl::TransformMessage::Pointer Transform;
  std::vector<unsigned char> Pending;
};

// The run sequence at a lower priority: at interval 0 it takes every core
// that it can get, and the tests that run beside it must keep their rates.
int NicedRun(void* run)
{
  errno = 0;
  if (::nice(10) == -1 && errno != 0)
  {
    std::perror("nice");
  }
  return BriefRun::Body(run);
}
}  // namespace

TEST(Soak, EveryTakenTriggerIsSentOnceAndNothingGrows)
{
  int port = ProgramProcess::FreePort();
  BriefRun run = {{"5000", "s", std::to_string(port)}, RUN_MS};
  ProgramProcess program;
  // The poses are not needed here, and at interval 0 they are many.
  double start = ProgramProcess::Now();
  ASSERT_TRUE(program.StartFunction(&NicedRun, &run, false, true));
  double end = start + RUN_MS / 1000.0;

  OutputScanner err(program.OutputPath(ProgramProcess::ERR), true);
  const int frames = err.Watch("AcquisitionTrackingSimulator::Process(): frame in buffer #");
  const int pulls = err.Watch("int Thread::PullTrigger(void* ptr): Signal", true);
  const int triggered = err.Watch("TransferOpenIGTLink::Process(): Triggered.", true);
  const int packed = err.Watch("PackSize:  ");
  const int sent = err.Watch("PackSize:  106", true);
  const int connected = err.Watch("TransferOpenIGTLink::Process(): Client Connected.", true);
  const int lost = err.Watch("Error : Connection Lost!", true);

  TestPeer peer;
  ASSERT_TRUE(peer.Connect(port, 10.0));
  ASSERT_TRUE(err.WaitFor(connected, 1, 10.0));

  StreamCheck stream;
  std::vector<unsigned char> buffer(1 << 16);
  bool closed = false;
  // Reads for `seconds`, all that comes or (slow) a little every 100 ms,
  // and follows standard error every half second on the way.
  auto read = [&](double seconds, bool slow) {
    double until = ProgramProcess::Now() + seconds;
    double scanned = ProgramProcess::Now();
    while (!closed && ProgramProcess::Now() < until)
    {
      if (ProgramProcess::Now() - scanned > 0.5)
      {
        err.Update();
        scanned = ProgramProcess::Now();
      }
      int n = peer.ReceiveSome(buffer.data(), slow ? SLOW_READ_BYTES : buffer.size(), 1.0);
      if (n == 0)
      {
        closed = true;
      }
      else if (n > 0)
      {
        stream.Feed(buffer.data(), static_cast<size_t>(n));
      }
      if (slow)
      {
        ::usleep(100000);
      }
    }
  };

  // Fast reading: the first samples, and the producer's rate.
  read(1.0, false);
  err.Update();
  long rssFirst = program.ResidentKilobytes();
  int fdsFirst = program.OpenDescriptors();
  double fastStart = ProgramProcess::Now();
  int fastFrames = err.Count(frames);
  read(2.0, false);
  err.Update();
  double fastRate = (err.Count(frames) - fastFrames) / (ProgramProcess::Now() - fastStart);

  // No reading until the socket's buffers are full and the sending loop has
  // fallen behind, then slow reading for 3 s: the producer keeps its rate.
  int behindFrom = err.Count(frames) - err.Count(triggered);
  double fillStart = ProgramProcess::Now();
  while (ProgramProcess::Now() < end - 10.0 &&
         err.Count(frames) - err.Count(triggered) - behindFrom < BEHIND)
  {
    ::usleep(200000);
    err.Update();
  }
  ASSERT_GE(err.Count(frames) - err.Count(triggered) - behindFrom, BEHIND)
      << "the stalled peer never held up the sending loop (frames per second with a fast peer: "
      << fastRate << ")";
  double slowStart = ProgramProcess::Now();
  double fillSeconds = slowStart - fillStart;
  int slowFrames = err.Count(frames);
  read(3.0, true);
  err.Update();
  double slowRate = (err.Count(frames) - slowFrames) / (ProgramProcess::Now() - slowStart);
  EXPECT_GE(slowRate, 0.5 * fastRate) << "frames per second with a fast peer: " << fastRate;

  // Fast again until shortly before the stop: the last samples.
  read(end - 2.0 - ProgramProcess::Now(), false);
  long rssLast = program.ResidentKilobytes();
  int fdsLast = program.OpenDescriptors();
  EXPECT_GT(rssFirst, 0);
  EXPECT_LE(rssLast, rssFirst + ProgramProcess::FLAT_RSS_MARGIN_KB);
  EXPECT_GT(fdsFirst, 0);
  EXPECT_LE(fdsLast, fdsFirst);

  // The stop closes the connection: read to its end.
  read(END_MARGIN_SECONDS + 10.0, false);
  EXPECT_TRUE(closed) << "the connection did not end at the stop";
  int status = -1;
  ASSERT_TRUE(program.WaitForExit(end + END_MARGIN_SECONDS - ProgramProcess::Now(), &status))
      << "the run did not end on time";
  EXPECT_EQ(0, status);

  err.Update();
  EXPECT_EQ("", err.Report());
  EXPECT_EQ(1, err.Count(connected));
  EXPECT_EQ(0, err.Count(lost));
  EXPECT_EQ(0, stream.Invalid);
  // Every trigger taken gave one send of a whole tracking frame; only one
  // cut by the stop itself may be missing, and then only partly arrived.
  EXPECT_GE(err.Count(pulls), err.Count(triggered));
  EXPECT_EQ(err.Count(triggered), err.Count(packed));
  EXPECT_EQ(err.Count(packed), err.Count(sent));
  int missing = err.Count(sent) - stream.Valid;
  EXPECT_TRUE(missing == 0 || missing == 1)
      << err.Count(sent) << " sent, " << stream.Valid << " received";
  EXPECT_TRUE(missing == 1 ? stream.Leftover() < 106 : stream.Leftover() == 0)
      << stream.Leftover() << " bytes left over";
  std::printf(
      "soak: %d frames, %d triggers taken, %d received, %.0f frames/s fast, %.0f slow, "
      "held up after %.1f s, %ld..%ld kB, %d..%d descriptors, %.0f MB of standard error\n",
      err.Count(frames), err.Count(triggered), stream.Valid, fastRate, slowRate, fillSeconds,
      rssFirst, rssLast, fdsFirst, fdsLast, err.Bytes() / 1e6);
}
