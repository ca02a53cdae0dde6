// TransferOpenIGTLink in this process: its setters and results, the worker's
// run without a mode, Disconnect, and Stop in every state the connection can
// be in. The standard streams are captured, so the tests wait on the lines the
// transfer thread writes; a Stop that does not return ends the test program
// (the worker cannot be cleaned up any more).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AcquisitionTrackingSimulator.h"
#include "ConsoleCapture.h"
#include "Eventually.h"
#include "FrameReading.h"
#include "Loopback.h"
#include "ProgramProcess.h"
#include "TestPeer.h"
#include "TransferBase.h"
#include "TransferOpenIGTLink.h"

namespace
{
class TestTransfer : public TransferOpenIGTLink
{
public:
  ~TestTransfer() override {}
  int WorkerId() const { return this->ThreadID; }
};

class TestTracker : public AcquisitionTrackingSimulator
{
public:
  ~TestTracker() override {}
};

// A transfer thread that overrides none of the connection calls.
class BareTransfer : public TransferBase
{
public:
  ~BareTransfer() override {}

protected:
  void Process() override {}
};

// Whether a socket of this machine is in SYN_SENT towards 127.0.0.1:port
// (the kernel's table: remote address as hex "0100007F:PPPP", state 02).
bool SynSentTo(int port)
{
  std::ifstream table("/proc/net/tcp");
  char remote[32];
  std::snprintf(remote, sizeof(remote), "0100007F:%04X", port);
  std::string line;
  while (std::getline(table, line))
  {
    std::istringstream fields(line);
    std::string slot, local, peer, state;
    if (fields >> slot >> local >> peer >> state && peer == remote && state == "02")
    {
      return true;
    }
  }
  return false;
}

// A generous deadline for every wait: the sanitizer builds are slow.
const double EVENT_SECONDS = 30.0;

class TransferTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    this->BaselineDescriptors = ProgramProcess::OpenDescriptorsOf(::getpid());
  }

  void TearDown() override
  {
    this->StopWorkers();
    if (this->HasFailure())
    {
      std::fprintf(stderr, "--- standard error of the transfer thread (end):\n%s\n",
                   Tail(this->Console.Err.Text(), 4000).c_str());
      std::fprintf(stderr, "--- standard output (end):\n%s\n",
                   Tail(this->Console.Out.Text(), 1000).c_str());
    }
  }

  // Stops whatever a test left running (one that failed halfway may have left
  // both workers running): the transfer worker first, as it reads the
  // tracker's frames. Stopping a stopped worker does nothing.
  void StopWorkers()
  {
    this->Transfer->Stop();
    if (this->Tracker)
    {
      this->Tracker->Stop();
    }
  }

  bool WaitForErr(const std::string& text, int count = 1)
  {
    return Eventually([&]() { return this->Console.Err.CountLines(text) >= count; }, EVENT_SECONDS);
  }

  // The real simulator as the acquisition thread, started once a peer is
  // there (at high rates the frames before would only fill the capture).
  void LinkTracker(float framesPerSecond)
  {
    this->Tracker.reset(new TestTracker());
    this->Tracker->SetPostProcessThread(this->Transfer.get());
    this->Tracker->SetFrameRate(framesPerSecond);
    this->Transfer->SetAcquisitionThread(this->Tracker.get());
  }

  // Stop on a thread of its own, so that a Stop that hangs fails the test
  // program instead of blocking it until the test runner's timeout.
  void StopPromptly(Thread* thread, const char* what)
  {
    std::promise<void> done;
    std::future<void> returned = done.get_future();
    std::thread stopper([thread, &done]() {
      thread->Stop();
      done.set_value();
    });
    if (returned.wait_for(std::chrono::duration<double>(EVENT_SECONDS)) !=
        std::future_status::ready)
    {
      std::fprintf(stderr, "FAILED: Stop of the %s has not returned after %.0f s.\n%s\n", what,
                   EVENT_SECONDS, Tail(this->Console.Err.Text(), 4000).c_str());
      std::fflush(stderr);
      std::_Exit(EXIT_FAILURE);
    }
    stopper.join();
  }

  // Serves on a free port (into *port) and connects the peer; on return the
  // transfer thread has taken the connection.
  void ServeThePeer(int* port)
  {
    *port = Loopback::FreePort();
    this->Transfer->SetServerMode(*port);
    this->Transfer->Run();
    ASSERT_TRUE(this->Peer->Connect(*port, EVENT_SECONDS));
    ASSERT_TRUE(this->WaitForErr("TransferOpenIGTLink::Process(): Client Connected."));
  }

  int BaselineDescriptors = -1;
  ConsoleCapture Console;
  std::unique_ptr<TestTransfer> Transfer{new TestTransfer()};
  std::unique_ptr<TestTracker> Tracker;
  std::unique_ptr<TestPeer> Peer{new TestPeer()};
  std::unique_ptr<TestPeer> Blocker;
  // Descriptors of a listener whose accept queue is full, and of the
  // connection that fills it.
  std::vector<int> Held;

