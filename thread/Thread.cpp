#include "Thread.h"

#include <cstdint>
#include <cstdlib>

#include "ConsoleLine.h"
#include "MonotonicClock.h"
#include "MutexLocker.h"
#include "ThreadFunction.h"
#include "igtlOSUtil.h"

namespace
{
// Marks ThreadID while Run spawns a worker. The transfer thread's worker
// writes -1 into ThreadID when its Process ends, and without a mode its
// Process ends at once, possibly before SpawnThread has returned the id: the
// compare-exchange then keeps that -1 instead of recording a finished worker.
// (The program's command line always sets a mode; the race is the transfer
// thread's own, and its tests run it.)
const int THREAD_ID_SPAWNING = -2;
const int FIFO_SLOTS = 256;
}  // namespace

Thread::Thread()
    : ThreadID(-1),
      TriggerCondition(&WaitMutex),
      Status(STATUS_STOPPED),
      TriggerEnabled(0),
      TriggerMode(TRIGGER_MODE_SIGNAL),
      TriggerCounter(0),
      StopRequested(false),
      InProcess(false),
      Fifo(nullptr),
      FifoSize(0),
      FifoReadIndex(0),
      FifoWriteIndex(0),
      PullGeneration(0),
      WorkerID(-1)
{
  this->Threader = igtl::MultiThreader::New();
}

Thread::~Thread()
{
  if (this->InProcess)
  {
    // The subclass's part is gone while its Process may still use it, and
    // only the base's empty InterruptProcess is left to wake it: carrying on
    // would be a silent use of a destroyed object, or a hang.
    ConsoleLine::Err() << "Thread::~Thread(): the worker is still running; "
                          "stop it (Stop or EndWorker) before the object goes."
                       << ConsoleLine::END;
    std::abort();
  }
  // Only a worker whose Process has returned is left: it is joined.
  this->RequestStopAndJoin(JOIN_HOLDING_STATUS_LOCK, nullptr);
  {
    MutexLocker<Mutex> lock(&this->TriggerMutex);
    this->DeleteFifo();
  }
  this->Threader = nullptr;
}

int Thread::Run()
{
  int status = this->Status;
  if (status == STATUS_RUNNING || status == STATUS_WAITING || status == STATUS_SLEEPING)
  {
    return status;
  }

  // No worker uses the ring now (the status is STOPPED); a puller that passed
  // its status test before the last stop still meets the ring under this lock.
  {
    MutexLocker<Mutex> lock(&this->TriggerMutex);
    this->DeleteFifo();
    this->InitFifo(FIFO_SLOTS);
  }

  {
    MutexLocker<Mutex> lock(&this->StatusMutex);
    // A worker whose Process returned by itself is joined before a new one
    // starts.
    this->JoinWorker();
    this->StopRequested = false;
    this->Status = STATUS_RUNNING;
    this->ThreadID = THREAD_ID_SPAWNING;
    this->InProcess = true;
    int id = this->Threader->SpawnThread(AsThreadFunction(&Thread::CallProcess), this);
    if (id < 0)
    {
      // No worker was started.
      this->InProcess = false;
    }
    this->WorkerID = id;
    int expected = THREAD_ID_SPAWNING;
    this->ThreadID.compare_exchange_strong(expected, id);
    ConsoleLine::Err() << "Thread::run(): the thread is detached." << ConsoleLine::END;
  }

  this->Signal();
  return this->Status;
}

int Thread::Stop()
{
  int status = this->Status;
  if (status == STATUS_STOPPED)
  {
    // A worker whose Process returned by itself is joined, silently.
    MutexLocker<Mutex> lock(&this->StatusMutex);
    this->JoinWorker();
    return STATUS_STOPPED;
  }
  if (status != STATUS_RUNNING && status != STATUS_WAITING)
  {
    return status;
  }
  this->RequestStopAndJoin(JOIN_HOLDING_STATUS_LOCK, "Thread::stop(): the thread is stopped");
  return this->Status;
}

void Thread::Exit()
{
  if (this->Status != STATUS_RUNNING)
  {
    return;
  }
  this->RequestStopAndJoin(JOIN_AFTER_STATUS_LOCK, nullptr);
}

