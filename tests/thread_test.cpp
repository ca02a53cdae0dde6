// Tests of Thread: the trigger in its three modes, the FIFO ring, the status
// protocol of Run, Stop, Sleep and Resume, and how a worker is ended and
// joined. The workers here are small Thread subclasses that record what their
// WaitForTrigger calls return, so that the test thread can drive them step by
// step and check every result.
#include "Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>

#include "ConsoleLine.h"
#include "Eventually.h"
#include "ThreadFunction.h"

namespace
{

// Generous: a test waits this long for an event before it gives up on it.
const std::chrono::seconds DEADLINE(10);
const double DEADLINE_SECONDS = 10.0;

void* Ptr(intptr_t value)
{
  return reinterpret_cast<void*>(value);
}

intptr_t Value(void* ptr)
{
  return reinterpret_cast<intptr_t>(ptr);
}

// Waits for a condition that another thread makes true; false at the deadline.
template <typename Condition>
bool Eventually(Condition condition)
{
  return ::Eventually(condition, DEADLINE_SECONDS);
}

// Runs call on a thread of its own and waits for it to return; false if it
// has not returned by the deadline (it is then still running).
template <typename Call>
bool ReturnsInTime(std::future<void>* done, Call call)
{
  *done = std::async(std::launch::async, call);
  return done->wait_for(DEADLINE) == std::future_status::ready;
}

// What a worker has done, shared between the worker and the test and owned by
// the test, so that it outlives the worker's object. The gate is the
// worker's own blocking call: the worker waits until it is opened.
struct WorkerLog
{
  enum { CAPACITY = 6000 };

  std::mutex Mutex;
  std::condition_variable Changed;
  bool GateOpen = false;
  int Entered = 0;   // runs of Process begun
  int Returned = 0;  // runs of Process ended
  int Count = 0;     // values recorded
  intptr_t Values[CAPACITY];

  void Record(void* value)
  {
    std::lock_guard<std::mutex> lock(this->Mutex);
    if (this->Count < CAPACITY)
    {
      this->Values[this->Count] = Value(value);
    }
    ++this->Count;
    this->Changed.notify_all();
  }
  // Returns the number of the run begun.
  int Enter()
  {
    std::lock_guard<std::mutex> lock(this->Mutex);
    this->Changed.notify_all();
    return ++this->Entered;
  }
  void Return()
  {
    std::lock_guard<std::mutex> lock(this->Mutex);
    ++this->Returned;
    this->Changed.notify_all();
  }
  void OpenGate()
  {
    std::lock_guard<std::mutex> lock(this->Mutex);
    this->GateOpen = true;
    this->Changed.notify_all();
  }
  void WaitAtGate()
  {
    std::unique_lock<std::mutex> lock(this->Mutex);
    this->Changed.wait(lock, [this] { return this->GateOpen; });
  }
  // Waits until pred holds (it is called under the lock); false at the deadline.
  template <typename Pred>
  bool WaitFor(Pred pred)
  {
    std::unique_lock<std::mutex> lock(this->Mutex);
    return this->Changed.wait_for(lock, DEADLINE, [&] { return pred(*this); });
  }
  int ReturnedRuns()
  {
    std::lock_guard<std::mutex> lock(this->Mutex);
    return this->Returned;
  }
  int Recorded()
  {
    std::lock_guard<std::mutex> lock(this->Mutex);
    return this->Count;
  }
};

// A worker that calls WaitForTrigger once for every wait the test asks for
// and records each result. Between waits it blocks on a condition of its own,
// which a stop ends through InterruptProcess.
class TriggerProbe : public Thread
{
public:
  using Thread::DisableTrigger;
  using Thread::EnableTrigger;
  using Thread::ResetTriggerCounter;
  using Thread::SetTriggerMode;
  using Thread::ThreadID;

