// End-to-end tests of the program: its command line, what it streams to a
// peer in server and in client mode, what it does with what the peer sends,
// how it copes with a lost connection or a taken port, and what it prints.
// The peer checks every message as the program must send it, and every pose
// against what the motion must satisfy. The program is the tests' build of it, on
// a short run that each test ends once it has seen what it needs: the same
// stop sequence as at the end of the fixed run time (full_run_test checks
// that on the shipped program).
// A sanitizer build of the program reports on its standard error and stops:
// each test checks that the program was still running until its run was
// ended, that it then ended with status 0, and that its standard error holds
// no report.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "PoseOracle.h"
#include "PrintedMatrices.h"
#include "ProgramProcess.h"
#include "TestPeer.h"
#include "WireBytes.h"
#include "igtlMath.h"
#include "igtlTransformMessage.h"

namespace
{
using wire::Bytes;
using wire::Values;

// Generous: a sanitizer build on two busy cores is five to ten times slower.
const double EVENT_SECONDS = 60.0;
// The run's own end only bounds a test that hangs: each test ends the run
// itself once it has seen what it needs.
const int RUN_CAP_MS = 150000;
// From the end of the run's wait to the exit; the stop takes well under a
// second, a stop that hangs waits far longer.
const double EXIT_SECONDS = 30.0;

bool StartShort(ProgramProcess& program, const std::vector<std::string>& args)
{
  ProgramProcess::ShortRun run;
  run.RunTimeMs = RUN_CAP_MS;
  return program.StartShortRun(args, run);
}

std::vector<std::string> SplitLines(const std::string& text, bool* lastComplete = nullptr)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
  {
    lines.push_back(line);
  }
  if (lastComplete)
  {
    *lastComplete = text.empty() || text.back() == '\n';
  }
  return lines;
}

void ExpectNoSanitizerReport(ProgramProcess& program)
{
  OutputScanner err(program.OutputPath(ProgramProcess::ERR));
  err.Update();
  EXPECT_EQ("", err.Report()) << "a sanitizer report on standard error:\n"
                              << Tail(program.Output(ProgramProcess::ERR), 6000);
}

// Ends the run as its run time would. The program must not have ended on
// its own before (a crash, or a sanitizer that stopped it), must then stop at
// once with status 0, and must have reported nothing.
void EndNormally(ProgramProcess& program)
{
  int status = -1;
  bool ended = program.WaitForExit(0.0, &status);
  ASSERT_FALSE(ended) << "the program ended early with status " << status << "; standard error:\n"
                      << Tail(program.Output(ProgramProcess::ERR), 6000);
  ASSERT_TRUE(program.EndRun());
  ASSERT_TRUE(program.WaitForExit(EXIT_SECONDS, &status)) << "the stop hangs";
  EXPECT_EQ(0, status);
  ExpectNoSanitizerReport(program);
}

// --- The motion ------------------------------------------------------------

std::string Print(const igtl::Matrix4x4& m)
{
  std::ostringstream text;
  for (int row = 0; row < 4; ++row)
  {
    text << m[row][0] << ", " << m[row][1] << ", " << m[row][2] << ", " << m[row][3] << "\n";
  }
  return text.str();
}

// Follows the poses a peer receives: each must be a pose of the motion, at
// or after the one before (a lagging sender may repeat or skip a pose, never
// go back), and a pose right after the one before must show both angles
// advanced by their steps.
class PoseFollower
{
public:
  // Empty when the pose follows; otherwise what is wrong.
  std::string Follow(const igtl::Matrix4x4& pose)
  {
    if (const char* fault = PoseOracle::Fault(pose))
    {
      return std::string(fault) + ":\n" + Print(pose);
    }
    if (this->Count > 0)
    {
      const int frames = PoseOracle::FramesAfter(this->Last, pose);
      if (frames < 0)
      {
        return "pose " + std::to_string(this->Count) + " is no later frame than the one before:\n" +
               Print(this->Last) + "then\n" + Print(pose);
      }
      const char* step = frames == 1 ? PoseOracle::StepFault(this->Last, pose) : nullptr;
      if (step)
      {
        return std::string(step) + ":\n" + Print(this->Last) + "then\n" + Print(pose);
      }
      this->Advanced = this->Advanced || frames > 0;
    }
    std::memcpy(this->Last, pose, sizeof(this->Last));
    ++this->Count;
    return "";
  }
  bool HasAdvanced() const { return this->Advanced; }

private:
  igtl::Matrix4x4 Last;
  int Count = 0;
  bool Advanced = false;
};