private:
  // Goes first of all the members, so that no worker still runs when the
  // others go (the console capture, the objects whose locks and triggers the
  // workers use), however the test and its teardown ended.
  struct WorkerGuard
  {
    TransferTest* Test;
    ~WorkerGuard() { this->Test->StopWorkers(); }
  } Guard{this};
};

// --- Setters and results --------------------------------------------------

TEST(TransferSettersTest, LastSetterBeforeRunDecides)
{
  struct SetterCase
  {
    const char* Name;
    std::function<void(TransferOpenIGTLink&)> Calls;
    int Mode;
    const char* Hostname;
    int Port;
  };
  const SetterCase cases[] = {
      {"none", [](TransferOpenIGTLink&) {}, TransferOpenIGTLink::MODE_NONE, "", -1},
      {"server", [](TransferOpenIGTLink& t) { t.SetServerMode(1234); },
       TransferOpenIGTLink::MODE_SERVER, "", 1234},
      {"client", [](TransferOpenIGTLink& t) { t.SetClientMode("tracker.example", 5); },
       TransferOpenIGTLink::MODE_CLIENT, "tracker.example", 5},
      {"SetServer is SetClientMode", [](TransferOpenIGTLink& t) { t.SetServer("host", 7); },
       TransferOpenIGTLink::MODE_CLIENT, "host", 7},
      {"server then client",
       [](TransferOpenIGTLink& t) {
         t.SetServerMode(1);
         t.SetClientMode("b", 2);
       },
       TransferOpenIGTLink::MODE_CLIENT, "b", 2},
      {"client then server keeps the host name",
       [](TransferOpenIGTLink& t) {
         t.SetClientMode("a", 1);
         t.SetServerMode(3);
       },
       TransferOpenIGTLink::MODE_SERVER, "a", 3},
      {"client twice",
       [](TransferOpenIGTLink& t) {
         t.SetClientMode("first", 1);
         t.SetServer("second", 2);
       },
       TransferOpenIGTLink::MODE_CLIENT, "second", 2},
  };
  for (const SetterCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    TestTransfer transfer;
    c.Calls(transfer);
    EXPECT_EQ(c.Mode, transfer.GetMode());
    EXPECT_EQ(c.Hostname, transfer.GetHostname());
    EXPECT_EQ(c.Port, transfer.GetPort());
    EXPECT_EQ(TransferOpenIGTLink::CONNECTION_IDLE, transfer.GetConnectionState());
  }
}

// The numbers themselves are fixed: the mode is printed ("this->Mode =  1"
// in server mode, 2 in client mode), so every expectation here that names a
// constant relies on these.
TEST(TransferNumbersTest, ModeAndConnectionStateValuesAreTheFixedOnes)
{
  const struct
  {
    const char* Name;
    int Value;
    int Fixed;
  } cases[] = {
      {"MODE_NONE", TransferOpenIGTLink::MODE_NONE, 0},
      {"MODE_SERVER", TransferOpenIGTLink::MODE_SERVER, 1},
      {"MODE_CLIENT", TransferOpenIGTLink::MODE_CLIENT, 2},
      {"CONNECTION_IDLE", TransferOpenIGTLink::CONNECTION_IDLE, 0},
      {"CONNECTION_WAITING", TransferOpenIGTLink::CONNECTION_WAITING, 1},
      {"CONNECTION_ACTIVE", TransferOpenIGTLink::CONNECTION_ACTIVE, 2},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.Fixed, c.Value) << c.Name;
  }
}