  void RequestWait()
  {
    std::lock_guard<std::mutex> lock(this->Mutex);
    ++this->Requested;
    this->Changed.notify_all();
  }
  // Waits until count results have been recorded in all.
  bool WaitForResults(int count)
  {
    std::unique_lock<std::mutex> lock(this->Mutex);
    return this->Changed.wait_for(lock, DEADLINE, [&] { return this->Count >= count; });
  }
  int ResultCount()
  {
    std::lock_guard<std::mutex> lock(this->Mutex);
    return this->Count;
  }
  intptr_t Result(int index)
  {
    std::lock_guard<std::mutex> lock(this->Mutex);
    return this->Results[index];
  }
  int ProcessRuns()
  {
    std::lock_guard<std::mutex> lock(this->Mutex);
    return this->Runs;
  }

protected:
  void Process() override
  {
    std::unique_lock<std::mutex> lock(this->Mutex);
    ++this->Runs;
    for (;;)
    {
      this->Changed.wait(
          lock, [this] { return this->IsStopRequested() || this->Taken < this->Requested; });
      if (this->IsStopRequested())
      {
        break;
      }
      ++this->Taken;
      lock.unlock();
      void* result = this->WaitForTrigger();
      lock.lock();
      if (this->IsStopRequested())
      {
        break;
      }
      if (this->Count < CAPACITY)
      {
        this->Results[this->Count++] = Value(result);
      }
      this->Changed.notify_all();
    }
    // Waits asked for and not made belong to this run only.
    this->Taken = this->Requested;
  }

  void InterruptProcess() override
  {
    std::lock_guard<std::mutex> lock(this->Mutex);
    this->Changed.notify_all();
  }

private:
  enum { CAPACITY = 512 };
  std::mutex Mutex;
  std::condition_variable Changed;
  int Requested = 0;
  int Taken = 0;
  int Count = 0;
  int Runs = 0;
  intptr_t Results[CAPACITY] = {};
};

// Drives one TriggerProbe: each Expect... step asks the worker for one wait.
class TriggerTest : public ::testing::Test
{
protected:
  void TearDown() override { this->Probe.Stop(); }

  void Start(int mode)
  {
    this->Probe.EnableTrigger();
    this->Probe.SetTriggerMode(mode);
    ASSERT_EQ(Thread::STATUS_RUNNING, this->Probe.Run());
  }

  // The wait returns without any further pull, with this value.
  void ExpectTake(intptr_t expected)
  {
    int before = this->Probe.ResultCount();
    this->Probe.RequestWait();
    ASSERT_TRUE(this->Probe.WaitForResults(before + 1)) << "the wait blocked";
    EXPECT_EQ(expected, this->Probe.Result(before));
  }

  // The wait blocks: the worker shows STATUS_WAITING and has returned nothing.
  void ExpectBlocks()
  {
    int before = this->Probe.ResultCount();
    this->Probe.RequestWait();
    ASSERT_TRUE(Eventually([&] {
      return this->Probe.GetStatus() == Thread::STATUS_WAITING ||
             this->Probe.ResultCount() > before;
    }));
    EXPECT_EQ(before, this->Probe.ResultCount()) << "the wait returned at once";
    EXPECT_EQ(Thread::STATUS_WAITING, this->Probe.GetStatus());
    this->Pending = before;
  }

  // The blocked wait of ExpectBlocks returns, with this value.
  void ExpectReleased(intptr_t expected)
  {
    ASSERT_TRUE(this->Probe.WaitForResults(this->Pending + 1))
        << "the pull did not wake the waiter";
    EXPECT_EQ(expected, this->Probe.Result(this->Pending));
    EXPECT_EQ(Thread::STATUS_RUNNING, this->Probe.GetStatus());
  }