// The check of each received frame beyond the message itself (version 1,
// TRANSFORM, "Tracker", time stamp 0, 48-byte body, CRC-64): its pose
// follows the motion.
FrameCheck Follows(PoseFollower& follower)
{
  return [&follower](const TestPeer::Message& message) { return follower.Follow(message.Matrix); };
}

// --- What the program prints --------------------------------------------------

const char POSE_RULE[] = "=============";

bool IsModeLine(const std::string& line)
{
  return line.compare(0, 14, "this->Mode =  ") == 0;
}

// One number as the stream prints a float: [-]digits[.digits][e+dd|e-dd],
// inf or nan.
bool IsPrintedNumber(const std::string& text)
{
  size_t i = text.compare(0, 1, "-") == 0 ? 1 : 0;
  if (text.compare(i, std::string::npos, "inf") == 0 ||
      text.compare(i, std::string::npos, "nan") == 0)
  {
    return true;
  }
  auto digits = [&text, &i]() {
    size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      ++i;
    return i > from;
  };
  if (!digits())
    return false;
  if (i < text.size() && text[i] == '.')
  {
    ++i;
    if (!digits())
      return false;
  }
  if (i < text.size() && text[i] == 'e')
  {
    ++i;
    if (i >= text.size() || (text[i] != '+' && text[i] != '-'))
      return false;
    ++i;
    if (!digits())
      return false;
  }
  return i == text.size();
}

// A pose row: four printed numbers separated by ", ".
bool ParseRow(const std::string& line, float values[4])
{
  size_t from = 0;
  for (int i = 0; i < 4; ++i)
  {
    size_t end = i < 3 ? line.find(", ", from) : line.size();
    if (end == std::string::npos)
      return false;
    std::string token = line.substr(from, end - from);
    if (!IsPrintedNumber(token))
      return false;
    values[i] = std::strtof(token.c_str(), nullptr);
    from = end + 2;
  }
  return true;
}

// Checks that standard output is made of whole pose lines and mode lines
// equal to `modeLine` only, and that its poses are the motion's frames 0, 1,
// 2 ... in order. Returns the number of whole poses, or -1 after a failure.
int CheckStandardOutput(const std::string& text, const std::string& modeLine)
{
  bool lastComplete = true;
  std::vector<std::string> lines = SplitLines(text, &lastComplete);
  if (!lastComplete)
  {
    lines.pop_back();  // the program was ended in the middle of a line
  }

  igtl::Matrix4x4 previous;
  std::vector<std::string> block;
  int poses = 0;
  for (size_t i = 0; i < lines.size(); ++i)
  {
    const std::string& line = lines[i];
    if (IsModeLine(line))
    {
      EXPECT_EQ(modeLine, line) << "line " << i + 1;
      if (line != modeLine)
        return -1;
      continue;
    }
    bool rule = line == POSE_RULE;
    float values[4];
    bool row = !rule && ParseRow(line, values);
    if (!rule && !row)
    {
      ADD_FAILURE() << "line " << i + 1 << " is no pose line and no mode line: \"" << line << "\"";
      return -1;
    }
    // A pose: rule, four rows, rule.
    bool expectRule = block.empty() || block.size() == 5;
    if (rule != expectRule)
    {
      ADD_FAILURE() << "line " << i + 1 << " breaks the six lines of pose " << poses << ": \""
                    << line << "\"";
      return -1;
    }
    block.push_back(line);
    if (block.size() < 6)
    {
      continue;
    }
    igtl::Matrix4x4 printed;
    for (int r = 0; r < 4; ++r)
    {
      ParseRow(block[static_cast<size_t>(r + 1)], printed[r]);
    }
    // Every pose is one of the motion; the first ones are its exact first
    // poses, and each one follows the one before by one step.
    const char* fault =
        poses < PoseOracle::FIRST_POSES ? PoseOracle::FirstPoseFault(poses, printed) : nullptr;
    fault = fault ? fault : PoseOracle::Fault(printed);
    fault = fault || poses == 0 ? fault : PoseOracle::StepFault(previous, printed);
    if (fault)
    {
      ADD_FAILURE() << "pose " << poses << ": " << fault << "; printed as\n"
                    << Print(printed) << (poses ? "after\n" + Print(previous) : "");
      return -1;
    }
    std::memcpy(previous, printed, sizeof(previous));
    ++poses;
    block.clear();
  }
  return poses;
}