TEST(TransferSettersTest, ConnectionCallResults)
{
  TestTransfer transfer;
  EXPECT_EQ(1, transfer.Init());
  EXPECT_EQ(1, transfer.Connect());
  EXPECT_EQ(1, transfer.SetAcquisitionThread(nullptr));
  TestTracker tracker;
  EXPECT_EQ(1, transfer.SetAcquisitionThread(&tracker));
  EXPECT_EQ(1, transfer.SetAcquisitionThread(nullptr));

  BareTransfer bare;
  TransferBase* base = &bare;
  EXPECT_EQ(0, base->Init());
  EXPECT_EQ(0, base->Connect());
  EXPECT_EQ(0, base->Disconnect());
  EXPECT_EQ(1, base->SetAcquisitionThread(nullptr));
}

TEST_F(TransferTest, SettersChangeNothingOnceConnected)
{
  int port = 0;
  ASSERT_NO_FATAL_FAILURE(this->ServeThePeer(&port));

  this->Transfer->SetClientMode("elsewhere", 1);
  this->Transfer->SetServer("elsewhere", 2);
  this->Transfer->SetServerMode(3);
  EXPECT_EQ(TransferOpenIGTLink::MODE_SERVER, this->Transfer->GetMode());
  EXPECT_EQ("", this->Transfer->GetHostname());
  EXPECT_EQ(port, this->Transfer->GetPort());
  EXPECT_EQ(TransferOpenIGTLink::CONNECTION_ACTIVE, this->Transfer->GetConnectionState());
  this->StopPromptly(this->Transfer.get(), "transfer thread");
}

TEST_F(TransferTest, WithoutAModeTheWorkerEndsAfterOneAttempt)
{
  this->Transfer->Run();
  ASSERT_TRUE(Eventually([this]() { return this->Transfer->GetStatus() == Thread::STATUS_STOPPED; },
                         EVENT_SECONDS))
      << "the worker did not end by itself";

  EXPECT_EQ(1, this->Console.Err.CountLines("TransferOpenIGTLink::Process(): alive."));
  EXPECT_EQ("this->Mode =  0\n", this->Console.Out.Text());
  EXPECT_EQ(TransferOpenIGTLink::CONNECTION_IDLE, this->Transfer->GetConnectionState());
  EXPECT_EQ(-1, this->Transfer->WorkerId());
}

// The server's end of a connection that it closed first stays in TIME_WAIT
// on the port for a minute; a new server must still listen there at once
// (a restarted program on its usual port).
TEST_F(TransferTest, ANewServerListensAtOnceOnThePortOfAConnectionItJustClosed)
{
  int port = 0;
  ASSERT_NO_FATAL_FAILURE(this->ServeThePeer(&port));
  this->StopPromptly(this->Transfer.get(), "transfer thread");
  this->Transfer->Disconnect();
  ASSERT_TRUE(this->Peer->WaitForClose(EVENT_SECONDS)) << "the server did not close first";

  const std::string waiting =
      "TransferOpenIGTLink: Waiting for client @ port #" + std::to_string(port);
  const int waitingBefore = this->Console.Err.CountLines(waiting);
  TestTransfer second;
  second.SetServerMode(port);
  second.Run();
  // A refused listen writes its line before the waiting line.
  bool waited = this->WaitForErr(waiting, waitingBefore + 1);
  const int refused =
      this->Console.Err.CountLines("Failed to listen on port #" + std::to_string(port));
  EXPECT_EQ(0, refused);
  TestPeer again;
  bool connected = waited && refused == 0 && again.Connect(port, EVENT_SECONDS) &&
                   this->WaitForErr("TransferOpenIGTLink::Process(): Client Connected.", 2);
  this->StopPromptly(&second, "second transfer thread");
  EXPECT_TRUE(waited);
  EXPECT_TRUE(connected) << "no client reached the new server";
}

// Both ends of a new local connection pass a byte.
bool PairWorks(const int pair[2])
{
  char byte = 'x';
  return ::send(pair[0], &byte, 1, MSG_NOSIGNAL) == 1 &&
         ::recv(pair[1], &byte, 1, MSG_DONTWAIT) == 1;
}