  TriggerProbe Probe;
  int Pending = 0;  // index of the result of the wait that ExpectBlocks left blocked
};

// The numbers themselves are fixed: Run and Stop return a status to callers
// that compare it with plain numbers (Run on a waiting thread returns 3), so
// every expectation above that names a constant relies on these.
TEST(ThreadNumbersTest, StatusAndTriggerModeValuesAreTheFixedOnes)
{
  const struct
  {
    const char* Name;
    int Value;
    int Fixed;
  } cases[] = {
      {"STATUS_RUNNING", Thread::STATUS_RUNNING, 0},
      {"STATUS_STOPPED", Thread::STATUS_STOPPED, 1},
      {"STATUS_SLEEPING", Thread::STATUS_SLEEPING, 2},
      {"STATUS_WAITING", Thread::STATUS_WAITING, 3},
      {"TRIGGER_MODE_SIGNAL", Thread::TRIGGER_MODE_SIGNAL, 0},
      {"TRIGGER_MODE_COUNT", Thread::TRIGGER_MODE_COUNT, 1},
      {"TRIGGER_MODE_FIFO", Thread::TRIGGER_MODE_FIFO, 2},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.Fixed, c.Value) << c.Name;
  }
}

TEST_F(TriggerTest, SignalModeBlocksEvenAfterEarlierPullsAndWakesOnTheNextPull)
{
  Start(Thread::TRIGGER_MODE_SIGNAL);
  this->Probe.PullTrigger();
  this->Probe.PullTrigger();
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, this->Probe.PullTrigger(Ptr(7)));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());

  ExpectBlocks();
  this->Probe.PullTrigger();
  ExpectReleased(0);
  // Nothing was counted: the next wait blocks again.
  ExpectBlocks();
  this->Probe.PullTrigger();
  ExpectReleased(0);
}

TEST_F(TriggerTest, CountModeTakesOneCountPerWait)
{
  Start(Thread::TRIGGER_MODE_COUNT);
  this->Probe.PullTrigger();
  this->Probe.PullTrigger();
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, this->Probe.PullTrigger(Ptr(7)));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());

  testing::internal::CaptureStderr();
  ExpectTake(0);
  EXPECT_EQ("Thread::WaitForTrigger\nThread::WaitForTrigger: trigger pulled.\n",
            testing::internal::GetCapturedStderr());
  ExpectTake(0);
  ExpectBlocks();
  this->Probe.PullTrigger();
  ExpectReleased(0);
}

TEST_F(TriggerTest, FifoModeReturnsTheValuesInTheOrderOfPulling)
{
  Start(Thread::TRIGGER_MODE_FIFO);
  // PullTrigger() counts nothing in FIFO mode, so the wait still blocks.
  this->Probe.PullTrigger();
  this->Probe.PullTrigger();
  ExpectBlocks();
  EXPECT_EQ(1, this->Probe.PullTrigger(Ptr(5)));
  ExpectReleased(5);

  EXPECT_EQ(1, this->Probe.PullTrigger(Ptr(6)));
  EXPECT_EQ(1, this->Probe.PullTrigger(nullptr));
  EXPECT_EQ(1, this->Probe.PullTrigger(Ptr(-8)));
  ExpectTake(6);
  ExpectTake(0);  // a null value comes out as null
  ExpectTake(-8);
  ExpectBlocks();
  EXPECT_EQ(1, this->Probe.PullTrigger(Ptr(9)));
  ExpectReleased(9);
}

TEST_F(TriggerTest, RingHolds255EntriesAndRefusesTheNext)
{
  Start(Thread::TRIGGER_MODE_FIFO);
  for (intptr_t value = 1; value <= 255; ++value)
  {
    EXPECT_EQ(1, this->Probe.PullTrigger(Ptr(value))) << "entry " << value;
  }
  EXPECT_EQ(0, this->Probe.PullTrigger(Ptr(256)));
  EXPECT_EQ(0, this->Probe.PullTrigger(Ptr(257)));
  for (intptr_t value = 1; value <= 255; ++value)
  {
    ExpectTake(value);
  }
  // The refused pulls were not counted.
  ExpectBlocks();
  EXPECT_EQ(1, this->Probe.PullTrigger(Ptr(258)));
  ExpectReleased(258);
}