// The values of the whole matrices that the simulator printed for SetMatrix
// calls, in order.
std::vector<Values> PrintedValues(const std::string& errors)
{
  std::vector<Values> matrices;
  for (const std::string& text : PrintedMatrices(errors))
  {
    Values values;
    if (ParsePrintedMatrix(text, &values))
    {
      matrices.push_back(values);
    }
  }
  return matrices;
}

bool SameValues(const Values& printed, const Values& sent)
{
  for (size_t i = 0; i < 12; ++i)
  {
    float scale = std::fabs(sent[i]) > 1.0f ? std::fabs(sent[i]) : 1.0f;
    if (!(std::fabs(printed[i] - sent[i]) <= 1e-5f * scale))
    {
      return false;
    }
  }
  return true;
}

std::string Print(const Values& values)
{
  std::ostringstream text;
  for (float value : values)
    text << value << " ";
  return text.str();
}

// --- Messages the peer sends -------------------------------------------------

using wire::Concat;
using wire::DECOY;
using wire::MatrixBody;
using wire::Message;
using wire::NEXT;
using wire::VALUES;

// A TRANSFORM as the library packs it (version 1, CRC set).
Bytes PackedTransform(const Values& values)
{
  igtl::Matrix4x4 matrix;
  igtl::IdentityMatrix(matrix);
  for (int column = 0; column < 4; ++column)
  {
    for (int row = 0; row < 3; ++row)
    {
      matrix[row][column] = values[static_cast<size_t>(column * 3 + row)];
    }
  }
  igtl::TransformMessage::Pointer message = igtl::TransformMessage::New();
  message->SetDeviceName("Peer");
  message->SetMatrix(matrix);
  message->Pack();
  const unsigned char* bytes = static_cast<const unsigned char*>(message->GetPackPointer());
  return Bytes(bytes, bytes + message->GetPackSize());
}

// The last matrix a case sends: once it is printed, all before it was read.
const Values FINAL = {0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, -5.0f, 6.5f, -7.75f};

// --- Fixture ----------------------------------------------------------------------

// The program in server mode with a peer connected to it.
class ProgramTest : public ::testing::Test
{
protected:
  void StartServer(const char* framesPerSecond)
  {
    this->Port = Loopback::FreePort();
    ASSERT_TRUE(StartShort(this->Program, {framesPerSecond, "s", std::to_string(this->Port)}));
  }

  void ConnectPeer()
  {
    ASSERT_TRUE(this->Peer.Connect(this->Port, EVENT_SECONDS)) << "the server did not listen";
    ASSERT_TRUE(this->WaitForErr("TransferOpenIGTLink::Process(): Client Connected."));
  }

  bool WaitForErr(const std::string& text, int count = 1)
  {
    bool found = this->Program.WaitForLine(ProgramProcess::ERR, text, EVENT_SECONDS, count);
    if (!found)
    {
      ADD_FAILURE() << "no " << count << " lines \"" << text << "\" on standard error:\n"
                    << Tail(this->Program.Output(ProgramProcess::ERR), 4000);
    }
    return found;
  }

  int Err(const std::string& text) { return this->Program.CountLines(ProgramProcess::ERR, text); }
  // The whole lines of standard error that contain the text, from one
  // snapshot: two counts taken one after the other while the program writes
  // may differ by the lines written between them.
  std::vector<std::string> ErrLinesWith(const std::string& text)
  {
    std::vector<std::string> found;
    std::istringstream snapshot(this->Program.Output(ProgramProcess::ERR));
    for (std::string line; std::getline(snapshot, line) && !snapshot.eof();)
    {
      if (line.find(text) != std::string::npos)
      {
        found.push_back(line);
      }
    }
    return found;
  }

  ProgramProcess Program;
  TestPeer Peer;
  PoseFollower Follower;
  int Port = -1;
};

// --- Command line -----------------------------------------------------------------