void Thread::EndWorker()
{
  this->RequestStopAndJoin(JOIN_HOLDING_STATUS_LOCK, nullptr);
}

int Thread::Sleep()
{
  MutexLocker<Mutex> lock(&this->StatusMutex);
  this->Status = STATUS_SLEEPING;
  return 0;
}

int Thread::Resume()
{
  MutexLocker<Mutex> lock(&this->StatusMutex);
  this->Status = STATUS_RUNNING;
  return 0;
}

void Thread::PullTrigger()
{
  if (this->TriggerMode == TRIGGER_MODE_FIFO)
  {
    return;
  }
  int status = this->Status;
  if (status != STATUS_WAITING && status != STATUS_RUNNING)
  {
    return;
  }
  {
    MutexLocker<Mutex> lock(&this->TriggerMutex);
    if (this->TriggerMode == TRIGGER_MODE_COUNT)
    {
      ++this->TriggerCounter;
    }
  }
  this->Signal();
}

int Thread::PullTrigger(void* ptr)
{
  if (this->TriggerMode != TRIGGER_MODE_FIFO)
  {
    return 0;
  }
  int status = this->Status;
  if (status != STATUS_WAITING && status != STATUS_RUNNING)
  {
    return 0;
  }
  ConsoleLine::Err() << "int Thread::PullTrigger(void* ptr): Signal" << ConsoleLine::END;
  int result = 0;
  {
    MutexLocker<Mutex> lock(&this->TriggerMutex);
    result = this->Push(ptr);
    if (result)
    {
      ++this->TriggerCounter;
    }
  }
  // The waiter is signalled whether or not the value was queued.
  this->Signal();
  return result;
}

void* Thread::WaitForTrigger()
{
  // A SIGNAL-mode wait ends on a pull made after the call began, never on
  // an earlier one; the count is taken before the status shows WAITING, so
  // a puller that sees WAITING always wakes this wait.
  unsigned long generation = 0;
  if (this->TriggerMode == TRIGGER_MODE_SIGNAL)
  {
    MutexLocker<SimpleMutex> lock(&this->WaitMutex);
    generation = this->PullGeneration;
  }

  ConsoleLine::Err() << "Thread::WaitForTrigger" << ConsoleLine::END;
  if (!this->TriggerEnabled || this->StopRequested)
  {
    return nullptr;
  }
  if (this->TriggerMode == TRIGGER_MODE_SIGNAL || this->TriggerCounter == 0)
  {
    this->Status = STATUS_WAITING;
    ConsoleLine::Err() << "Thread::WaitForTrigger: Wait" << ConsoleLine::END;
    {
      // The predicate is tested under the lock that every waker takes, so no
      // pull made after this point is lost.
      MutexLocker<SimpleMutex> lock(&this->WaitMutex);
      while (!this->StopRequested)
      {
        bool triggered = this->TriggerMode == TRIGGER_MODE_SIGNAL
                             ? this->PullGeneration != generation
                             : this->TriggerCounter > 0;
        if (triggered)
        {
          break;
        }
        this->TriggerCondition.Wait(&this->WaitMutex);
      }
    }
    if (this->StopRequested)
    {
      return nullptr;
    }
    this->Status = STATUS_RUNNING;
  }

  ConsoleLine::Err() << "Thread::WaitForTrigger: trigger pulled." << ConsoleLine::END;
  void* result = nullptr;
  MutexLocker<Mutex> lock(&this->TriggerMutex);
  int mode = this->TriggerMode;
  if (mode == TRIGGER_MODE_COUNT && this->TriggerCounter > 0)
  {
    --this->TriggerCounter;
  }
  else if (mode == TRIGGER_MODE_FIFO && this->TriggerCounter > 0)
  {
    --this->TriggerCounter;
    result = this->Pull();
  }
  return result;
}