TEST_F(TriggerTest, ResetCounterLeavesTheEntriesAndTheNextTriggerReleasesTheOldest)
{
  Start(Thread::TRIGGER_MODE_FIFO);
  EXPECT_EQ(1, this->Probe.PullTrigger(Ptr(1)));
  EXPECT_EQ(1, this->Probe.PullTrigger(Ptr(2)));
  EXPECT_EQ(1, this->Probe.PullTrigger(Ptr(3)));
  this->Probe.ResetTriggerCounter();
  ExpectBlocks();
  EXPECT_EQ(1, this->Probe.PullTrigger(Ptr(4)));
  ExpectReleased(1);
  // The counter is 0 again while 2, 3 and 4 wait in the ring.
  ExpectBlocks();
  EXPECT_EQ(1, this->Probe.PullTrigger(Ptr(5)));
  ExpectReleased(2);
}

TEST_F(TriggerTest, DisabledTriggerReturnsAtOnceAndKeepsTheEntries)
{
  // A new thread's trigger is disabled.
  this->Probe.SetTriggerMode(Thread::TRIGGER_MODE_FIFO);
  ASSERT_EQ(Thread::STATUS_RUNNING, this->Probe.Run());
  EXPECT_EQ(1, this->Probe.PullTrigger(Ptr(4)));
  testing::internal::CaptureStderr();
  ExpectTake(0);
  ExpectTake(0);
  EXPECT_EQ("Thread::WaitForTrigger\nThread::WaitForTrigger\n",
            testing::internal::GetCapturedStderr());

  this->Probe.EnableTrigger();
  ExpectTake(4);
  this->Probe.DisableTrigger();
  ExpectTake(0);
}

TEST_F(TriggerTest, TriggersPulledWhileStoppedOrSleepingAreIgnored)
{
  this->Probe.EnableTrigger();
  this->Probe.SetTriggerMode(Thread::TRIGGER_MODE_COUNT);
  this->Probe.PullTrigger();
  ASSERT_EQ(Thread::STATUS_RUNNING, this->Probe.Run());
  ExpectBlocks();
  this->Probe.PullTrigger();
  ExpectReleased(0);

  EXPECT_EQ(0, this->Probe.Sleep());
  this->Probe.PullTrigger();
  this->Probe.SetTriggerMode(Thread::TRIGGER_MODE_FIFO);
  EXPECT_EQ(0, this->Probe.PullTrigger(Ptr(1)));
  EXPECT_EQ(0, this->Probe.Resume());
  ExpectBlocks();
  EXPECT_EQ(1, this->Probe.PullTrigger(Ptr(2)));
  ExpectReleased(2);

  ASSERT_EQ(Thread::STATUS_STOPPED, this->Probe.Stop());
  EXPECT_EQ(0, this->Probe.PullTrigger(Ptr(3)));
  this->Probe.SetTriggerMode(Thread::TRIGGER_MODE_COUNT);
  this->Probe.PullTrigger();
  ASSERT_EQ(Thread::STATUS_RUNNING, this->Probe.Run());
  ExpectBlocks();
  this->Probe.PullTrigger();
  ExpectReleased(0);
}

TEST_F(TriggerTest, SecondRunKeepsTheCounterAndStartsWithAnEmptyRing)
{
  Start(Thread::TRIGGER_MODE_FIFO);
  EXPECT_EQ(1, this->Probe.PullTrigger(Ptr(1)));
  EXPECT_EQ(1, this->Probe.PullTrigger(Ptr(2)));
  ASSERT_EQ(Thread::STATUS_STOPPED, this->Probe.Stop());
  ASSERT_EQ(Thread::STATUS_RUNNING, this->Probe.Run());
  // Two counts carried over, and no entries for them.
  ExpectTake(0);
  ExpectTake(0);
  ExpectBlocks();
  EXPECT_EQ(1, this->Probe.PullTrigger(Ptr(3)));
  ExpectReleased(3);
}