// Which command lines are bad is the command line's unit table; what only the
// process shows is the shipped program's reaction: the usage text on
// standard error with the path as given, nothing else, and status 255.
TEST(ProgramCommandLineTest, BadCommandLineGivesTheUsageAndStatus255)
{
  struct BadCase
  {
    std::vector<std::string> Args;
    std::string ProgramPath;  // argv[0]; empty for the binary's own path
  };
  const BadCase cases[] = {
      {{}, ""},
      {{"30", "C", "127.0.0.1"}, "./some dir/tracker "},
  };
  for (const BadCase& c : cases)
  {
    std::string shown;
    for (const std::string& arg : c.Args)
      shown += " '" + arg + "'";
    SCOPED_TRACE("arguments:" + shown +
                 (c.ProgramPath.empty() ? "" : ", argv[0] " + c.ProgramPath));

    ProgramProcess program;
    ProgramProcess::ShippedRun shipped;
    if (!c.ProgramPath.empty() && !shipped.Launcher.empty())
    {
      continue;  // A launcher (Wine) gives the program its own path as argv[0].
    }
    shipped.ProgramPath = c.ProgramPath;
    ASSERT_TRUE(program.Start(c.Args, shipped));
    int status = -1;
    ASSERT_TRUE(program.WaitForExit(EVENT_SECONDS, &status));
    EXPECT_EQ(255, status);

    const std::string path = c.ProgramPath.empty() ? ProgramProcess::ShippedPath() : c.ProgramPath;
    const std::string usage =
        "Invalid arguments!\n"
        "Usage: " +
        path +
        "<fps> s [port]\n"
        "Usage: " +
        path +
        "<fps> c <hostname> [port]\n"
        "    <fps>           : Frame rate (frames per second).\n"
        "    <type>          : 's': server mode / 'c': client mode\n"
        "    <hostname>      : <Client mode only> hostname\n"
        "    <port>          : Port # (default: 18944)\n";
    EXPECT_EQ(usage, program.Output(ProgramProcess::ERR));
    EXPECT_EQ("", program.Output(ProgramProcess::OUT)) << "nothing was created";
  }
}

TEST(ProgramCommandLineTest, GoodCommandLinePrintsCreatingAndThenTheFirstPose)
{
  const std::string port = std::to_string(Loopback::FreePort());
  const std::vector<std::string> cases[] = {
      {"30", "s", port},
      {"abc", "s", port},  // a frame rate of 0: the default interval
      {"2.5", "c", "127.0.0.1", port},
  };
  const std::vector<std::string> firstPose = {
      "=============", "-1, 0, 0, 50", "0, 0.142857, 0.989743, 0", "0, 0.989743, -0.142857, 0",
      "0, 0, 0, 1",    "============="};
  for (const std::vector<std::string>& args : cases)
  {
    std::string shown;
    for (const std::string& arg : args)
      shown += " " + arg;
    SCOPED_TRACE("arguments:" + shown);

    ProgramProcess program;
    ASSERT_TRUE(StartShort(program, args));
    ASSERT_TRUE(program.WaitForLine(ProgramProcess::OUT, POSE_RULE, EVENT_SECONDS, 2));
    std::vector<std::string> lines = SplitLines(program.Output(ProgramProcess::ERR));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("Creating new Tracker...", lines[0]) << "the first line on standard error";

    std::vector<std::string> poseLines;
    for (const std::string& line : SplitLines(program.Output(ProgramProcess::OUT)))
    {
      if (!IsModeLine(line))
        poseLines.push_back(line);
    }
    poseLines.resize(6);
    EXPECT_EQ(firstPose, poseLines);
    EndNormally(program);
  }
}

// --- Streaming ------------------------------------------------------------------------

TEST_F(ProgramTest, ServerStreamsValidTransformsAlongTheMotion)
{
  ASSERT_NO_FATAL_FAILURE(this->StartServer("30"));
  ASSERT_NO_FATAL_FAILURE(this->ConnectPeer());
  ASSERT_EQ(40, ReadFrames(this->Peer, 40, EVENT_SECONDS, Follows(this->Follower)));
  EXPECT_TRUE(this->Follower.HasAdvanced()) << "the poses do not move";

  // The console writer's back end may write a frame's lines just after the
  // frame itself has reached the peer.
  EXPECT_TRUE(this->WaitForErr("PackSize:  106", 40));
  EXPECT_TRUE(this->WaitForErr("BodyMode:  TRANSFORM", 40));
  for (const std::string& line : this->ErrLinesWith("PackSize:  "))
  {
    EXPECT_NE(std::string::npos, line.find("PackSize:  106")) << line;
  }
  EXPECT_EQ(1, this->Program.CountLines(ProgramProcess::OUT, "this->Mode =  "));
  EndNormally(this->Program);
}

