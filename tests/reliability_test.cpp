// End-to-end reliability of the built program: hostile and vanishing peers,
// a restart on the same port, and bad command lines. Every case asserts what
// the program must do while it is attacked: it goes on making frames at its
// rate, keeps its memory and descriptors flat, reacts with the lines that
// belong to the fault, and ends on time with status 0.
//
// The program runs for a fixed 100 s. The cases of one test run side by side
// (each program and its peer on a thread of their own), so that a test lasts
// about one run whatever the number of its cases; cases that would only
// fill the disk after their checks (busy retries, interval 0) are ended
// early, all others run to the program's own end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AcquisitionTrackingSimulator.h"
#include "BriefRun.h"
#include "CommandLine.h"
#include "OutputScanner.h"
#include "Program.h"
#include "ProgramProcess.h"
#include "TestPeer.h"

namespace
{
const double RUN_SECONDS = Program::RUN_TIME_MS / 1000.0;
// Latest end after the run time: start-up, stopping both workers, polling.
const double END_MARGIN_SECONDS = 3.5;
// Long cases end their attack here, before the program stops by itself.
const double WINDOW_END_SECONDS = 90.0;
// Frames per second of most cases (an interval of 50 ms).
const int RATE = 20;
// A frame rate that is met when the count grows at least this fraction of
// the nominal rate (generous: sanitizers and a loaded machine slow it).
const double RATE_SHARE = 0.5;

// Twelve values that print exactly with six significant digits.
const float VALUES_A[12] = {1, 0.5f, -0.25f, 2, 4, -8, 16, 32, 64, 10.5f, -20.25f, 30.125f};
const float VALUES_B[12] = {-1, 2, -3, 4, -5, 6, -7, 8, -9, 100, 200, 300};
const float VALUES_C[12] = {0.125f, 0, 0, 0, 0.125f, 0, 0, 0, 0.125f, -1.5f, -2.5f, -3.5f};

// The four value lines that SetMatrix prints for these values, joined by "|".
std::string Describe(const float values[12])
{
  std::string text;
  for (int row = 0; row < 4; ++row)
  {
    char line[96];
    std::snprintf(line, sizeof(line), "%s    %g, %g, %g", row ? "|" : "", values[row * 3],
                  values[row * 3 + 1], values[row * 3 + 2]);
    text += line;
  }
  return text;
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

// What one case found wrong. A case runs on its own thread and writes only
// here; the test's thread reports it, with the case's name, after the join.
class Findings
{
public:
  bool Check(bool ok, const std::string& what)
  {
    if (!ok)
    {
      this->Problems.push_back(what);
    }
    return ok;
  }
  bool Empty() const { return this->Problems.empty(); }
  std::string Text() const
  {
    std::string text;
    for (size_t i = 0; i < this->Problems.size(); ++i)
    {
      text += "\n  - " + this->Problems[i];
    }
    return text;
  }

private:
  std::vector<std::string> Problems;
};

// The built program as a child, with its standard error followed line by
// line and the lines that the cases look for counted.
class Subject
{
public:
  Subject()
      : Err(Program.OutputPath(ProgramProcess::ERR)),
        Out(Program.OutputPath(ProgramProcess::OUT)),
        StartTime(0),
        EndTime(0),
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

  bool Start(const std::vector<std::string>& args)
  {
    this->StartTime = ProgramProcess::Now();
    return this->Program.Start(args);
  }
  // Server mode at this rate on a port that is free now.
  bool StartServer(const std::string& rate)
  {
    this->Port = ProgramProcess::FreePort();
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
  double Elapsed() const { return ProgramProcess::Now() - this->StartTime; }
  // Sleeps until this many seconds after the start (the program's clock is
  // the event: nothing else marks the moment).
  void SleepUntil(double seconds)
  {
    while (this->Elapsed() < seconds)
    {
      ::usleep(50000);
    }
  }

  struct Sample
  {
    double Time;
    int Frames;
    long Rss;
    int Fds;
  };
  Sample Take()
  {
    Sample s;
    s.Time = ProgramProcess::Now();
    s.Frames = this->Count(this->Frames);
    s.Rss = this->Program.ResidentKilobytes();
    s.Fds = this->Program.OpenDescriptors();
    return s;
  }

  // The matrices that SetMatrix printed so far, each as its four lines.
  std::vector<std::string> PrintedMatrices()
  {
    std::istringstream lines(this->Program.Output(ProgramProcess::ERR));
    std::vector<std::string> matrices;
    std::string line;
    int rows = -1;
    while (std::getline(lines, line))
    {
      if (line == "AcquisitionTrackingSimulator::SetMatrix() called.")
      {
        matrices.push_back("");
        rows = 0;
      }
      else if (rows >= 0 && rows < 4 && line.compare(0, 4, "    ") == 0)
      {
        matrices.back() += (rows ? "|" : "") + line;
        ++rows;
      }
    }
    return matrices;
  }

  ProgramProcess Program;
  OutputScanner Err;
  OutputScanner Out;
  double StartTime;
  // When the program was seen to end (monotonic seconds).
  double EndTime;
  int Port;
  int Frames, Waiting, FailedListen, Accepted, Connected, Lost, Irregular, BodyCut, Unsupported,
      SetMatrix, Triggered, Sent, Connecting, ConnectFailed, ConnectOk, PoseEdges;
};

// The producer went on at its rate between two samples.
void ExpectFramesGoOn(Findings& f, const Subject::Sample& a, const Subject::Sample& b,
                      double nominalRate)
{
  double seconds = b.Time - a.Time;
  int frames = b.Frames - a.Frames;
  f.Check(frames >= RATE_SHARE * nominalRate * seconds,
          "only " + std::to_string(frames) + " frames in " + std::to_string(seconds) +
              " s at a nominal rate of " + std::to_string(nominalRate));
}

// Memory and descriptors did not grow between two samples.
void ExpectFlat(Findings& f, const Subject::Sample& a, const Subject::Sample& b)
{
  f.Check(a.Rss > 0 && b.Rss > 0 && b.Rss <= a.Rss + ProgramProcess::FLAT_RSS_MARGIN_KB,
          "resident memory went from " + std::to_string(a.Rss) + " kB to " + std::to_string(b.Rss) +
              " kB");
  f.Check(a.Fds > 0 && b.Fds > 0 && b.Fds <= a.Fds,
          "open descriptors went from " + std::to_string(a.Fds) + " to " + std::to_string(b.Fds));
}

void ExpectNoReport(Findings& f, Subject& s)
{
  s.Err.Update();
  f.Check(s.Err.Report().empty(), "sanitizer report: " + s.Err.Report());
}

// The program ends by itself after its run time, on time, with status 0.
void ExpectEndsOnTime(Findings& f, Subject& s)
{
  int status = -1;
  double wait = s.StartTime + RUN_SECONDS + END_MARGIN_SECONDS + 10.0 - ProgramProcess::Now();
  bool ended = s.Program.WaitForExit(wait, &status);
  s.EndTime = ProgramProcess::Now();
  double elapsed = s.Elapsed();
  if (f.Check(ended, "still running " + std::to_string(elapsed) + " s after its start"))
  {
    f.Check(status == 0, "exit status " + std::to_string(status));
    f.Check(elapsed >= RUN_SECONDS - 0.1 && elapsed <= RUN_SECONDS + END_MARGIN_SECONDS,
            "ended " + std::to_string(elapsed) + " s after its start");
  }
  ExpectNoReport(f, s);
}

// Checks each message of the stream as the library parses it.
bool IsTrackingMessage(const TestPeer::Message& m)
{
  return m.Version == 1 && m.Type == "TRANSFORM" && m.Device == "Tracker" && m.BodySize == 48 &&
         m.CrcOk;
}

// Reads messages until the given time after the program's start; returns
// how many were read, each a valid tracking message.
int ReadUntil(Findings& f, Subject& s, TestPeer& peer, double seconds)
{
  int count = 0;
  while (s.Elapsed() < seconds)
  {
    TestPeer::Message m;
    if (!f.Check(peer.ReadMessage(&m, 5.0),
                 "the stream stopped after " + std::to_string(count) + " messages"))
    {
      break;
    }
    if (!f.Check(IsTrackingMessage(m), "an invalid message: " + m.Type + " " + m.Device))
    {
      break;
    }
    ++count;
  }
  return count;
}

int ReadCount(Findings& f, TestPeer& peer, int count)
{
  int read = 0;
  for (; read < count; ++read)
  {
    TestPeer::Message m;
    if (!f.Check(peer.ReadMessage(&m, 10.0) && IsTrackingMessage(m),
                 "no valid message " + std::to_string(read)))
    {
      break;
    }
  }
  return read;
}

// One case of a test that runs its cases side by side: Start runs on the
// test's thread (every child process is forked from there, one at a time),
// Run on a thread of its own.
class Case
{
public:
  explicit Case(const std::string& name) : Name(name) {}
  virtual ~Case() {}
  virtual void Start() = 0;
  virtual void Run() = 0;

  std::string Name;
  Findings Found;
};

void RunSideBySide(std::vector<std::unique_ptr<Case>>& cases)
{
  for (size_t i = 0; i < cases.size(); ++i)
  {
    cases[i]->Start();
  }
  std::vector<std::thread> threads;
  for (size_t i = 0; i < cases.size(); ++i)
  {
    Case* c = cases[i].get();
    threads.push_back(std::thread([c]() { c->Run(); }));
  }
  for (size_t i = 0; i < threads.size(); ++i)
  {
    threads[i].join();
  }
  for (size_t i = 0; i < cases.size(); ++i)
  {
    EXPECT_TRUE(cases[i]->Found.Empty()) << "case: " << cases[i]->Name << cases[i]->Found.Text();
  }
}

// A server-mode case: the program at RATE with a peer connected to it.
class ServedCase : public Case
{
public:
  explicit ServedCase(const std::string& name, const std::string& rate = std::to_string(RATE))
      : Case(name), Rate(rate)
  {}
  void Start() override
  {
    this->Found.Check(this->S.StartServer(this->Rate), "could not start the program");
  }
  void Run() override
  {
    Findings& f = this->Found;
    if (!f.Check(this->S.Err.WaitFor(this->S.Waiting, 1, 30.0), "no waiting line") ||
        !f.Check(this->S.Count(this->S.FailedListen) == 0, "the free port was taken") ||
        !f.Check(this->Peer.Connect(this->S.Port, 10.0), "could not connect") ||
        !f.Check(this->S.Err.WaitFor(this->S.Connected, 1, 10.0), "no connection line"))
    {
      return;
    }
    this->Attack();
    ExpectEndsOnTime(f, this->S);
  }
  // The case's own part, from the connection to the end of its window.
  virtual void Attack() = 0;

  std::string Rate;
  Subject S;
  TestPeer Peer;
};

// A peer that sends hostile bytes while it goes on reading the stream: the
// stream goes on at its rate, the program reacts as the case says, and the
// connection stays.
class HostileCase : public ServedCase
{
public:
  explicit HostileCase(const std::string& name) : ServedCase(name), Read(0) {}
  void Attack() override
  {
    Findings& f = this->Found;
    if (ReadCount(f, this->Peer, 5) < 5)
    {
      return;
    }
    Subject::Sample a = this->S.Take();
    this->Hostile();
    while (f.Empty() && this->S.Elapsed() < WINDOW_END_SECONDS && this->ReadOne())
    {
      this->BetweenMessages();
    }
    Subject::Sample b = this->S.Take();
    ExpectFramesGoOn(f, a, b, RATE);
    f.Check(this->Read >= RATE_SHARE * RATE * (b.Time - a.Time),
            "the peer read only " + std::to_string(this->Read) + " messages");
    ExpectFlat(f, a, b);
    this->Reaction();
    f.Check(this->S.Count(this->S.Connected) == 1, "a second connection line");
    f.Check(this->S.Count(this->S.Lost) == 0, "the connection was lost");
    f.Check(this->S.Count(this->S.Irregular) == 0, "a header was cut");
  }
  // Sends the hostile bytes (and may read the stream meanwhile).
  virtual void Hostile() = 0;
  // Called after each message that the peer reads in the rest of the window.
  virtual void BetweenMessages() {}
  // Checks the program's lines once the window is over.
  virtual void Reaction() = 0;

  bool ReadOne()
  {
    TestPeer::Message m;
    if (!this->Found.Check(this->Peer.ReadMessage(&m, 5.0),
                           "the stream stopped after " + std::to_string(this->Read) + " messages"))
    {
      return false;
    }
    if (!this->Found.Check(IsTrackingMessage(m), "an invalid message: " + m.Type))
    {
      return false;
    }
    ++this->Read;
    return true;
  }
  bool Send(const std::vector<unsigned char>& bytes)
  {
    return this->Found.Check(this->Peer.SendBytes(bytes.data(), bytes.size()), "send failed");
  }
  void ExpectMatrices(const std::vector<std::string>& expected)
  {
    std::vector<std::string> printed = this->S.PrintedMatrices();
    this->Found.Check(printed == expected,
                      "SetMatrix printed " + Join(printed) + ", expected " + Join(expected));
  }

  int Read;
};

// The twelve values as a TRANSFORM body on the wire (big-endian floats).
std::vector<unsigned char> Body(const float values[12])
{
  std::vector<unsigned char> body;
  for (int i = 0; i < 12; ++i)
  {
    uint32_t word;
    std::memcpy(&word, &values[i], 4);
    for (int shift = 24; shift >= 0; shift -= 8)
    {
      body.push_back(static_cast<unsigned char>(word >> shift));
    }
  }
  return body;
}

std::vector<unsigned char> Transform(int version, const float values[12])
{
  return TestPeer::MakeMessage(version, "TRANSFORM", 9, "Peer", 48, Body(values));
}

class GarbageCase : public HostileCase
{
public:
  GarbageCase() : HostileCase("garbage instead of a header") {}
  void Hostile() override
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
    std::vector<unsigned char> transform = Transform(1, VALUES_A);
    bytes.insert(bytes.end(), transform.begin(), transform.end());
    this->Send(bytes);
    this->Found.Check(this->S.Err.WaitFor(this->S.Unsupported, 1, 10.0), "no version line");
  }
  void Reaction() override
  {
    this->Found.Check(this->S.Count(this->S.Unsupported) == 1, "not one version line");
    this->ExpectMatrices({});
  }
};

class HugeBodyCase : public HostileCase
{
public:
  HugeBodyCase() : HostileCase("a huge body of another type") {}
  void Hostile() override
  {
    // A finite huge body is consumed whole: the TRANSFORM after it is read.
    const uint64_t size = 32u << 20;
    std::vector<unsigned char> none;
    this->Send(TestPeer::MakeMessage(1, "IMAGE", 5, "Peer", size, none));
    std::vector<unsigned char> chunk(1 << 16, 0x5a);
    for (uint64_t sent = 0; sent < size && this->Found.Empty(); sent += chunk.size())
    {
      this->Send(chunk);
    }
    this->Send(Transform(1, VALUES_A));
    this->Found.Check(this->S.Err.WaitFor(this->S.SetMatrix, 1, 30.0),
                      "the TRANSFORM after the body was lost");
    // Then a body without end, sent for the rest of the window: a TRANSFORM
    // inside it is part of the body, not a message.
    this->Send(TestPeer::MakeMessage(1, "IMAGE", 5, "Peer", 1ULL << 62, none));
    this->Send(Transform(1, VALUES_B));
  }
  void BetweenMessages() override
  {
    std::vector<unsigned char> chunk(1 << 14, 0xa5);
    this->Send(chunk);
  }
  void Reaction() override
  {
    this->Found.Check(this->S.Count(this->S.Unsupported) == 0, "a version line");
    this->ExpectMatrices({Describe(VALUES_A)});
  }
};

class Version2Case : public HostileCase
{
public:
  Version2Case() : HostileCase("headers of version 2") {}
  void Hostile() override
  {
    // What a current client sends on connecting: a STATUS of version 2 whose
    // body starts with an extended header of 12 bytes.
    std::vector<unsigned char> status = {0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    status.resize(status.size() + 30, 0);
    status.push_back('O');
    status.push_back('K');
    status.push_back(0);
    this->Send(TestPeer::MakeMessage(2, "STATUS", 6, "", status.size(), status));
    // Its TRANSFORM: extended header, matrix, metadata.
    std::vector<unsigned char> body = TestPeer::MakeVersion2TransformBody(VALUES_B);
    this->Send(TestPeer::MakeMessage(2, "TRANSFORM", 9, "Peer", body.size(), body));
    // Bodies with no room for a matrix after their extended header, and an
    // extended header shorter than its own fields: consumed, nothing handed on.
    std::vector<unsigned char> shortBody(10, 0);
    shortBody[1] = 12;
    this->Send(TestPeer::MakeMessage(2, "TRANSFORM", 9, "Peer", shortBody.size(), shortBody));
    std::vector<unsigned char> hugeExtended(60, 0);
    hugeExtended[0] = 0xff;
    hugeExtended[1] = 0xff;
    this->Send(TestPeer::MakeMessage(2, "TRANSFORM", 9, "Peer", hugeExtended.size(), hugeExtended));
    std::vector<unsigned char> tinyExtended(100, 0x7f);
    tinyExtended[0] = 0;
    tinyExtended[1] = 4;
    this->Send(TestPeer::MakeMessage(2, "TRANSFORM", 9, "Peer", tinyExtended.size(), tinyExtended));
    // The stream is still in step: a version-1 TRANSFORM is read.
    this->Send(Transform(1, VALUES_C));
    this->Found.Check(this->S.Err.WaitFor(this->S.SetMatrix, 2, 10.0), "matrices missing");
  }
  void Reaction() override
  {
    this->Found.Check(this->S.Count(this->S.Unsupported) == 5, "not five version lines");
    this->ExpectMatrices({Describe(VALUES_B), Describe(VALUES_C)});
  }
};

class TypeNameCase : public HostileCase
{
public:
  TypeNameCase() : HostileCase("a type name of twelve characters") {}
  void Hostile() override
  {
    // Twelve characters and no NUL: not a TRANSFORM, its body is skipped.
    this->Send(TestPeer::MakeMessage(1, "TRANSFORMXYZ", 12, "Peer", 48, Body(VALUES_A)));
    // "TRANSFORM", a NUL and two more bytes: a TRANSFORM.
    this->Send(TestPeer::MakeMessage(1, "TRANSFORM\0XY", 12, "Peer", 48, Body(VALUES_B)));
    this->Send(Transform(1, VALUES_C));
    this->Found.Check(this->S.Err.WaitFor(this->S.SetMatrix, 2, 10.0), "matrices missing");
  }
  void Reaction() override
  {
    this->Found.Check(this->S.Count(this->S.Unsupported) == 0, "a version line");
    this->ExpectMatrices({Describe(VALUES_B), Describe(VALUES_C)});
  }
};

class SlowHeaderCase : public HostileCase
{
public:
  SlowHeaderCase() : HostileCase("a message sent one byte at a time") {}
  void Hostile() override
  {
    // One byte per message read, that is one per frame: about 5 s.
    std::vector<unsigned char> bytes = Transform(1, VALUES_A);
    for (size_t i = 0; i < bytes.size() && this->Found.Empty(); ++i)
    {
      if (i + 1 == bytes.size())
      {
        this->Found.Check(this->S.Count(this->S.SetMatrix) == 0, "a matrix before its last byte");
      }
      this->Found.Check(this->Peer.SendBytes(&bytes[i], 1), "send failed");
      this->ReadOne();
    }
    this->Found.Check(this->S.Err.WaitFor(this->S.SetMatrix, 1, 10.0), "no matrix");
  }
  void Reaction() override { this->ExpectMatrices({Describe(VALUES_A)}); }
};

class CutBodyCase : public ServedCase
{
public:
  CutBodyCase() : ServedCase("a TRANSFORM header, then a close in its body") {}
  void Attack() override
  {
    Findings& f = this->Found;
    if (ReadCount(f, this->Peer, 5) < 5)
    {
      return;
    }
    std::vector<unsigned char> message = Transform(1, VALUES_A);
    f.Check(this->Peer.SendBytes(message.data(), 58 + 20), "send failed");
    this->Peer.Close();
    f.Check(this->S.Err.WaitFor(this->S.BodyCut, 1, 10.0), "no body line");
    f.Check(this->S.Err.WaitFor(this->S.Lost, 1, 10.0), "no lost line");
    Subject::Sample a = this->S.Take();
    int lost = this->S.Count(this->S.Lost);
    this->S.SleepUntil(WINDOW_END_SECONDS);
    Subject::Sample b = this->S.Take();
    ExpectFramesGoOn(f, a, b, RATE);
    ExpectFlat(f, a, b);
    // Every later frame fails to send and says so; there is no reconnection.
    f.Check(this->S.Count(this->S.Lost) - lost >= b.Frames - a.Frames - 2,
            "not one lost line per frame");
    f.Check(this->S.Count(this->S.BodyCut) == 1, "not one body line");
    f.Check(this->S.Count(this->S.Irregular) == 0, "a header line");
    f.Check(this->S.Count(this->S.SetMatrix) == 0, "a matrix from half a body");
    f.Check(this->S.Count(this->S.Connected) == 1, "a second connection");
  }
};

class NeverReadsCase : public ServedCase
{
public:
  // At an interval of 1 ms the socket's buffers (a few MB) fill within the
  // first half of the run.
  NeverReadsCase() : ServedCase("a client that never reads", "1000") {}
  void Attack() override
  {
    Findings& f = this->Found;
    // The sending loop is blocked once it stops taking triggers while the
    // frames go on.
    int triggered = this->S.Count(this->S.Triggered);
    int frames = this->S.Count(this->S.Frames);
    int quiet = 0;
    while (quiet < 2 && this->S.Elapsed() < WINDOW_END_SECONDS - 10)
    {
      ::sleep(1);
      int t = this->S.Count(this->S.Triggered);
      int n = this->S.Count(this->S.Frames);
      quiet = t == triggered && n - frames >= 100 ? quiet + 1 : 0;
      triggered = t;
      frames = n;
    }
    if (!f.Check(quiet == 2, "the send never blocked: " + std::to_string(triggered) + " sent"))
    {
      return;
    }
    Subject::Sample a = this->S.Take();
    this->S.SleepUntil(WINDOW_END_SECONDS);
    Subject::Sample b = this->S.Take();
    ExpectFramesGoOn(f, a, b, 400);
    ExpectFlat(f, a, b);
    f.Check(this->S.Count(this->S.Triggered) == triggered, "the blocked send went on");
    f.Check(this->S.Count(this->S.Lost) == 0, "the connection was lost");
  }
};

class ResetCase : public ServedCase
{
public:
  ResetCase() : ServedCase("a peer that resets the connection") {}
  void Attack() override
  {
    Findings& f = this->Found;
    if (ReadCount(f, this->Peer, 20) < 20)
    {
      return;
    }
    this->Peer.Reset();
    f.Check(this->S.Err.WaitFor(this->S.Lost, 1, 10.0), "no lost line");
    Subject::Sample a = this->S.Take();
    int lost = this->S.Count(this->S.Lost);
    this->S.SleepUntil(WINDOW_END_SECONDS);
    Subject::Sample b = this->S.Take();
    ExpectFramesGoOn(f, a, b, RATE);
    ExpectFlat(f, a, b);
    f.Check(this->S.Count(this->S.Lost) - lost >= b.Frames - a.Frames - 2,
            "not one lost line per frame");
    // The receive worker ends at the reset, once.
    f.Check(this->S.Count(this->S.Irregular) == 1, "not one header line");
    f.Check(this->S.Count(this->S.BodyCut) == 0, "a body line");
    f.Check(this->S.Count(this->S.Connected) == 1, "a second connection");
  }
};

class SecondClientCase : public ServedCase
{
public:
  SecondClientCase() : ServedCase("a second client while the first is served") {}
  void Attack() override
  {
    Findings& f = this->Found;
    if (ReadCount(f, this->Peer, 20) < 20)
    {
      return;
    }
    Subject::Sample a = this->S.Take();
    // The listening socket's queue takes two connections that nobody
    // accepts: one that talks and waits, and one that resets.
    TestPeer second;
    if (f.Check(second.Connect(this->S.Port, 5.0), "the second client could not connect"))
    {
      f.Check(second.SendTransform(VALUES_A), "send failed");
      unsigned char byte;
      f.Check(second.ReceiveSome(&byte, 1, 1.0) == -1, "the second client was answered");
      second.Close();
    }
    TestPeer third;
    if (f.Check(third.Connect(this->S.Port, 5.0), "the third client could not connect"))
    {
      third.Reset();
    }
    int read = ReadUntil(f, this->S, this->Peer, WINDOW_END_SECONDS);
    Subject::Sample b = this->S.Take();
    ExpectFramesGoOn(f, a, b, RATE);
    f.Check(read >= RATE_SHARE * RATE * (b.Time - a.Time),
            "the first client read only " + std::to_string(read) + " messages");
    ExpectFlat(f, a, b);
    f.Check(this->S.Count(this->S.Accepted) == 1, "another client was accepted");
    f.Check(this->S.Count(this->S.Connected) == 1, "a second connection");
    f.Check(this->S.Count(this->S.SetMatrix) == 0, "the second client was read");
    f.Check(this->S.Count(this->S.Lost) == 0, "the first connection was lost");
    f.Check(this->S.Count(this->S.Irregular) == 0, "the first connection was cut");
  }
};

// Client mode: the test is the server, listening before the program starts.
class ServerCase : public Case
{
public:
  explicit ServerCase(const std::string& name) : Case(name), Port(0) {}
  void Start() override
  {
    this->Port = ProgramProcess::FreePort();
    if (this->Found.Check(this->Server.Listen(this->Port), "could not listen"))
    {
      this->Found.Check(
          this->S.Start({std::to_string(RATE), "c", "127.0.0.1", std::to_string(this->Port)}),
          "could not start the program");
    }
  }
  void Run() override
  {
    if (!this->Found.Empty() ||
        !this->Found.Check(this->Server.Accept(30.0), "the program did not connect") ||
        !this->Found.Check(this->S.Err.WaitFor(this->S.Connected, 1, 10.0), "no connection line"))
    {
      return;
    }
    this->Served();
    ExpectEndsOnTime(this->Found, this->S);
  }
  virtual void Served() = 0;

  int Port;
  Subject S;
  TestPeer Server;
};

class ClosingServerCase : public ServerCase
{
public:
  ClosingServerCase() : ServerCase("client mode: a server that accepts and closes") {}
  void Served() override
  {
    Findings& f = this->Found;
    this->Server.Close();
    int attempts = this->S.Count(this->S.Connecting);
    f.Check(this->S.Err.WaitFor(this->S.Irregular, 1, 10.0), "no header line");
    f.Check(this->S.Err.WaitFor(this->S.Lost, 1, 10.0), "no lost line");
    Subject::Sample a = this->S.Take();
    int lost = this->S.Count(this->S.Lost);
    // No reconnection for the rest of the window.
    f.Check(!this->Server.Accept(WINDOW_END_SECONDS - this->S.Elapsed()), "it connected again");
    this->S.SleepUntil(WINDOW_END_SECONDS);
    Subject::Sample b = this->S.Take();
    ExpectFramesGoOn(f, a, b, RATE);
    ExpectFlat(f, a, b);
    f.Check(this->S.Count(this->S.Lost) - lost >= b.Frames - a.Frames - 2,
            "not one lost line per frame");
    f.Check(this->S.Count(this->S.Connecting) == attempts, "it tried to connect again");
    f.Check(this->S.Count(this->S.Irregular) == 1, "not one header line");
    f.Check(this->S.Count(this->S.Connected) == 1, "a second connection");
  }
};

class SilentServerCase : public ServerCase
{
public:
  SilentServerCase() : ServerCase("client mode: a server that accepts and never answers") {}
  void Served() override
  {
    Findings& f = this->Found;
    Subject::Sample a = this->S.Take();
    int sent = this->S.Count(this->S.Sent);
    this->S.SleepUntil(WINDOW_END_SECONDS);
    Subject::Sample b = this->S.Take();
    ExpectFramesGoOn(f, a, b, RATE);
    ExpectFlat(f, a, b);
    f.Check(this->S.Count(this->S.Sent) - sent >= b.Frames - a.Frames - 2,
            "not every frame was sent");
    f.Check(this->S.Count(this->S.Lost) == 0, "the connection was lost");
    f.Check(this->S.Count(this->S.Irregular) == 0, "a header line");
    // The server is still connected, silent, when the program stops.
  }
};
}  // namespace

TEST(HostilePeers, StreamGoesOnAndTheProgramEndsOnTime)
{
  std::vector<std::unique_ptr<Case>> cases;
  cases.emplace_back(new GarbageCase());
  cases.emplace_back(new HugeBodyCase());
  cases.emplace_back(new Version2Case());
  cases.emplace_back(new TypeNameCase());
  cases.emplace_back(new SlowHeaderCase());
  RunSideBySide(cases);
}

TEST(VanishingPeers, FramesGoOnAndTheProgramEndsOnTime)
{
  std::vector<std::unique_ptr<Case>> cases;
  cases.emplace_back(new CutBodyCase());
  cases.emplace_back(new NeverReadsCase());
  cases.emplace_back(new ResetCase());
  cases.emplace_back(new SecondClientCase());
  cases.emplace_back(new ClosingServerCase());
  cases.emplace_back(new SilentServerCase());
  RunSideBySide(cases);
}

namespace
{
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

// Server mode on a port that cannot be listened on: a failure line and a new
// attempt once per second (no busy loop), frames at their rate, and the
// normal end.
class ServerPortCase : public Case
{
public:
  ServerPortCase(const std::string& text, int port)
      : Case("server port " + text), Text(text), Port(port)
  {
    this->Line = this->S.Err.Watch(
        "TransferOpenIGTLink: Failed to listen on port #" + std::to_string(port), true);
  }
  void Start() override
  {
    this->Found.Check(this->S.Start({"10", "s", this->Text}), "could not start the program");
  }
  void Run() override
  {
    Findings& f = this->Found;
    if (!f.Check(this->S.Err.WaitFor(this->Line, 1, 20.0), "no failure line"))
    {
      return;
    }
    Subject::Sample a = this->S.Take();
    double cpu = this->S.Program.CpuSeconds();
    int failures = this->S.Count(this->Line);
    int waiting = this->S.Count(this->S.Waiting);
    this->ExpectNotListening();
    this->S.SleepUntil(WINDOW_END_SECONDS);
    Subject::Sample b = this->S.Take();
    // Again at the end, once the client cases' probes have left the
    // truncated ports free.
    this->ExpectNotListening();
    double seconds = b.Time - a.Time;
    failures = this->S.Count(this->Line) - failures;
    waiting = this->S.Count(this->S.Waiting) - waiting;
    f.Check(failures >= 0.5 * seconds && failures <= seconds + 2,
            std::to_string(failures) + " failure lines in " + std::to_string(seconds) + " s");
    f.Check(waiting >= 0.5 * seconds && waiting <= seconds + 2,
            std::to_string(waiting) + " waiting lines in " + std::to_string(seconds) + " s");
    f.Check(this->S.Program.CpuSeconds() - cpu <= 0.25 * seconds, "it used the CPU of a busy loop");
    ExpectFramesGoOn(f, a, b, 10);
    ExpectFlat(f, a, b);
    f.Check(this->S.Count(this->S.Accepted) == 0, "it accepted a client");
    ExpectEndsOnTime(f, this->S);
  }
  // Had the number been cut to 16 bits, the program would listen on that
  // port, or on one that the system picks for port 0.
  void ExpectNotListening()
  {
    std::vector<int> listening = ListeningPorts(this->S.Program.Pid());
    this->Found.Check(
        listening.empty(),
        "it listens on port " + (listening.empty() ? std::string() : std::to_string(listening[0])));
  }

  std::string Text;
  int Port;
  int Line;
  Subject S;
};

// Client mode on such a port: every attempt fails at once and the next one
// follows at once, as client mode always retries; no descriptor is kept.
class ClientPortCase : public Case
{
public:
  ClientPortCase(const std::string& text, int port)
      : Case("client port " + text), Text(text), Port(port), Probing(false), Probe(new TestPeer())
  {
    this->Line = this->S.Err.Watch("port: " + std::to_string(port), true);
  }
  void Start() override
  {
    // Had the number been cut to 16 bits, the program would connect here.
    this->Probing = Truncated(this->Port) && this->Probe->Listen(Truncated(this->Port));
    this->Found.Check(this->S.Start({"10", "c", "127.0.0.1", this->Text}),
                      "could not start the program");
  }
  void Run() override
  {
    this->Attempts();
    // The retries fill standard error fast: end here, and leave the port.
    this->S.Program.Kill();
    this->Probe.reset();
  }
  void Attempts()
  {
    Findings& f = this->Found;
    if (!f.Check(this->S.Err.WaitFor(this->S.ConnectFailed, 50, 20.0), "no failed attempts"))
    {
      return;
    }
    Subject::Sample a = this->S.Take();
    f.Check(this->S.Err.WaitFor(this->S.ConnectFailed, this->S.Count(this->S.ConnectFailed) + 5000,
                                20.0),
            "the attempts stopped");
    Subject::Sample b = this->S.Take();
    f.Check(b.Fds > 0 && b.Fds <= a.Fds,
            "open descriptors went from " + std::to_string(a.Fds) + " to " + std::to_string(b.Fds));
    f.Check(this->S.Count(this->Line) > 0, "no port line with " + std::to_string(this->Port));
    // With a listener on the truncated port, a truncation would connect.
    f.Check(this->S.Count(this->S.ConnectOk) == 0 && this->S.Count(this->S.Connected) == 0,
            this->Probing ? "it connected to the truncated port" : "it connected");
    f.Check(this->S.Program.Running(), "it ended");
    ExpectNoReport(f, this->S);
  }

  std::string Text;
  int Port;
  int Line;
  bool Probing;
  Subject S;
  std::unique_ptr<TestPeer> Probe;
};

// A server run with the frame rate given as text; each case checks what that
// rate's interval makes of the run.
class RateCase : public Case
{
public:
  explicit RateCase(const std::string& text) : Case("rate " + text), Text(text) {}
  void Start() override
  {
    this->Found.Check(this->S.StartServer(this->Text), "could not start the program");
  }

  std::string Text;
  Subject S;
};

// A frame rate that is not a positive number keeps the interval of 100 ms.
class KeptRateCase : public RateCase
{
public:
  explicit KeptRateCase(const std::string& text) : RateCase(text) {}
  void Run() override
  {
    Findings& f = this->Found;
    f.Check(this->S.Out.WaitFor(this->S.PoseEdges, 2 * 11, 20.0), "no eleven poses in 20 s");
    ExpectEndsOnTime(f, this->S);
    // One pose per 100 ms of the run: at most one per 100 ms of the
    // program's whole life (with a little slack for the rounding of the
    // pause), so no shorter interval, and at least half as many.
    int poses = this->S.Poses();
    double life = this->S.EndTime - this->S.StartTime;
    f.Check(poses <= life * 10 * 1.05 + 1 && poses >= RUN_SECONDS * 10 * RATE_SHARE,
            std::to_string(poses) + " poses in " + std::to_string(life) + " s");
  }
};

// A rate of infinity, or one whose interval truncates to 0: frames as fast
// as the machine makes them.
class FastRateCase : public RateCase
{
public:
  explicit FastRateCase(const std::string& text) : RateCase(text) {}
  void Run() override
  {
    Findings& f = this->Found;
    f.Check(this->S.Out.WaitFor(this->S.PoseEdges, 2 * 2000, 20.0), "no 2000 poses in 20 s");
    f.Check(this->S.Program.Running(), "it ended");
    ExpectNoReport(f, this->S);
    // At interval 0 the poses fill the disk: end here.
    this->S.Program.Kill();
  }
};

// A rate so small that its interval is clamped to 2147483647 ms: one pose,
// and the stop still ends the pause on time.
class ClampedRateCase : public RateCase
{
public:
  explicit ClampedRateCase(const std::string& text) : RateCase(text) {}
  void Run() override
  {
    Findings& f = this->Found;
    f.Check(this->S.Out.WaitFor(this->S.PoseEdges, 2, 20.0), "no first pose");
    ExpectEndsOnTime(f, this->S);
    f.Check(this->S.Poses() == 1, std::to_string(this->S.Poses()) + " poses in one run");
  }
};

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

class Simulator : public AcquisitionTrackingSimulator
{
public:
  ~Simulator() override {}
};
}  // namespace

TEST(BadCommandLines, EachHasItsDefinedBehaviour)
{
  std::vector<std::unique_ptr<Case>> cases;
  const struct
  {
    const char* Text;
    int Port;
  } ports[] = {{"0", 0}, {"-1", -1}, {"65536", 65536}, {"99999", 99999}, {"abc", 0}};
  for (const auto& port : ports)
  {
    cases.emplace_back(new ServerPortCase(port.Text, port.Port));
    cases.emplace_back(new ClientPortCase(port.Text, port.Port));
  }
  for (const char* rate : {"nan", "-5", "0"})
  {
    cases.emplace_back(new KeptRateCase(rate));
  }
  for (const char* rate : {"inf", "1e30"})
  {
    cases.emplace_back(new FastRateCase(rate));
  }
  cases.emplace_back(new ClampedRateCase("1e-30"));
  RunSideBySide(cases);
}

TEST(BadCommandLines, FrameRateTextGivesADefinedInterval)
{
  // The interval that each text leaves after a first rate of 30 (33 ms).
  const struct
  {
    const char* Text;
    int Interval;
  } rows[] = {
      {"nan", 33}, {"-nan", 33},          {"inf", 0},  {"-inf", 33}, {"-5", 33},    {"0", 33},
      {"abc", 33}, {"1e-30", 2147483647}, {"1e30", 0}, {"1e40", 0},  {"1e-50", 33},
  };
  for (const auto& row : rows)
  {
    const char* argv[] = {"posestream", row.Text, "s"};
    CommandLine commandLine;
    ASSERT_TRUE(commandLine.Parse(3, argv)) << row.Text;
    Simulator simulator;
    simulator.SetFrameRate(30.0f);
    simulator.SetFrameRate(commandLine.FrameRate);
    EXPECT_EQ(row.Interval, simulator.GetInterval()) << "rate " << row.Text;
  }
}

TEST(Restart, SamePortListensAtOnceAfterAServedRun)
{
  int port = ProgramProcess::FreePort();
  BriefRun first = {{"20", "s", std::to_string(port)}, 3000};
  ProgramProcess firstRun;
  ASSERT_TRUE(firstRun.StartFunction(&BriefRun::Body, &first, false, true));
  TestPeer peer;
  ASSERT_TRUE(peer.Connect(port, 10.0));
  // Read to the end: the program's stop closes the connection first, so its
  // side of the connection lingers in TIME_WAIT once the peer closes too.
  int read = 0;
  TestPeer::Message m;
  while (read < 1000 && peer.ReadMessage(&m, 10.0))
  {
    ++read;
  }
  EXPECT_GT(read, 5);
  peer.Close();
  int status = -1;
  ASSERT_TRUE(firstRun.WaitForExit(20.0, &status));
  EXPECT_EQ(0, status);
  ASSERT_TRUE(LingersInTimeWait(port)) << "the first run left no connection in TIME_WAIT";

  Subject second;
  ASSERT_TRUE(second.Start({"20", "s", std::to_string(port)}));
  ASSERT_TRUE(second.Err.WaitFor(second.Waiting, 1, 20.0));
  EXPECT_EQ(0, second.Count(second.FailedListen));
  TestPeer again;
  ASSERT_TRUE(again.Connect(port, 5.0));
  EXPECT_TRUE(second.Err.WaitFor(second.Connected, 1, 10.0));
  EXPECT_TRUE(again.ReadMessage(&m, 10.0) && IsTrackingMessage(m));
  second.Err.Update();
  EXPECT_EQ("", second.Err.Report());
  OutputScanner firstErr(firstRun.OutputPath(ProgramProcess::ERR));
  firstErr.Update();
  EXPECT_EQ("", firstErr.Report());
  second.Program.Kill();
}