TEST_F(TriggerTest, RunRefusesWhileAWorkerIsRunningWaitingOrSleeping)
{
  Start(Thread::TRIGGER_MODE_FIFO);
  int id = this->Probe.ThreadID;
  EXPECT_GE(id, 0);

  testing::internal::CaptureStderr();
  EXPECT_EQ(Thread::STATUS_RUNNING, this->Probe.Run());
  EXPECT_EQ("", testing::internal::GetCapturedStderr());

  ExpectBlocks();
  EXPECT_EQ(Thread::STATUS_WAITING, this->Probe.Run());
  EXPECT_EQ(1, this->Probe.PullTrigger(Ptr(1)));
  ExpectReleased(1);

  // Sleeping: the worker lives on and its ring is not replaced.
  EXPECT_EQ(1, this->Probe.PullTrigger(Ptr(2)));
  EXPECT_EQ(0, this->Probe.Sleep());
  EXPECT_EQ(Thread::STATUS_SLEEPING, this->Probe.Run());
  EXPECT_EQ(0, this->Probe.Resume());
  ExpectTake(2);

  EXPECT_EQ(id, this->Probe.ThreadID);
  ASSERT_EQ(Thread::STATUS_STOPPED, this->Probe.Stop());
  EXPECT_EQ(1, this->Probe.ProcessRuns());
}

TEST_F(TriggerTest, StopOnAStoppedOrSleepingThreadChangesNothing)
{
  EXPECT_EQ(Thread::STATUS_STOPPED, this->Probe.GetStatus());
  EXPECT_EQ(-1, this->Probe.ThreadID);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Thread::STATUS_STOPPED, this->Probe.Stop());
  EXPECT_EQ("", testing::internal::GetCapturedStderr());

  Start(Thread::TRIGGER_MODE_FIFO);
  EXPECT_EQ(0, this->Probe.Sleep());
  testing::internal::CaptureStderr();
  EXPECT_EQ(Thread::STATUS_SLEEPING, this->Probe.Stop());
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ(Thread::STATUS_SLEEPING, this->Probe.GetStatus());
  // The worker still serves its trigger once the thread is resumed.
  EXPECT_EQ(0, this->Probe.Resume());
  EXPECT_EQ(1, this->Probe.PullTrigger(Ptr(6)));
  ExpectTake(6);
}

TEST_F(TriggerTest, ThreadResumedBeforeItsFirstRunHasNoRingAndRefusesFifoTriggers)
{
  this->Probe.EnableTrigger();
  this->Probe.SetTriggerMode(Thread::TRIGGER_MODE_FIFO);
  EXPECT_EQ(0, this->Probe.Resume());
  EXPECT_EQ(Thread::STATUS_RUNNING, this->Probe.GetStatus());
  EXPECT_EQ(0, this->Probe.PullTrigger(Ptr(1)));
  EXPECT_EQ(0, this->Probe.PullTrigger(Ptr(2)));
  // No worker was ever started.
  EXPECT_EQ(Thread::STATUS_STOPPED, this->Probe.Stop());
  EXPECT_EQ(0, this->Probe.ProcessRuns());
}

// Stands in for std::cerr's buffer and holds the thread that writes a line
// holding `marker` inside that write until Release.
class StallingBuffer : public std::streambuf
{
public:
  explicit StallingBuffer(const char* marker) : Marker(marker) {}

  bool WaitUntilStalled()
  {
    std::unique_lock<std::mutex> lock(this->Mutex);
    return this->Changed.wait_for(lock, DEADLINE, [this] { return this->Stalled; });
  }
  void Release()
  {
    std::lock_guard<std::mutex> lock(this->Mutex);
    this->Released = true;
    this->Changed.notify_all();
  }

protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override
  {
    if (std::string(text, static_cast<size_t>(count)).find(this->Marker) != std::string::npos)
    {
      std::unique_lock<std::mutex> lock(this->Mutex);
      this->Stalled = true;
      this->Changed.notify_all();
      this->Changed.wait(lock, [this] { return this->Released; });
    }
    return count;
  }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }

private:
  std::string Marker;
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Stalled = false;
  bool Released = false;
};

// A pull made once the waiter shows STATUS_WAITING must wake it. The waiter
// is held in the line that it writes between setting STATUS_WAITING and
// waiting, so the pull lands exactly there.
TEST_F(TriggerTest, SignalPulledOnceTheWaiterShowsWaitingWakesIt)
{
  Start(Thread::TRIGGER_MODE_SIGNAL);
  StallingBuffer stall("Thread::WaitForTrigger: Wait");
  std::streambuf* original = std::cerr.rdbuf(&stall);
  this->Probe.RequestWait();
  bool stalled = stall.WaitUntilStalled();
  EXPECT_TRUE(stalled);
  EXPECT_EQ(Thread::STATUS_WAITING, this->Probe.GetStatus());
  this->Probe.PullTrigger();
  stall.Release();
  bool woke = this->Probe.WaitForResults(1);
  // The worker is joined before std::cerr gets its buffer back.
  this->Probe.Stop();
  std::cerr.rdbuf(original);
  EXPECT_TRUE(woke) << "the pull was lost";
}

// A worker that blocks where the test asks: in WaitForTrigger (FIFO mode,
// recording each value it takes, set up by the worker itself as the transfer
// thread does) or in a blocking call of its own, which InterruptProcess ends.
class BlockingWorker : public Thread
{
public:
  enum Place { IN_TRIGGER_WAIT, IN_OWN_CALL, IN_SLEEP };

  BlockingWorker(Place place, WorkerLog* log) : Where(place), Log(log) {}

  using Thread::Exit;

protected:
  void Process() override
  {
    this->Log->Enter();
    if (this->Where == IN_OWN_CALL)
    {
      this->Log->WaitAtGate();
    }
    else if (this->Where == IN_SLEEP)
    {
      // About 24.8 days: only the stop request ends it.
      this->SleepWatchingStop(2147483647);
    }
    else
    {
      this->ResetTriggerCounter();
      this->EnableTrigger();
      this->SetTriggerMode(TRIGGER_MODE_FIFO);
      for (;;)
      {
        void* value = this->WaitForTrigger();
        if (this->IsStopRequested())
        {
          break;
        }
        this->Log->Record(value);
      }
    }
    this->Log->Return();
  }

  void InterruptProcess() override { this->Log->OpenGate(); }

private:
  Place Where;
  WorkerLog* Log;
};

struct EndCase
{
  const char* Name;
  BlockingWorker::Place Where;
  bool Sleeping;
  enum { BY_STOP, BY_EXIT, BY_END_WORKER } By;
};