// Client mode retries at once: a pause of even a second between attempts
// would take minutes for these batches, where at once takes a fraction of a
// second even on a slow machine (hence the event deadline is enough).
const int RETRY_BATCH = 25;

TEST_F(ProgramTest, ClientRetriesWithFlatDescriptorsUntilTheServerComes)
{
  this->Port = Loopback::FreePort();
  ASSERT_TRUE(StartShort(this->Program, {"30", "c", "127.0.0.1", std::to_string(this->Port)}));
  ASSERT_TRUE(this->WaitForErr("r: -1", 20));

  // The server comes late; meanwhile every attempt must free its descriptor
  // (the library alone leaks one per attempt). Descriptors are sampled after
  // each further batch of attempts.
  std::vector<int> descriptors;
  const int attemptsBefore = this->Err("r: -1");
  for (int batch = 1; batch <= 8; ++batch)
  {
    ASSERT_TRUE(this->WaitForErr("r: -1", attemptsBefore + batch * RETRY_BATCH))
        << "the client does not retry at once";
    descriptors.push_back(this->Program.OpenDescriptors());
  }
  const int attempts = this->Err("r: -1");
  EXPECT_EQ(0, this->Err("r: 0")) << "connected with no server listening";
  int low = descriptors[0], high = descriptors[0];
  for (int count : descriptors)
  {
    low = count < low ? count : low;
    high = count > high ? count : high;
  }
  EXPECT_GT(low, 0);
  EXPECT_LE(high - low, 2) << "open descriptors went from " << low << " to " << high << " over "
                           << attempts - attemptsBefore << " attempts";

  ASSERT_TRUE(this->Peer.Listen(this->Port));
  ASSERT_TRUE(this->Peer.Accept(EVENT_SECONDS)) << "the client did not connect";
  ASSERT_EQ(40, ReadFrames(this->Peer, 40, EVENT_SECONDS, Follows(this->Follower)));
  EXPECT_TRUE(this->Follower.HasAdvanced());
  EXPECT_EQ(1, this->Err("r: 0"));
  EXPECT_EQ(1, this->Err("TransferOpenIGTLink::Process(): Client Connected."));
  EXPECT_LE(this->Program.OpenDescriptors(), high + 1) << "one connected socket more, at most";
  EndNormally(this->Program);
}

// --- What the peer sends ---------------------------------------------------------------

struct PeerCase
{
  const char* Name;
  std::function<Bytes()> Stream;  // what the peer sends, all at once
  std::vector<Values> Printed;    // the matrices that SetMatrix must print
  int VersionLines;               // "Unsupported OpenIGTLink version." lines
};

void PrintTo(const PeerCase& c, std::ostream* os)
{
  *os << c.Name;
}

class ProgramPeerTest : public ProgramTest, public ::testing::WithParamInterface<PeerCase>
{
};

TEST_P(ProgramPeerTest, MatricesFromThePeerArePrinted)
{
  const PeerCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(this->StartServer("20"));
  ASSERT_NO_FATAL_FAILURE(this->ConnectPeer());
  // A last TRANSFORM marks the end: once it is printed, everything before it
  // has been read.
  const Bytes stream = Concat(c.Stream(), PackedTransform(FINAL));
  ASSERT_TRUE(this->Peer.SendBytes(stream.data(), stream.size()));
  std::vector<Values> expected = c.Printed;
  expected.push_back(FINAL);
  std::vector<Values> printed;
  bool complete = Eventually(
      [&]() {
        printed = PrintedValues(this->Program.Output(ProgramProcess::ERR));
        return printed.size() >= expected.size() && SameValues(printed.back(), FINAL);
      },
      EVENT_SECONDS);
  EXPECT_TRUE(complete) << "the last TRANSFORM was not printed";
  ASSERT_EQ(expected.size(), printed.size());
  for (size_t i = 0; i < expected.size(); ++i)
  {
    EXPECT_TRUE(SameValues(printed[i], expected[i]))
        << "matrix " << i << " printed as " << Print(printed[i]) << "\nsent " << Print(expected[i]);
  }
  EXPECT_EQ(c.VersionLines, this->Err("Unsupported OpenIGTLink version."));
  EXPECT_EQ(static_cast<int>(expected.size()),
            this->Err("AcquisitionTrackingSimulator::SetMatrix() called."));

  // The program still sends to the peer.
  ASSERT_EQ(3, ReadFrames(this->Peer, 3, EVENT_SECONDS, Follows(this->Follower)));
  EndNormally(this->Program);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ProgramPeerTest,
    ::testing::Values(
        PeerCase{"LibraryPackedTransform", []() { return PackedTransform(VALUES); }, {VALUES}, 0},
        // A reader that left the STATUS body unread would print the decoy.
        PeerCase{"StatusWithABodyThenTransform",
                 []() {
                   return Concat(Message(1, "STATUS", "Peer",
                                         Message(1, "TRANSFORM", "Decoy", MatrixBody(DECOY))),
                                 Message(1, "TRANSFORM", "Peer", MatrixBody(VALUES)));
                 },
                 {VALUES},
                 0},
        PeerCase{"CurrentClient",
                 []() {
                   return Concat(
                       Concat(Message(2, "STATUS", "", wire::Version2StatusBody()),
                              Message(2, "TRANSFORM", "Peer", wire::Version2TransformBody(VALUES))),
                       PackedTransform(NEXT));
                 },
                 {VALUES, NEXT},
                 2}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.Name); });