TEST_F(TransferTest, DisconnectClosesThePeersConnectionAndNothingElse)
{
  EXPECT_EQ(1, this->Transfer->Disconnect()) << "without a connection";

  int port = 0;
  ASSERT_NO_FATAL_FAILURE(this->ServeThePeer(&port));

  EXPECT_EQ(1, this->Transfer->Disconnect());
  EXPECT_TRUE(this->Peer->WaitForClose(EVENT_SECONDS)) << "the peer still has a connection";

  // New descriptors take the lowest free numbers: had the first Disconnect
  // freed the connection's descriptor, a repeated one would now hit these.
  int during[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, during));
  EXPECT_EQ(1, this->Transfer->Disconnect()) << "a second time";
  EXPECT_TRUE(PairWorks(during)) << "descriptors " << during[0] << ", " << during[1];

  // After Stop the worker has released its sockets; the driver's Disconnect
  // that follows must touch no descriptor either.
  this->StopPromptly(this->Transfer.get(), "transfer thread");
  int after[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, after));
  EXPECT_EQ(1, this->Transfer->Disconnect()) << "after Stop";
  EXPECT_TRUE(PairWorks(during)) << "descriptors " << during[0] << ", " << during[1];
  EXPECT_TRUE(PairWorks(after)) << "descriptors " << after[0] << ", " << after[1];
  for (int fd : {during[0], during[1], after[0], after[1]})
  {
    ::close(fd);
  }
}

// --- Stop in every state ----------------------------------------------------

class TransferStopTest;

// A state of the connection and how the test brings the transfer thread there.
struct StopCase
{
  const char* Name;
  void (*Reach)(TransferStopTest* test);
};

void PrintTo(const StopCase& c, std::ostream* os)
{
  *os << c.Name;
}

class TransferStopTest : public TransferTest, public ::testing::WithParamInterface<StopCase>
{
public:
  void WaitingForClient()
  {
    const int port = Loopback::FreePort();
    this->Transfer->SetServerMode(port);
    this->Transfer->Run();
    ASSERT_TRUE(this->WaitForErr("TransferOpenIGTLink: Waiting for client @ port #" +
                                 std::to_string(port)));
  }

  void ListeningOnATakenPort()
  {
    const int port = Loopback::FreePort();
    this->Blocker.reset(new TestPeer());
    ASSERT_TRUE(this->Blocker->Listen(port));
    this->Transfer->SetServerMode(port);
    this->Transfer->Run();
    ASSERT_TRUE(
        this->WaitForErr("TransferOpenIGTLink: Failed to listen on port #" + std::to_string(port)));
    ASSERT_TRUE(this->WaitForErr("TransferOpenIGTLink: Waiting for client @ port #"));
  }

  void RetryingAsClient()
  {
    this->Transfer->SetClientMode("127.0.0.1", Loopback::FreePort());
    this->Transfer->Run();
    ASSERT_TRUE(this->WaitForErr("r: -1", 20));
  }

  void ServingAndSending()
  {
    this->LinkTracker(50.0f);
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(this->ServeThePeer(&port));
    this->Tracker->Run();
    ASSERT_EQ(3, ReadFrames(*this->Peer, 3, EVENT_SECONDS));
  }

  void ConnectedAsClientAndSending()
  {
    const int port = Loopback::FreePort();
    ASSERT_TRUE(this->Peer->Listen(port));
    this->LinkTracker(50.0f);
    this->Transfer->SetClientMode("127.0.0.1", port);
    this->Transfer->Run();
    ASSERT_TRUE(this->Peer->Accept(EVENT_SECONDS));
    ASSERT_TRUE(this->WaitForErr("TransferOpenIGTLink::Process(): Client Connected."));
    this->Tracker->Run();
    ASSERT_EQ(3, ReadFrames(*this->Peer, 3, EVENT_SECONDS));
  }

  void PeerGone()
  {
    this->ServingAndSending();
    if (this->HasFatalFailure())
    {
      return;
    }
    this->Peer->Close();
    ASSERT_TRUE(this->WaitForErr("Error : Connection Lost!", 2));
    // The receive worker saw the close while it waited for a header: one
    // line, exactly as the program has always written it.
    ASSERT_TRUE(this->WaitForErr("Irregluar size."));
    EXPECT_EQ(1, this->Console.Err.CountExactLines("Irregluar size."));
  }