void Thread::SleepWatchingStop(int ms)
{
  if (ms <= 0)
  {
    return;
  }
  const uint64_t end = MonotonicClock::NowNanoseconds() +
                       static_cast<uint64_t>(ms) * MonotonicClock::NANOSECONDS_PER_MILLISECOND;
  while (!this->IsStopRequested())
  {
    const uint64_t now = MonotonicClock::NowNanoseconds();
    if (now >= end)
    {
      return;
    }
    const double remainingMs = static_cast<double>(end - now) /
                               static_cast<double>(MonotonicClock::NANOSECONDS_PER_MILLISECOND);
    // To the nearest millisecond: truncation would make the 9.999 ms left a
    // microsecond after the start a 9 ms sleep, and the 0.999 ms of a 1 ms
    // sleep no sleep at all, so a frame period would jump by a millisecond
    // from one frame to the next.
    if (remainingMs < 0.5)
    {
      return;
    }
    igtl::Sleep(remainingMs > SLEEP_SLICE_MS ? SLEEP_SLICE_MS
                                             : static_cast<int>(remainingMs + 0.5));
  }
}

void* Thread::CallProcess(igtl::MultiThreader::ThreadInfo* info)
{
  Thread* self = static_cast<Thread*>(info->UserData);
  self->Process();
  self->Status = STATUS_STOPPED;
  self->InProcess = false;
  return nullptr;
}

void Thread::RequestStopAndJoin(JoinPlace join, const char* line)
{
  // Requested before the wake-up: the woken worker's predicate sees it.
  this->StopRequested = true;
  this->Signal();
  this->InterruptProcess();

  int worker = -1;
  {
    MutexLocker<Mutex> lock(&this->StatusMutex);
    this->Status = STATUS_STOPPED;
    if (join == JOIN_HOLDING_STATUS_LOCK)
    {
      this->JoinWorker();
    }
    else
    {
      worker = this->WorkerID;
      this->WorkerID = -1;
    }
  }
  if (join == JOIN_AFTER_STATUS_LOCK)
  {
    if (worker >= 0)
    {
      // Returns once the worker's thread function has returned.
      this->Threader->TerminateThread(worker);
    }
    this->ThreadID = -1;
  }
  if (line)
  {
    ConsoleLine::Err() << line << ConsoleLine::END;
  }
}

void Thread::JoinWorker()
{
  this->StatusMutex.AssertHeld();
  if (this->WorkerID >= 0)
  {
    // Returns once the worker's thread function has returned.
    this->Threader->TerminateThread(this->WorkerID);
    this->WorkerID = -1;
  }
  this->ThreadID = -1;
}

void Thread::Signal()
{
  {
    MutexLocker<SimpleMutex> lock(&this->WaitMutex);
    ++this->PullGeneration;
  }
  // Signalled after the unlock: the waiter checks its predicate under
  // WaitMutex, so no wake-up is lost, and a woken waiter does not at once
  // block again on the lock that the signaller still holds (a second sleep
  // and wake-up for every trigger).
  this->TriggerCondition.Signal();
}

void Thread::InitFifo(int size)
{
  this->TriggerMutex.AssertHeld();
  this->FifoSize = size;
  this->Fifo = new void*[static_cast<size_t>(size)]();
  this->FifoWriteIndex = 0;
  this->FifoReadIndex = 0;
}

void Thread::DeleteFifo()
{
  this->TriggerMutex.AssertHeld();
  delete[] this->Fifo;
  this->Fifo = nullptr;
}

int Thread::Push(void* ptr)
{
  this->TriggerMutex.AssertHeld();
  if (!this->Fifo)
  {
    // Resumed before its first Run: there is no ring to queue into.
    return 0;
  }
  this->Fifo[this->FifoWriteIndex] = ptr;
  int next = (this->FifoWriteIndex + 1) % this->FifoSize;
  if (next == this->FifoReadIndex)
  {
    return 0;
  }
  this->FifoWriteIndex = next;
  return 1;
}

void* Thread::Pull()
{
  this->TriggerMutex.AssertHeld();
  if (!this->Fifo || this->FifoReadIndex == this->FifoWriteIndex)
  {
    return nullptr;
  }
  void* value = this->Fifo[this->FifoReadIndex];
  this->FifoReadIndex = (this->FifoReadIndex + 1) % this->FifoSize;
  return value;
}