TEST(ThreadEndTest, EndsAWorkerWhereverItIsBlocked)
{
  const EndCase cases[] = {
      {"waiting for a trigger, Stop", BlockingWorker::IN_TRIGGER_WAIT, false, EndCase::BY_STOP},
      {"waiting for a trigger, EndWorker", BlockingWorker::IN_TRIGGER_WAIT, false,
       EndCase::BY_END_WORKER},
      {"in its own call, Stop", BlockingWorker::IN_OWN_CALL, false, EndCase::BY_STOP},
      {"in a stop-aware sleep, Stop", BlockingWorker::IN_SLEEP, false, EndCase::BY_STOP},
      {"in a stop-aware sleep, EndWorker", BlockingWorker::IN_SLEEP, false, EndCase::BY_END_WORKER},
      {"in its own call, Exit", BlockingWorker::IN_OWN_CALL, false, EndCase::BY_EXIT},
      {"in its own call, EndWorker", BlockingWorker::IN_OWN_CALL, false, EndCase::BY_END_WORKER},
      {"in its own call and sleeping, EndWorker", BlockingWorker::IN_OWN_CALL, true,
       EndCase::BY_END_WORKER},
  };
  for (const EndCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    WorkerLog log;
    std::unique_ptr<BlockingWorker> worker(new BlockingWorker(c.Where, &log));
    worker->Run();
    if (c.Where == BlockingWorker::IN_TRIGGER_WAIT)
    {
      ASSERT_TRUE(Eventually([&] { return worker->GetStatus() == Thread::STATUS_WAITING; }));
    }
    else
    {
      ASSERT_TRUE(log.WaitFor([](WorkerLog& l) { return l.Entered == 1; }));
    }
    if (c.Sleeping)
    {
      worker->Sleep();
    }

    int status = -1;
    std::future<void> done;
    testing::internal::CaptureStderr();
    bool ended = ReturnsInTime(&done, [&] {
      if (c.By == EndCase::BY_STOP)
      {
        status = worker->Stop();
      }
      else if (c.By == EndCase::BY_EXIT)
      {
        worker->Exit();
        status = worker->GetStatus();
      }
      else
      {
        worker->EndWorker();
        status = worker->GetStatus();
      }
    });
    if (!ended)
    {
      ADD_FAILURE() << "the worker was not ended";
      log.OpenGate();
      if (done.wait_for(DEADLINE) != std::future_status::ready)
      {
        std::abort();  // still blocked, and nothing left to end it with
      }
    }
    // Only Stop says so; Exit and EndWorker end the worker silently.
    EXPECT_EQ(c.By == EndCase::BY_STOP ? "Thread::stop(): the thread is stopped\n" : "",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(Thread::STATUS_STOPPED, status);
    // Ending returns only once Process has returned; a null result after a
    // stop is not taken as slot 0.
    EXPECT_EQ(1, log.ReturnedRuns());
    EXPECT_EQ(0, log.Recorded());
  }
}

// The owner that releases a worker without its teardown step (Stop or
// EndWorker) is caught by the base's destructor, wherever the worker is:
// BlockingWorker's Process uses its own members and it has no teardown of
// its own, so carrying on would use them after they are gone.
TEST(ThreadTeardownDeathTest, ReleasingAWorkerThatIsStillRunningIsReported)
{
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  const struct
  {
    const char* Name;
    BlockingWorker::Place Where;
    bool Sleeping;
  } cases[] = {
      {"waiting for a trigger", BlockingWorker::IN_TRIGGER_WAIT, false},
      {"in its own call", BlockingWorker::IN_OWN_CALL, false},
      {"in its own call and sleeping", BlockingWorker::IN_OWN_CALL, true},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Name);
    EXPECT_DEATH(
        {
          WorkerLog log;
          BlockingWorker* worker = new BlockingWorker(c.Where, &log);
          worker->Run();
          if (!log.WaitFor([](WorkerLog& l) { return l.Entered == 1; }))
          {
            std::exit(0);  // not the death looked for: the case fails
          }
          if (c.Sleeping)
          {
            worker->Sleep();
          }
          // Should the destructor wait on the worker instead of reporting,
          // the child ends normally at the deadline: the case fails, not hangs.
          std::thread([&log] {
            log.WaitFor([](WorkerLog&) { return false; });
            std::_Exit(0);
          }).detach();
          delete worker;
        },
        "Thread::~Thread\\(\\): the worker is still running");
  }
}

// A worker whose first Process returns by itself, after writing -1 into
// ThreadID as the transfer thread does; a later run blocks until interrupted.
class ReturningWorker : public Thread
{
public:
  explicit ReturningWorker(WorkerLog* log) : Log(log) {}

  igtl::MultiThreader::Pointer GetThreader() { return this->Threader; }

protected:
  void Process() override
  {
    if (this->Log->Enter() == 1)
    {
      this->ThreadID = -1;
    }
    else
    {
      this->Log->WaitAtGate();
    }
    this->Log->Return();
  }
  void InterruptProcess() override { this->Log->OpenGate(); }

private:
  WorkerLog* Log;
};

