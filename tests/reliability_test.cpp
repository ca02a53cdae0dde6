// End-to-end reliability of the program: hostile and vanishing peers, bad
// command lines, and a restart on the same port. Every case asserts what the
// program must do while it is attacked: frames keep coming, memory and
// descriptors stay flat, it reacts with exactly the lines that belong to the
// fault, and the run then stops normally with status 0.
//
// Each case is a test of its own (the runner runs them side by side) on the
// tests' build of the program, whose run the test ends once its checks are
// done: the same stop sequence as at the end of the fixed run time, which
// full_run_test checks on the shipped program. Every wait is for an event
// (a line, a message, a count) with a deadline.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CheckedReader.h"
#include "Eventually.h"
#include "FrameReading.h"
#include "Loopback.h"
#include "OutputScanner.h"
#include "PrintedMatrices.h"
#include "ProgramProcess.h"
#include "TestPeer.h"
#include "WireBytes.h"

namespace
{
// Generous: a sanitizer build on two busy cores is five to ten times slower.
const double EVENT_SECONDS = 60.0;
// The run's own end only bounds a case that hangs: each case ends the run
// itself once its checks are done.
const int RUN_CAP_MS = 150000;
// From the end of the run's wait to the exit: the stop takes well under a
// second; a stop that hangs waits minutes (a connect) or days (a pause).
const double EXIT_SECONDS = 30.0;
// Frames per second of most cases (an interval of 50 ms).
const std::string RATE = "20";
// Frames, or messages, that must still come once an attack has begun.
const int MORE = 40;
// At interval 0: frames made while the sender takes no trigger, for the
// sender to count as held up by a peer that does not read.
const int HELD_UP_FRAMES = 20000;

// Twelve values that print exactly with six significant digits.
const wire::Values VALUES_A = {1, 0.5f, -0.25f, 2, 4, -8, 16, 32, 64, 10.5f, -20.25f, 30.125f};
const wire::Values VALUES_B = {-1, 2, -3, 4, -5, 6, -7, 8, -9, 100, 200, 300};
const wire::Values VALUES_C = {0.125f, 0, 0, 0, 0.125f, 0, 0, 0, 0.125f, -1.5f, -2.5f, -3.5f};

// The four value lines that SetMatrix prints for these values, joined by "|".
std::string Describe(const wire::Values& values)
{
  std::string text;
  for (size_t row = 0; row < 4; ++row)
  {
    char line[96];
    std::snprintf(line, sizeof(line), "%s    %g, %g, %g", row ? "|" : "", values[row * 3],
                  values[row * 3 + 1], values[row * 3 + 2]);
    text += line;
  }
  return text;
}

wire::Bytes Transform(const wire::Values& values)
{
  return wire::Message(1, "TRANSFORM", "Peer", wire::MatrixBody(values));
}

// The program as a child, with its standard error followed line by line and
// the lines that the cases look for counted.
class Subject
{
public:
  // releaseRead: standard error grows fast (busy retries, interval 0), and
  // what was read is given back to the disk.
  explicit Subject(bool releaseRead = false)
      : Err(Program.OutputPath(ProgramProcess::ERR), releaseRead),
        Out(Program.OutputPath(ProgramProcess::OUT)),
        Port(0)
  {
    this->Frames = this->Err.Watch("AcquisitionTrackingSimulator::Process(): frame in buffer #");
    this->Waiting = this->Err.Watch("TransferOpenIGTLink: Waiting for client @ port #");
    this->FailedListen = this->Err.Watch("TransferOpenIGTLink: Failed to listen on port #");
    this->Accepted = this->Err.Watch("TransferOpenIGTLink: connected.", true);
    this->Connected = this->Err.Watch("TransferOpenIGTLink::Process(): Client Connected.", true);
    this->Lost = this->Err.Watch("Error : Connection Lost!", true);
    this->Irregular = this->Err.Watch("Irregluar size.", true);
    this->BodyCut = this->Err.Watch("Error : receiving header data!", true);
    this->Unsupported = this->Err.Watch("Unsupported OpenIGTLink version.", true);
    this->SetMatrix = this->Err.Watch("AcquisitionTrackingSimulator::SetMatrix() called.", true);
    this->Triggered = this->Err.Watch("TransferOpenIGTLink::Process(): Triggered.", true);
    this->Sent = this->Err.Watch("PackSize:  106", true);
    this->Connecting = this->Err.Watch("TransferOpenIGTLink: Connecting to server...", true);
    this->ConnectFailed = this->Err.Watch("r: -1", true);
    this->ConnectOk = this->Err.Watch("r: 0", true);
    this->PoseEdges = this->Out.Watch("=============", true);
  }

  bool Start(const std::vector<std::string>& args, int runTimeMs = RUN_CAP_MS)
  {
    ProgramProcess::ShortRun run;
    run.RunTimeMs = runTimeMs;
    run.KeepStdout = this->KeepStdout;
    return this->Program.StartShortRun(args, run);
  }
  // Server mode at this rate on a port that is free now.
  bool StartServer(const std::string& rate)
  {
    this->Port = Loopback::FreePort();
    return this->Start({rate, "s", std::to_string(this->Port)});
  }