struct CutCase
{
  const char* Name;
  std::function<Bytes()> Stream;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
  *os << c.Name;
}

class ProgramCutTest : public ProgramTest, public ::testing::WithParamInterface<CutCase>
{
};

TEST_P(ProgramCutTest, BodyCutShortEndsTheReceiveWorker)
{
  ASSERT_NO_FATAL_FAILURE(this->StartServer("20"));
  ASSERT_NO_FATAL_FAILURE(this->ConnectPeer());
  Bytes stream = GetParam().Stream();
  ASSERT_TRUE(this->Peer.SendBytes(stream.data(), stream.size()));
  this->Peer.Close();

  ASSERT_TRUE(this->WaitForErr("Error : receiving header data!"));
  // The receive worker has closed the connection, so the sends that follow
  // fail; by then a worker that went on reading would have written its
  // header line.
  ASSERT_TRUE(this->WaitForErr("Error : Connection Lost!", 3));
  EXPECT_EQ(1, this->Err("Error : receiving header data!"));
  EXPECT_EQ(0, this->Err("Irregluar size."));
  EXPECT_EQ(0, this->Err("AcquisitionTrackingSimulator::SetMatrix() called."));
  EndNormally(this->Program);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ProgramCutTest,
    ::testing::Values(CutCase{"Transform",
                              []() {
                                Bytes message = Message(1, "TRANSFORM", "Peer", MatrixBody(VALUES));
                                message.resize(58 + 20);
                                return message;
                              }},
                      CutCase{"Status",
                              []() {
                                Bytes message = Message(1, "STATUS", "Peer", Bytes(100, 0x33));
                                message.resize(58 + 50);
                                return message;
                              }}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.Name); });

TEST_F(ProgramTest, PeerThatClosesGetsConnectionLostAndNoReconnection)
{
  ASSERT_NO_FATAL_FAILURE(this->StartServer("30"));
  ASSERT_NO_FATAL_FAILURE(this->ConnectPeer());
  ASSERT_EQ(3, ReadFrames(this->Peer, 3, EVENT_SECONDS, Follows(this->Follower)));
  const int waitingLines = this->Err("TransferOpenIGTLink: Waiting for client @ port #");
  this->Peer.Close();

  ASSERT_TRUE(this->WaitForErr("Error : Connection Lost!", 5));
  ASSERT_TRUE(this->WaitForErr("Irregluar size."));
  EXPECT_EQ(1, this->Err("Irregluar size.")) << "the receive worker goes on reading";
  EXPECT_EQ(1, this->Err("TransferOpenIGTLink::Process(): Client Connected."));
  EXPECT_EQ(1, this->Err("TransferOpenIGTLink::Process(): alive."));
  EXPECT_EQ(waitingLines, this->Err("TransferOpenIGTLink: Waiting for client @ port #"))
      << "waits for a new client";
  EXPECT_EQ(1, this->Program.CountLines(ProgramProcess::OUT, "this->Mode =  "));
  EndNormally(this->Program);
}

// --- A taken port ------------------------------------------------------------------------