void* DoNothing(void*)
{
  return nullptr;
}

// The threader gives a new thread its lowest free slot and frees a slot only
// when it joins the slot's thread (TerminateThread), so the first free slot
// is the number of its threads that are not joined yet.
int FirstFreeSlot(igtl::MultiThreader* threader)
{
  int slot = threader->SpawnThread(AsThreadFunction(&DoNothing), nullptr);
  threader->TerminateThread(slot);
  return slot;
}

TEST(ThreadEndTest, WorkerWhoseProcessReturnedByItselfIsJoined)
{
  enum By { BY_RUN, BY_STOP, BY_DESTRUCTOR };
  const struct
  {
    const char* Name;
    By Joiner;
  } cases[] = {
      {"by the next Run", BY_RUN}, {"by Stop", BY_STOP}, {"by the destructor", BY_DESTRUCTOR}};

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Name);
    WorkerLog log;
    std::unique_ptr<ReturningWorker> worker(new ReturningWorker(&log));
    igtl::MultiThreader::Pointer threader = worker->GetThreader();
    worker->Run();
    ASSERT_TRUE(log.WaitFor([](WorkerLog& l) { return l.Returned == 1; }));
    ASSERT_TRUE(Eventually([&] { return worker->GetStatus() == Thread::STATUS_STOPPED; }));

    if (c.Joiner == BY_RUN)
    {
      ASSERT_EQ(Thread::STATUS_RUNNING, worker->Run());
      ASSERT_TRUE(log.WaitFor([](WorkerLog& l) { return l.Entered == 2; }));
      EXPECT_EQ(1, FirstFreeSlot(threader)) << "a slot besides the new worker's is held";
      EXPECT_EQ(Thread::STATUS_STOPPED, worker->Stop());
    }
    else if (c.Joiner == BY_STOP)
    {
      EXPECT_EQ(Thread::STATUS_STOPPED, worker->Stop());
    }
    else
    {
      worker.reset();
    }
    EXPECT_EQ(0, FirstFreeSlot(threader)) << "a finished worker is not joined";
  }
}

TEST(ThreadConcurrencyTest, ManyFifoTriggersPulledWhileTheWorkerWaitsAreAllTakenInOrder)
{
  const int pulls = 5000;
  static intptr_t accepted[pulls];
  int acceptedCount = 0;
  WorkerLog log;
  BlockingWorker worker(BlockingWorker::IN_TRIGGER_WAIT, &log);

  // Each pull and each wait writes its lines: keep them out of the test's log.
  testing::internal::CaptureStderr();
  worker.Run();
  bool waiting = Eventually([&] { return worker.GetStatus() == Thread::STATUS_WAITING; });
  std::thread puller([&] {
    for (intptr_t value = 1; value <= pulls; ++value)
    {
      if (worker.PullTrigger(Ptr(value)))
      {
        accepted[acceptedCount++] = value;
      }
    }
  });
  puller.join();
  bool allTaken = log.WaitFor([&](WorkerLog& l) { return l.Count >= acceptedCount; });
  int stopped = worker.Stop();
  testing::internal::GetCapturedStderr();

  ASSERT_TRUE(waiting);
  ASSERT_TRUE(allTaken) << log.Recorded() << " of " << acceptedCount << " accepted values taken";
  EXPECT_EQ(Thread::STATUS_STOPPED, stopped);
  // The ring holds 255 entries, so at least the first 255 pulls are accepted.
  EXPECT_GE(acceptedCount, 255);
  ASSERT_EQ(acceptedCount, log.Recorded()) << "values taken that were never accepted";
  for (int i = 0; i < acceptedCount; ++i)
  {
    ASSERT_EQ(accepted[i], log.Values[i]) << "at position " << i;
  }
}

}  // namespace