  int Count(int id)
  {
    this->Err.Update();
    return this->Err.Count(id);
  }
  int Poses()
  {
    this->Out.Update();
    return this->Out.Count(this->PoseEdges) / 2;
  }
  // Waits until standard error holds `count` lines of the text `id`.
  bool WaitFor(int id, int count) { return this->Err.WaitFor(id, count, EVENT_SECONDS); }
  // Waits until the simulator has made `more` frames after the ones so far.
  bool WaitForMoreFrames(int more)
  {
    return this->WaitFor(this->Frames, this->Count(this->Frames) + more);
  }

  struct Sample
  {
    int Frames;
    long Rss;
    int Fds;
  };
  Sample Take()
  {
    Sample s;
    s.Frames = this->Count(this->Frames);
    s.Rss = this->Program.ResidentKilobytes();
    s.Fds = this->Program.OpenDescriptors();
    return s;
  }

  // The end of standard error, for a failure message.
  std::string Tail()
  {
    std::string text = this->Program.Output(ProgramProcess::ERR);
    return text.size() <= 3000 ? text : "..." + text.substr(text.size() - 3000);
  }

  ProgramProcess Program;
  OutputScanner Err;
  OutputScanner Out;
  int Port;
  bool KeepStdout = true;
  int Frames, Waiting, FailedListen, Accepted, Connected, Lost, Irregular, BodyCut, Unsupported,
      SetMatrix, Triggered, Sent, Connecting, ConnectFailed, ConnectOk, PoseEdges;
};

// Memory and descriptors did not grow from one sample to a later one.
void ExpectFlat(const Subject::Sample& a, const Subject::Sample& b)
{
  EXPECT_GT(a.Rss, 0);
  EXPECT_LE(b.Rss, a.Rss + ProgramProcess::FLAT_RSS_MARGIN_KB)
      << "resident memory went from " << a.Rss << " kB to " << b.Rss << " kB";
  if (ProgramProcess::CountsDescriptors())
  {
    EXPECT_GT(a.Fds, 0);
    EXPECT_LE(b.Fds, a.Fds) << "open descriptors went from " << a.Fds << " to " << b.Fds;
  }
}

void ExpectNoReport(Subject& s)
{
  s.Err.Update();
  EXPECT_EQ("", s.Err.Report()) << "a sanitizer report on standard error";
}

// Ends the run as its run time would, and checks that the program stops at
// once with status 0 and has reported nothing.
void EndNormally(Subject& s)
{
  ASSERT_TRUE(s.Program.Running()) << "the program ended before its run did:\n" << s.Tail();
  ASSERT_TRUE(s.Program.EndRun());
  int status = -1;
  ASSERT_TRUE(s.Program.WaitForExit(EXIT_SECONDS, &status)) << "the stop hangs:\n" << s.Tail();
  EXPECT_EQ(0, status);
  ExpectNoReport(s);
}

// The check that calls between() after each frame, for ReadFrames.
FrameCheck Calling(const std::function<void()>& between)
{
  if (!between)
  {
    return nullptr;
  }
  return [between](const TestPeer::Message&) {
    between();
    return std::string();
  };
}

std::string Join(const std::vector<std::string>& items)
{
  std::string text;
  for (size_t i = 0; i < items.size(); ++i)
  {
    text += (i ? " / " : "") + items[i];
  }
  return "[" + text + "]";
}

// --- Server mode with a peer connected ------------------------------------------

class ServedTest : public ::testing::Test
{
protected:
  void StartServed(const std::string& rate = RATE)
  {
    ASSERT_TRUE(this->S.StartServer(rate));
    ASSERT_TRUE(this->S.WaitFor(this->S.Waiting, 1)) << this->S.Tail();
    ASSERT_EQ(0, this->S.Count(this->S.FailedListen)) << "the free port was taken";
    ASSERT_TRUE(this->Peer.Connect(this->S.Port, EVENT_SECONDS));
    ASSERT_TRUE(this->S.WaitFor(this->S.Connected, 1)) << this->S.Tail();
  }

  void ExpectMatrices(const std::vector<std::string>& expected)
  {
    std::vector<std::string> printed = PrintedMatrices(this->S.Program.Output(ProgramProcess::ERR));
    EXPECT_EQ(expected, printed) << "SetMatrix printed " << Join(printed) << ", expected "
                                 << Join(expected);
  }

  bool Send(const std::vector<unsigned char>& bytes)
  {
    bool sent = this->Peer.SendBytes(bytes.data(), bytes.size());
    EXPECT_TRUE(sent) << "the peer's send failed";
    return sent;
  }