  // A server whose accept queue is full drops the connect attempt's SYNs:
  // the attempt blocks in the system's connect until its timeout.
  void ConnectingToAServerThatDropsTheAttempt()
  {
    int listener = Loopback::Listen(0, 0);
    ASSERT_GE(listener, 0);
    this->Held.push_back(listener);
    const int port = Loopback::LocalPort(listener);
    int filler = Loopback::Connect(port, EVENT_SECONDS);
    ASSERT_GE(filler, 0);
    this->Held.push_back(filler);

    this->Transfer->SetClientMode("127.0.0.1", port);
    this->Transfer->Run();
    ASSERT_TRUE(this->WaitForErr("TransferOpenIGTLink: Connecting to server..."));
    // The attempt must really be held for the case to mean anything: its
    // socket waits for an answer to its SYN.
    ASSERT_TRUE(Eventually([port]() { return SynSentTo(port); }, EVENT_SECONDS))
        << "the connect attempt was not held";
    ASSERT_EQ(0, this->Console.Err.CountLines("r: ")) << "the connect attempt was not held";
  }

  // A peer that never reads, with a tiny receive buffer, and frames as fast
  // as the simulator makes them: the send blocks once the buffers are full.
  void PeerNeverReads()
  {
    const int port = Loopback::FreePort();
    this->LinkTracker(5000.0f);
    this->Transfer->SetServerMode(port);
    this->Transfer->Run();
    ASSERT_TRUE(this->Peer->Connect(port, EVENT_SECONDS));
    this->Peer->SetReceiveBuffer(1024);
    ASSERT_TRUE(this->WaitForErr("TransferOpenIGTLink::Process(): Client Connected."));
    this->Tracker->Run();
    // More frames made than sent, by more than the trigger queue holds: the
    // sender is stuck in its send.
    ASSERT_TRUE(Eventually(
        [this]() {
          return this->Console.Err.CountLines("AcquisitionTrackingSimulator::Process(): frame in") -
                     this->Console.Err.CountLines("PackSize:  ") >
                 300;
        },
        60.0))
        << "the sender kept up with the frames";
  }
};

TEST_P(TransferStopTest, StopReturnsAndReleasesEverything)
{
  GetParam().Reach(this);
  if (this->HasFatalFailure())
  {
    return;
  }

  this->StopPromptly(this->Transfer.get(), "transfer thread");
  EXPECT_EQ(Thread::STATUS_STOPPED, this->Transfer->GetStatus());
  EXPECT_EQ(TransferOpenIGTLink::CONNECTION_IDLE, this->Transfer->GetConnectionState());
  EXPECT_EQ(-1, this->Transfer->WorkerId());

  if (this->Tracker)
  {
    this->StopPromptly(this->Tracker.get(), "simulator");
  }
  this->Peer.reset();
  this->Blocker.reset();
  for (int fd : this->Held)
  {
    ::close(fd);
  }
  EXPECT_EQ(this->BaselineDescriptors, ProgramProcess::OpenDescriptorsOf(::getpid()))
      << "descriptors left open after the run";
}

INSTANTIATE_TEST_SUITE_P(
    States, TransferStopTest,
    ::testing::Values(
        StopCase{"WaitingForClient", [](TransferStopTest* t) { t->WaitingForClient(); }},
        StopCase{"ListeningOnATakenPort", [](TransferStopTest* t) { t->ListeningOnATakenPort(); }},
        StopCase{"RetryingAsClient", [](TransferStopTest* t) { t->RetryingAsClient(); }},
        StopCase{"ServingAndSending", [](TransferStopTest* t) { t->ServingAndSending(); }},
        StopCase{"ConnectedAsClientAndSending",
                 [](TransferStopTest* t) { t->ConnectedAsClientAndSending(); }},
        StopCase{"PeerGone", [](TransferStopTest* t) { t->PeerGone(); }},
        StopCase{"PeerNeverReads", [](TransferStopTest* t) { t->PeerNeverReads(); }},
        StopCase{"ConnectingToAServerThatDropsTheAttempt",
                 [](TransferStopTest* t) { t->ConnectingToAServerThatDropsTheAttempt(); }}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.Name); });
}  // namespace