TEST_F(ProgramTest, TakenPortIsRetriedOncePerSecondWithoutBusyLoopUntilFree)
{
  this->Port = Loopback::FreePort();
  std::unique_ptr<TestPeer> blocker(new TestPeer());
  ASSERT_TRUE(blocker->Listen(this->Port));
  ASSERT_TRUE(StartShort(this->Program, {"20", "s", std::to_string(this->Port)}));
  const std::string failed =
      "TransferOpenIGTLink: Failed to listen on port #" + std::to_string(this->Port);
  const std::string waiting =
      "TransferOpenIGTLink: Waiting for client @ port #" + std::to_string(this->Port);
  ASSERT_TRUE(this->WaitForErr(failed));
  ASSERT_TRUE(this->WaitForErr(waiting));

  // Once per second, with no busy loop: three more attempts (each with its
  // waiting line) take two seconds at least, never bring more than one line
  // per second of the time they took, and leave the CPU idle.
  const double start = ProgramProcess::Now();
  const double cpuStart = this->Program.CpuSeconds();
  const int failedStart = this->Err(failed);
  const int waitingStart = this->Err(waiting);
  ASSERT_TRUE(this->WaitForErr(failed, failedStart + 3));
  ASSERT_TRUE(this->WaitForErr(waiting, waitingStart + 3));
  const double seconds = ProgramProcess::Now() - start;
  const double cpu = this->Program.CpuSeconds() - cpuStart;
  const int failedLines = this->Err(failed) - failedStart;
  const int waitingLines = this->Err(waiting) - waitingStart;

  EXPECT_GE(seconds, 1.8) << failedLines << " failure lines";
  EXPECT_LE(failedLines, seconds + 2) << "in " << seconds << " s";
  EXPECT_LE(waitingLines, seconds + 2) << "in " << seconds << " s";
  // A busy loop takes a whole core whenever it gets one.
  EXPECT_LT(cpu, 0.5 * seconds) << "CPU seconds of the program while the port was taken";
  // Every failed attempt names this port.
  for (const std::string& line :
       this->ErrLinesWith("TransferOpenIGTLink: Failed to listen on port #"))
  {
    EXPECT_NE(std::string::npos, line.find(failed)) << line;
  }

  // The port comes free: the server starts and serves.
  blocker.reset();
  ASSERT_NO_FATAL_FAILURE(this->ConnectPeer());
  ASSERT_EQ(5, ReadFrames(this->Peer, 5, EVENT_SECONDS, Follows(this->Follower)));
  EXPECT_EQ(1, this->Program.CountLines(ProgramProcess::OUT, "this->Mode =  "));
  EndNormally(this->Program);
}

// --- Standard output --------------------------------------------------------------

struct OutputCase
{
  const char* Name;
  bool Server;
  const char* ModeLine;
};

void PrintTo(const OutputCase& c, std::ostream* os)
{
  *os << c.Name;
}

class ProgramOutputTest : public ::testing::TestWithParam<OutputCase>
{
};

// Frames as fast as the simulator makes them, and in client mode one mode
// line per connect attempt beside them (thousands a second): no line of one
// thread ever splits a pose of the other.
TEST_P(ProgramOutputTest, StandardOutputHoldsOnlyWholePoseLinesAndModeLines)
{
  const OutputCase& c = GetParam();
  const std::string port = std::to_string(Loopback::FreePort());
  ProgramProcess program;
  ASSERT_TRUE(c.Server ? StartShort(program, {"2000", "s", port})
                       : StartShort(program, {"2000", "c", "127.0.0.1", port}));
  ASSERT_TRUE(program.WaitForLine(ProgramProcess::OUT, POSE_RULE, EVENT_SECONDS, 2 * 1000));
  // Client mode: enough attempts to mix with the poses.
  ASSERT_TRUE(
      program.WaitForLine(ProgramProcess::OUT, c.ModeLine, EVENT_SECONDS, c.Server ? 1 : 100));
  ASSERT_NO_FATAL_FAILURE(EndNormally(program));

  const std::string text = program.Output(ProgramProcess::OUT);
  EXPECT_GE(CheckStandardOutput(text, c.ModeLine), 1000);
  int modeLines = 0;
  for (const std::string& line : SplitLines(text))
    modeLines += IsModeLine(line) ? 1 : 0;
  if (c.Server)
  {
    EXPECT_EQ(1, modeLines);
  }
  else
  {
    EXPECT_GE(modeLines, 100);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ProgramOutputTest,
                         ::testing::Values(OutputCase{"Server", true, "this->Mode =  1"},
                                           OutputCase{"Client", false, "this->Mode =  2"}),
                         [](const ::testing::TestParamInfo<OutputCase>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