  Subject S;
  TestPeer Peer;
};

// A peer that sends hostile bytes while it goes on reading the stream: the
// stream goes on, the program reacts as the case says, and the connection
// stays. Each case is what the peer sends, what it sends after each later
// frame, and what the program must have made of it.
class HostilePeers;
struct HostileCase
{
  const char* Name;
  void (*Hostile)(HostilePeers& t);
  void (*Between)(HostilePeers& t);    // null: nothing
  int Unsupported;                     // "Unsupported OpenIGTLink version." lines; -1: not counted
  std::vector<wire::Values> Matrices;  // what SetMatrix must print, in order
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
  *os << c.Name;
}

class HostilePeers : public ServedTest, public ::testing::WithParamInterface<HostileCase>
{
public:
  static void GarbageInsteadOfAHeader(HostilePeers& t)
  {
    // A stray HTTP client: its first 58 bytes read as a header of version
    // "GE" with an enormous body size, which swallows all that follows.
    std::string text =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: probe/1.0\r\nAccept: */*\r\n\r\n";
    std::vector<unsigned char> bytes(text.begin(), text.end());
    for (int i = 0; i < 4096; ++i)
    {
      bytes.push_back(static_cast<unsigned char>((i * 167 + 13) & 0xff));
    }
    t.Send(wire::Concat(bytes, Transform(VALUES_A)));
    ASSERT_TRUE(t.S.WaitFor(t.S.Unsupported, 1)) << "no version line";
  }

  static void HugeBodyOfAnotherType(HostilePeers& t)
  {
    // A finite huge body is consumed whole: the TRANSFORM after it is read.
    const uint64_t size = 32u << 20;
    t.Send(wire::Header(1, "IMAGE", "Peer", size, 0));
    const std::vector<unsigned char> piece(1 << 16, 0x5a);
    for (uint64_t sent = 0; sent < size && t.Send(piece); sent += piece.size())
    {}
    t.Send(Transform(VALUES_A));
    ASSERT_TRUE(t.S.WaitFor(t.S.SetMatrix, 1)) << "the TRANSFORM after the body was lost";
    // Then a body without end, sent on for the rest of the case: a
    // TRANSFORM inside it is part of the body, not a message.
    t.Send(wire::Header(1, "IMAGE", "Peer", 1ULL << 62, 0));
    t.Send(Transform(VALUES_B));
  }
  static void MoreOfTheEndlessBody(HostilePeers& t)
  {
    static const std::vector<unsigned char> chunk(1 << 14, 0xa5);
    t.Send(chunk);
  }

  static void HeadersOfVersion2(HostilePeers& t)
  {
    // What a current client sends on connecting: a STATUS of version 2 whose
    // body starts with an extended header, then its TRANSFORM: extended
    // header, matrix, metadata.
    t.Send(wire::Message(2, "STATUS", "", wire::Version2StatusBody()));
    t.Send(wire::Message(2, "TRANSFORM", "Peer", wire::Version2TransformBody(VALUES_B)));
    // Bodies with no room for a matrix after their extended header, and an
    // extended header shorter than its own fields: consumed, nothing handed on.
    wire::Bytes shortBody = wire::Cut(wire::ExtendedHeader(0, 0), 10);
    t.Send(wire::Message(2, "TRANSFORM", "Peer", shortBody));
    std::vector<unsigned char> hugeExtended(60, 0);
    hugeExtended[0] = 0xff;
    hugeExtended[1] = 0xff;
    t.Send(wire::Message(2, "TRANSFORM", "Peer", hugeExtended));
    std::vector<unsigned char> tinyExtended(100, 0x7f);
    tinyExtended[0] = 0;
    tinyExtended[1] = 4;
    t.Send(wire::Message(2, "TRANSFORM", "Peer", tinyExtended));
    // The stream is still in step: a version-1 TRANSFORM is read.
    t.Send(Transform(VALUES_C));
    ASSERT_TRUE(t.S.WaitFor(t.S.SetMatrix, 2)) << "matrices missing";
  }

  static void TypeNameOfTwelveCharacters(HostilePeers& t)
  {
    // Twelve characters and no NUL: not a TRANSFORM, its body is skipped.
    t.Send(wire::Message(1, "TRANSFORMXYZ", "Peer", wire::MatrixBody(VALUES_A)));
    // "TRANSFORM", a NUL and two more bytes: a TRANSFORM.
    t.Send(wire::Message(1, std::string("TRANSFORM\0XY", 12), "Peer", wire::MatrixBody(VALUES_B)));
    t.Send(Transform(VALUES_C));
    ASSERT_TRUE(t.S.WaitFor(t.S.SetMatrix, 2)) << "matrices missing";
  }

  static void MessageSentOneByteAtATime(HostilePeers& t)
  {
    // One byte per frame read: the frames go on while the message trickles in.
    std::vector<unsigned char> bytes = Transform(VALUES_A);
    for (size_t i = 0; i < bytes.size(); ++i)
    {
      if (i + 1 == bytes.size())
      {
        EXPECT_EQ(0, t.S.Count(t.S.SetMatrix)) << "a matrix before its last byte";
      }
      ASSERT_TRUE(t.Peer.SendBytes(&bytes[i], 1));
      ASSERT_EQ(1, ReadFrames(t.Peer, 1, EVENT_SECONDS));
    }
    ASSERT_TRUE(t.S.WaitFor(t.S.SetMatrix, 1)) << "no matrix";
  }

protected:
  // Connects, reads a few frames, runs hostile(), then reads MORE frames
  // (calling between() after each) and checks what every hostile case
  // shares: frames and messages went on, nothing grew, the connection is
  // the first and still there.
  void Attack(const std::function<void()>& hostile, const std::function<void()>& between = nullptr)
  {
    ASSERT_NO_FATAL_FAILURE(this->StartServed());
    ASSERT_EQ(5, ReadFrames(this->Peer, 5, EVENT_SECONDS));
    Subject::Sample a = this->S.Take();
    ASSERT_NO_FATAL_FAILURE(hostile());
    ASSERT_EQ(MORE, ReadFrames(this->Peer, MORE, EVENT_SECONDS, Calling(between)));
    EXPECT_TRUE(this->S.WaitFor(this->S.Frames, a.Frames + MORE)) << "the frames stopped";
    ExpectFlat(a, this->S.Take());
    EXPECT_EQ(1, this->S.Count(this->S.Connected)) << "a second connection line";
    EXPECT_EQ(0, this->S.Count(this->S.Lost)) << "the connection was lost";
    EXPECT_EQ(0, this->S.Count(this->S.Irregular)) << "a header was cut";
  }
};

TEST_P(HostilePeers, StreamAndConnectionOutlastTheAttack)
{
  const HostileCase& c = GetParam();
  Attack([this, &c]() { c.Hostile(*this); },
         c.Between ? std::function<void()>([this, &c]() { c.Between(*this); }) : nullptr);
  if (c.Unsupported >= 0)
  {
    EXPECT_EQ(c.Unsupported, this->S.Count(this->S.Unsupported));
  }
  std::vector<std::string> expected;
  for (const wire::Values& values : c.Matrices)
  {
    expected.push_back(Describe(values));
  }
  this->ExpectMatrices(expected);
  EndNormally(this->S);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostilePeers,
                         ::testing::Values(HostileCase{"GarbageInsteadOfAHeader",
                                                       &HostilePeers::GarbageInsteadOfAHeader,
                                                       nullptr,
                                                       1,
                                                       {}},
                                           HostileCase{"HugeBodyOfAnotherType",
                                                       &HostilePeers::HugeBodyOfAnotherType,
                                                       &HostilePeers::MoreOfTheEndlessBody,
                                                       0,
                                                       {VALUES_A}},
                                           HostileCase{"HeadersOfVersion2",
                                                       &HostilePeers::HeadersOfVersion2,
                                                       nullptr,
                                                       5,
                                                       {VALUES_B, VALUES_C}},
                                           HostileCase{"TypeNameOfTwelveCharacters",
                                                       &HostilePeers::TypeNameOfTwelveCharacters,
                                                       nullptr,
                                                       0,
                                                       {VALUES_B, VALUES_C}},
                                           HostileCase{"MessageSentOneByteAtATime",
                                                       &HostilePeers::MessageSentOneByteAtATime,
                                                       nullptr,
                                                       -1,
                                                       {VALUES_A}}),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.Name);
                         });

// --- Peers that go away or stop reading ---------------------------------------

class VanishingPeers : public ServedTest
{
protected:
  // After the connection is gone: frames go on, each one reports the lost
  // connection, nothing grows, and no new connection is made.
  void ExpectEveryFrameLost()
  {
    Subject::Sample a = this->S.Take();
    const int lost = this->S.Count(this->S.Lost);
    ASSERT_TRUE(this->S.WaitForMoreFrames(MORE)) << "the frames stopped";
    Subject::Sample b = this->S.Take();
    ExpectFlat(a, b);
    // The line of each frame follows its frame: wait for the last ones.
    EXPECT_TRUE(this->S.WaitFor(this->S.Lost, lost + (b.Frames - a.Frames) - 2))
        << "not one lost line per frame";
    EXPECT_EQ(1, this->S.Count(this->S.Connected)) << "a second connection";
  }
};

TEST_F(VanishingPeers, CloseInTheMiddleOfATransformBody)
{
  ASSERT_NO_FATAL_FAILURE(this->StartServed());
  ASSERT_EQ(5, ReadFrames(this->Peer, 5, EVENT_SECONDS));
  std::vector<unsigned char> message = Transform(VALUES_A);
  ASSERT_TRUE(this->Peer.SendBytes(message.data(), 58 + 20));
  this->Peer.Close();
  ASSERT_TRUE(this->S.WaitFor(this->S.BodyCut, 1)) << "no body line";
  ASSERT_TRUE(this->S.WaitFor(this->S.Lost, 1)) << "no lost line";
  ASSERT_NO_FATAL_FAILURE(this->ExpectEveryFrameLost());
  EXPECT_EQ(1, this->S.Count(this->S.BodyCut));
  EXPECT_EQ(0, this->S.Count(this->S.Irregular)) << "a header line";
  EXPECT_EQ(0, this->S.Count(this->S.SetMatrix)) << "a matrix from half a body";
  EndNormally(this->S);
}

TEST_F(VanishingPeers, ResetOfTheConnection)
{
  ASSERT_NO_FATAL_FAILURE(this->StartServed());
  ASSERT_EQ(20, ReadFrames(this->Peer, 20, EVENT_SECONDS));
  this->Peer.Reset();
  ASSERT_TRUE(this->S.WaitFor(this->S.Lost, 1)) << "no lost line";
  ASSERT_TRUE(this->S.WaitFor(this->S.Irregular, 1)) << "no header line";
  ASSERT_NO_FATAL_FAILURE(this->ExpectEveryFrameLost());
  // The receive worker ends at the reset, once.
  EXPECT_EQ(1, this->S.Count(this->S.Irregular));
  EXPECT_EQ(0, this->S.Count(this->S.BodyCut)) << "a body line";
  EndNormally(this->S);
}

TEST_F(VanishingPeers, ClientThatNeverReads)
{
  // At interval 0 the socket's buffers (a few MB) fill within seconds. The
  // poses are not needed; standard error is large, and what has been read of
  // it goes back to the disk.
  this->S.KeepStdout = false;
  this->S.Err.ReleaseReadBlocks();
  ASSERT_NO_FATAL_FAILURE(this->StartServed("5000"));
  this->Peer.SetReceiveBuffer(4096);
  // Held up: the sending loop takes no trigger while the producer makes
  // many frames (a window that no scheduling delay of a sender that is not
  // blocked can span).
  int triggered = this->S.Count(this->S.Triggered);
  bool heldUp = false;
  for (double deadline = ProgramProcess::Now() + EVENT_SECONDS;
       !heldUp && ProgramProcess::Now() < deadline;)
  {
    ASSERT_TRUE(this->S.WaitForMoreFrames(HELD_UP_FRAMES)) << "the frames stopped";
    const int now = this->S.Count(this->S.Triggered);
    heldUp = now == triggered && now > 0;
    triggered = now;
  }
  ASSERT_TRUE(heldUp) << "the send never blocked: " << triggered << " frames sent";
  Subject::Sample a = this->S.Take();
  ASSERT_TRUE(this->S.WaitForMoreFrames(HELD_UP_FRAMES)) << "the producer waits for the network";
  ExpectFlat(a, this->S.Take());
  EXPECT_EQ(triggered, this->S.Count(this->S.Triggered)) << "the blocked send went on";
  EXPECT_EQ(0, this->S.Count(this->S.Lost)) << "the connection was lost";
  // The stop ends the blocked send.
  EndNormally(this->S);
}

TEST_F(VanishingPeers, SecondClientWhileTheFirstIsServed)
{
  ASSERT_NO_FATAL_FAILURE(this->StartServed());
  ASSERT_EQ(20, ReadFrames(this->Peer, 20, EVENT_SECONDS));
  Subject::Sample a = this->S.Take();
  // The listening socket's queue takes two connections that nobody accepts:
  // one that talks and waits, and one that resets.
  TestPeer second;
  ASSERT_TRUE(second.Connect(this->S.Port, EVENT_SECONDS)) << "the second client could not connect";
  EXPECT_TRUE(second.SendTransform(VALUES_A.data()));
  unsigned char byte;
  EXPECT_EQ(-1, second.ReceiveSome(&byte, 1, 1.0)) << "the second client was answered";
  second.Close();
  TestPeer third;
  ASSERT_TRUE(third.Connect(this->S.Port, EVENT_SECONDS)) << "the third client could not connect";
  third.Reset();
  ASSERT_EQ(MORE, ReadFrames(this->Peer, MORE, EVENT_SECONDS))
      << "the first client's stream stopped";
  ExpectFlat(a, this->S.Take());
  EXPECT_EQ(1, this->S.Count(this->S.Accepted)) << "another client was accepted";
  EXPECT_EQ(1, this->S.Count(this->S.Connected)) << "a second connection";
  EXPECT_EQ(0, this->S.Count(this->S.SetMatrix)) << "the second client was read";
  EXPECT_EQ(0, this->S.Count(this->S.Lost)) << "the first connection was lost";
  EXPECT_EQ(0, this->S.Count(this->S.Irregular)) << "the first connection was cut";
  EndNormally(this->S);
}

// --- Client mode: the test is the server ---------------------------------------

class VanishingServers : public ::testing::Test
{
protected:
  // Listens, starts the program as a client of this port, and accepts it.
  void StartConnected()
  {
    this->Port = Loopback::FreePort();
    ASSERT_TRUE(this->Server.Listen(this->Port));
    ASSERT_TRUE(this->S.Start({RATE, "c", "127.0.0.1", std::to_string(this->Port)}));
    ASSERT_TRUE(this->Server.Accept(EVENT_SECONDS)) << "the program did not connect";
    ASSERT_TRUE(this->S.WaitFor(this->S.Connected, 1)) << this->S.Tail();
  }

  int Port = 0;
  Subject S;
  TestPeer Server;
};

TEST_F(VanishingServers, ServerThatAcceptsAndCloses)
{
  ASSERT_NO_FATAL_FAILURE(this->StartConnected());
  this->Server.Close();
  ASSERT_TRUE(this->S.WaitFor(this->S.Irregular, 1)) << "no header line";
  ASSERT_TRUE(this->S.WaitFor(this->S.Lost, 1)) << "no lost line";
  const int attempts = this->S.Count(this->S.Connecting);
  Subject::Sample a = this->S.Take();
  const int lost = this->S.Count(this->S.Lost);
  ASSERT_TRUE(this->S.WaitForMoreFrames(MORE)) << "the frames stopped";
  Subject::Sample b = this->S.Take();
  ExpectFlat(a, b);
  EXPECT_TRUE(this->S.WaitFor(this->S.Lost, lost + (b.Frames - a.Frames) - 2))
      << "not one lost line per frame";
  // No reconnection: nothing is waiting in the listening queue.
  EXPECT_FALSE(this->Server.Accept(0.2)) << "it connected again";
  EXPECT_EQ(attempts, this->S.Count(this->S.Connecting)) << "it tried to connect again";
  EXPECT_EQ(1, this->S.Count(this->S.Irregular));
  EXPECT_EQ(1, this->S.Count(this->S.Connected)) << "a second connection";
  EndNormally(this->S);
}

TEST_F(VanishingServers, ServerThatAcceptsAndNeverAnswers)
{
  ASSERT_NO_FATAL_FAILURE(this->StartConnected());
  Subject::Sample a = this->S.Take();
  const int sent = this->S.Count(this->S.Sent);
  ASSERT_TRUE(this->S.WaitForMoreFrames(MORE)) << "the frames stopped";
  Subject::Sample b = this->S.Take();
  ExpectFlat(a, b);
  EXPECT_TRUE(this->S.WaitFor(this->S.Sent, sent + (b.Frames - a.Frames) - 2))
      << "not every frame was sent";
  EXPECT_EQ(0, this->S.Count(this->S.Lost)) << "the connection was lost";
  EXPECT_EQ(0, this->S.Count(this->S.Irregular)) << "a header line";
  // The server is still connected, silent, when the run ends: the stop ends
  // the receive worker's wait.
  EndNormally(this->S);
}

// --- Bad command lines --------------------------------------------------------------

// The port that the library would have reached by truncating the number to
// 16 bits, where that is a port a client can reach; 0 where there is none.
int Truncated(int port)
{
  int truncated = port & 0xffff;
  return truncated != port && truncated > 0 ? truncated : 0;
}

// The ports on which the process has a listening TCP socket.
std::vector<int> ListeningPorts(pid_t pid)
{
  // The inodes of the process's sockets, then the listening entries of the
  // kernel's tables that carry one of them.
  std::vector<std::string> inodes;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
  for (int fd = 0; fd < 1024; ++fd)
  {
    char target[64];
    ssize_t n = ::readlink((dir + std::to_string(fd)).c_str(), target, sizeof(target) - 1);
    if (n > 0)
    {
      target[n] = '\0';
      if (std::strncmp(target, "socket:[", 8) == 0)
      {
        inodes.push_back(std::string(target + 8, std::strlen(target) - 9));
      }
    }
  }
  std::vector<int> ports;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"})
  {
    std::ifstream table(path);
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line))
    {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      size_t colon = local.rfind(':');
      if (state == "0A" && colon != std::string::npos)
      {
        for (size_t i = 0; i < inodes.size(); ++i)
        {
          if (inodes[i] == inode)
          {
            ports.push_back(std::stoi(local.substr(colon + 1), nullptr, 16));
          }
        }
      }
    }
  }
  return ports;
}

struct PortCase
{
  const char* Text;  // as given on the command line
  int Port;          // as atoi reads it
  const char* Name;
};

void PrintTo(const PortCase& c, std::ostream* os)
{
  *os << "port " << c.Text;
}

const PortCase PORT_CASES[] = {{"0", 0, "Zero"},
                               {"-1", -1, "Minus1"},
                               {"65536", 65536, "Of65536"},
                               {"99999", 99999, "Of99999"},
                               {"abc", 0, "Text"}};

std::string PortCaseName(const ::testing::TestParamInfo<PortCase>& info)
{
  return info.param.Name;
}

class BadServerPort : public ::testing::TestWithParam<PortCase>
{
protected:
  // Had the number been cut to 16 bits, the program would listen on that
  // port, or on one that the system picks for port 0.
  void ExpectNotListening()
  {
    std::vector<int> listening = ListeningPorts(this->S.Program.Pid());
    EXPECT_TRUE(listening.empty()) << "it listens on port " << listening[0];
  }

  Subject S;
};

// Server mode on a port that cannot be listened on: a failure line and a new
// attempt once per second (no busy loop), frames go on, and the normal end.
TEST_P(BadServerPort, IsRetriedOncePerSecondWhileFramesGoOn)
{
  const PortCase& c = GetParam();
  const int line = this->S.Err.Watch(
      "TransferOpenIGTLink: Failed to listen on port #" + std::to_string(c.Port), true);
  ASSERT_TRUE(this->S.Start({"10", "s", c.Text}));
  ASSERT_TRUE(this->S.WaitFor(line, 1)) << "no failure line with #" << c.Port << ":\n"
                                        << this->S.Tail();
  ASSERT_TRUE(this->S.WaitFor(this->S.Waiting, 1));
  Subject::Sample a = this->S.Take();
  const double start = ProgramProcess::Now();
  const double cpu = this->S.Program.CpuSeconds();
  const int failures = this->S.Count(line);
  const int waiting = this->S.Count(this->S.Waiting);
  ExpectNotListening();

  // Three more attempts, each with its waiting line.
  ASSERT_TRUE(this->S.WaitFor(line, failures + 3)) << "the attempts stopped";
  ASSERT_TRUE(this->S.WaitFor(this->S.Waiting, waiting + 3)) << "the waiting lines stopped";
  const double seconds = ProgramProcess::Now() - start;
  const int moreFailures = this->S.Count(line) - failures;
  const int moreWaiting = this->S.Count(this->S.Waiting) - waiting;
  // Once per second: three more lines take two seconds at least, and never
  // more than one line per second of the time that they took.
  EXPECT_GE(seconds, 1.8) << moreFailures << " failure lines";
  EXPECT_LE(moreFailures, seconds + 2) << "in " << seconds << " s";
  EXPECT_LE(moreWaiting, seconds + 2) << "in " << seconds << " s";
  // A busy loop takes a whole core whenever it gets one.
  EXPECT_LT(this->S.Program.CpuSeconds() - cpu, 0.5 * seconds)
      << "CPU seconds in " << seconds << " s";
  ASSERT_TRUE(this->S.WaitForMoreFrames(10)) << "the frames stopped";
  ExpectFlat(a, this->S.Take());
  ExpectNotListening();
  EXPECT_EQ(0, this->S.Count(this->S.Accepted)) << "it accepted a client";
  EndNormally(this->S);
}

INSTANTIATE_TEST_SUITE_P(Ports, BadServerPort, ::testing::ValuesIn(PORT_CASES), PortCaseName);

class BadClientPort : public ::testing::TestWithParam<PortCase>
{
protected:
  // Busy retries write standard error fast: what was read goes back to the disk.
  BadClientPort() { this->S.Err.ReleaseReadBlocks(); }
  Subject S;
};

// Client mode on such a port: every attempt fails at once and the next one
// follows at once, as client mode always retries; no descriptor is kept and
// the run ends normally.
TEST_P(BadClientPort, EveryAttemptFailsAndNoDescriptorIsKept)
{
  const PortCase& c = GetParam();
  const int line = this->S.Err.Watch("port: " + std::to_string(c.Port), true);
  // Had the number been cut to 16 bits, the program would connect here.
  TestPeer probe;
  const bool probing = Truncated(c.Port) && probe.Listen(Truncated(c.Port));
  ASSERT_TRUE(this->S.Start({"10", "c", "127.0.0.1", c.Text}));
  ASSERT_TRUE(this->S.WaitFor(this->S.ConnectFailed, 50)) << "no failed attempts:\n"
                                                          << this->S.Tail();
  Subject::Sample a = this->S.Take();
  // Many more attempts: a descriptor kept by each would show. (At once,
  // thousands take a fraction of a second; the deadline is for a slow machine.)
  ASSERT_TRUE(this->S.WaitFor(this->S.ConnectFailed, this->S.Count(this->S.ConnectFailed) + 5000))
      << "the attempts stopped";
  Subject::Sample b = this->S.Take();
  if (ProgramProcess::CountsDescriptors())
  {
    EXPECT_GT(b.Fds, 0);
    EXPECT_LE(b.Fds, a.Fds) << "open descriptors went from " << a.Fds << " to " << b.Fds;
  }
  EXPECT_GT(this->S.Count(line), 0) << "no port line with " << c.Port;
  EXPECT_TRUE(this->S.WaitForMoreFrames(3)) << "the frames stopped";
  // With a listener on the truncated port, a truncation would connect.
  EXPECT_EQ(0, this->S.Count(this->S.ConnectOk))
      << (probing ? "it connected to the truncated port" : "it connected");
  EXPECT_EQ(0, this->S.Count(this->S.Connected));
  EndNormally(this->S);
}

INSTANTIATE_TEST_SUITE_P(Ports, BadClientPort, ::testing::ValuesIn(PORT_CASES), PortCaseName);

// --- Client mode: a port where an attempt can meet itself -----------------------------

// The system's range of local ports for connects.
bool LocalPortRange(int* low, int* high)
{
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  return static_cast<bool>(range >> *low >> *high) && *low > 0 && *low < *high;
}

// An even port inside that range that nobody has bound now, or -1. Linux
// gives connects the even ports of the range and goes through them one
// after another, so immediate retries to such a port soon pick it as their
// own source port, and TCP's simultaneous open then connects the attempt's
// socket to itself.
int FreeEvenLocalPort(int low, int high)
{
  const int first = low + (low % 2);
  const int evens = (high - first) / 2 + 1;
  unsigned seed =
      static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(ProgramProcess::Now() * 1e6);
  for (int attempt = 0; attempt < 100; ++attempt)
  {
    seed = seed * 1103515245u + 12345u;
    const int port = first + 2 * static_cast<int>((seed >> 8) % static_cast<unsigned>(evens));
    TestPeer probe;
    if (probe.Listen(port))
    {
      return port;
    }
  }
  return -1;
}

// A client aimed at such a port with nobody listening: over as many
// attempts as the range has ports (a sweep through every even one, twice),
// none reports a connection, and every one fails as a refused attempt does.
// A server started on the port afterwards can take it, and the client
// reaches that server.
TEST(SelfConnection, ClientNeverConnectsToItselfAndReachesTheRealServerLater)
{
  int low = 0, high = 0;
  ASSERT_TRUE(LocalPortRange(&low, &high));
  const int port = FreeEvenLocalPort(low, high);
  ASSERT_GT(port, 0) << "no free even port in " << low << "-" << high;
  const int sweep = high - low + 1;

  Subject s(true);
  ASSERT_TRUE(s.Start({RATE, "c", "127.0.0.1", std::to_string(port)}));
  // Until the sweep is done, or an attempt has connected (to itself), which
  // ends the retries.
  const bool swept = Eventually(
      [&]() {
        return s.Count(s.ConnectOk) > 0 || s.Count(s.Connected) > 0 ||
               s.Count(s.ConnectFailed) >= sweep;
      },
      3 * EVENT_SECONDS);
  ASSERT_EQ(0, s.Count(s.ConnectOk))
      << "an attempt to port " << port << " with nobody listening connected, after "
      << s.Count(s.ConnectFailed) << " failed ones:\n"
      << s.Tail();
  ASSERT_EQ(0, s.Count(s.Connected)) << "it reported a connection:\n" << s.Tail();
  ASSERT_TRUE(swept && s.Count(s.ConnectFailed) >= sweep)
      << "only " << s.Count(s.ConnectFailed) << " of " << sweep << " attempts failed in time:\n"
      << s.Tail();

  // The port is free for a real server. (A connect of the program that holds
  // it as its source for a moment makes a listen fail: the next try takes it.)
  TestPeer server;
  ASSERT_TRUE(Eventually([&]() { return server.Listen(port); }, EVENT_SECONDS))
      << "a server cannot listen on port " << port;
  ASSERT_TRUE(server.Accept(EVENT_SECONDS)) << "the client did not reach the server";
  ASSERT_TRUE(s.WaitFor(s.ConnectOk, 1)) << s.Tail();
  ASSERT_TRUE(s.WaitFor(s.Connected, 1)) << s.Tail();
  EXPECT_EQ(5, ReadFrames(server, 5, EVENT_SECONDS));
  EXPECT_EQ(1, s.Count(s.ConnectOk)) << "more than one attempt connected";
  EXPECT_EQ(1, s.Count(s.Connected));
  EndNormally(s);
}

// A rate so small that its interval is clamped to 2147483647 ms: one pose,
// and the end of the run time still ends the pause at once. (What each rate
// text makes of the interval is the simulator's and the command line's unit
// tables; only the end of the run shows here.)
TEST(ClampedRate, OnePoseAndTheRunStillEndsOnTime)
{
  const int runTimeMs = 3000;
  Subject s;
  const double start = ProgramProcess::Now();
  ASSERT_TRUE(s.Start({"1e-30", "s", std::to_string(Loopback::FreePort())}, runTimeMs));
  ASSERT_TRUE(s.Out.WaitFor(s.PoseEdges, 2, EVENT_SECONDS)) << "no first pose";
  int status = -1;
  ASSERT_TRUE(s.Program.WaitForExit(runTimeMs / 1000.0 + EXIT_SECONDS, &status))
      << "the pause outlasts the run";
  EXPECT_GE(ProgramProcess::Now() - start, runTimeMs / 1000.0) << "it ended before its run time";
  EXPECT_EQ(0, status);
  EXPECT_EQ(1, s.Poses());
  ExpectNoReport(s);
}

// --- A restart on the same port -------------------------------------------------------

// True when a connection whose local port is `port` is in TIME_WAIT.
bool LingersInTimeWait(int port)
{
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line))
  {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    size_t colon = local.find(':');
    if (colon != std::string::npos && state == "06" &&
        std::stoi(local.substr(colon + 1), nullptr, 16) == port)
    {
      return true;
    }
  }
  return false;
}

}  // namespace

TEST(Restart, SamePortListensAtOnceAfterAServedRun)
{
  const int port = Loopback::FreePort();
  Subject first;
  ASSERT_TRUE(first.Start({RATE, "s", std::to_string(port)}, 3000));
  TestPeer peer;
  ASSERT_TRUE(peer.Connect(port, EVENT_SECONDS));
  // Read to the end: the program's stop closes the connection first, so its
  // side of the connection lingers in TIME_WAIT once the peer closes too.
  int read = 0;
  TestPeer::Message m;
  while (read < 100000 && peer.ReadMessage(&m, EVENT_SECONDS))
  {
    const char* fault = CheckedReader::Fault(m.Bytes.data(), m.Bytes.size());
    EXPECT_EQ(nullptr, fault) << "message " << read << ": " << fault;
    ++read;
  }
  EXPECT_GT(read, 0);
  peer.Close();
  int status = -1;
  ASSERT_TRUE(first.Program.WaitForExit(EVENT_SECONDS, &status));
  EXPECT_EQ(0, status);
  ExpectNoReport(first);
  ASSERT_TRUE(LingersInTimeWait(port)) << "the first run left no connection in TIME_WAIT";

  Subject second;
  ASSERT_TRUE(second.Start({RATE, "s", std::to_string(port)}));
  ASSERT_TRUE(second.WaitFor(second.Waiting, 1));
  EXPECT_EQ(0, second.Count(second.FailedListen)) << "the port was not listened on at once";
  TestPeer again;
  ASSERT_TRUE(again.Connect(port, EVENT_SECONDS));
  EXPECT_TRUE(second.WaitFor(second.Connected, 1));
  EXPECT_EQ(1, ReadFrames(again, 1, EVENT_SECONDS));
  EndNormally(second);
}
