// Thread: the abstract base of every worker. It owns at most one worker thread
// (started by Run, ended by Stop) that runs the subclass's Process, and a
// trigger by which other threads wake the worker, optionally handing over one
// pointer-sized value through a 256-slot FIFO ring.
// Threads: the controlling thread (the owner) calls Run, Stop, Sleep, Resume
// and EndWorker, and ends the worker before it releases the object; any
// other thread may call PullTrigger; the worker alone calls WaitForTrigger,
// SleepWatchingStop and the protected trigger setters.
#ifndef POSESTREAM_THREAD_THREAD_H_
#define POSESTREAM_THREAD_THREAD_H_

#include <atomic>

#include "CondVar.h"
#include "Mutex.h"
#include "SimpleMutex.h"
#include "ThreadSafety.h"
#include "igtlMultiThreader.h"

class Thread
{
public:
  enum { STATUS_RUNNING = 0, STATUS_STOPPED = 1, STATUS_SLEEPING = 2, STATUS_WAITING = 3 };
  enum { TRIGGER_MODE_SIGNAL = 0, TRIGGER_MODE_COUNT = 1, TRIGGER_MODE_FIFO = 2 };

  Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Joins a worker whose Process has returned. A worker still inside Process
  // may be using the subclass's members, which are gone by now: that is
  // reported on standard error and the process aborts, in every build.
  virtual ~Thread();

  // Any thread; read without a lock.
  int GetStatus() { return this->Status; }

  // The controlling thread. Run refuses (and returns STATUS_SLEEPING) on a
  // sleeping thread, whose worker is still alive.
  int Run();
  int Stop();
  int Sleep();
  int Resume();

  // Any thread but the worker.
  void PullTrigger();
  int PullTrigger(void* ptr);

  // The owner's teardown step: ends the worker in every status (a sleeping
  // one too) and joins it, writing nothing. The owner calls it, or Stop,
  // before it releases the object, while the whole object (and its
  // InterruptProcess) still exists. The controlling thread.
  void EndWorker();

protected:
  void ResetTriggerCounter() { this->TriggerCounter = 0; }
  void SetTriggerMode(int mode) { this->TriggerMode = mode; }
  void EnableTrigger() { this->TriggerEnabled = 1; }
  void DisableTrigger() { this->TriggerEnabled = 0; }

  // The worker only. Returns null at once while a stop is requested; a worker
  // checks IsStopRequested() before it acts on the result.
  void* WaitForTrigger();

  // The worker only: sleeps for ms milliseconds, measured on the monotonic
  // clock, in slices of at most SLEEP_SLICE_MS so that a stop request ends
  // the sleep within a slice. Returns at once for ms <= 0 or while a stop is
  // requested.
  void SleepWatchingStop(int ms);
  static constexpr int SLEEP_SLICE_MS = 50;

  // The controlling thread: stops like Stop, ends the worker outside the lock.
  void Exit();

  // True from the moment Stop, Exit or EndWorker starts ending the worker
  // until the next Run. Any thread.
  bool IsStopRequested() const { return this->StopRequested; }

  // Called by Stop, Exit and EndWorker after the stop request is set and
  // a waiting worker is woken, before the worker is joined: a subclass whose
  // worker may block elsewhere (a socket) unblocks it here. Runs on the
  // controlling thread. The base does nothing.
  virtual void InterruptProcess() {}

  static void* CallProcess(igtl::MultiThreader::ThreadInfo* info);
  virtual void Process() = 0;

  // Set before Run, read-only afterwards.
  igtl::MultiThreader::Pointer Threader;

  // Id of the recorded worker, -1 for none. Atomic: the transfer thread's
  // worker writes -1 into it when its Process ends.
  std::atomic<int> ThreadID;

private:
  void InitFifo(int size) REQUIRES(TriggerMutex);
  void DeleteFifo() REQUIRES(TriggerMutex);
  int Push(void* ptr) REQUIRES(TriggerMutex);
  void* Pull() REQUIRES(TriggerMutex);
  // Where the stop protocol joins the worker: while it still holds
  // StatusMutex (Stop, EndWorker, the destructor), or once it has released
  // it (Exit).
  enum JoinPlace { JOIN_HOLDING_STATUS_LOCK, JOIN_AFTER_STATUS_LOCK };
  // The one way a worker is ended, in this order: request the stop, wake a
  // waiting worker, interrupt whatever else it blocks on (InterruptProcess),
  // set STATUS_STOPPED under StatusMutex, join the worker where `join` says,
  // and last write `line` (nothing when null). The controlling thread.
  void RequestStopAndJoin(JoinPlace join, const char* line) EXCLUDES(StatusMutex);
  // Joins the recorded worker, if any, and forgets it.
  void JoinWorker() REQUIRES(StatusMutex);
  void Signal();

  // Serialises the status changes of Run, Stop, Exit, EndWorker, Sleep and
  // Resume, and the joining of workers.
  Mutex StatusMutex;
  // Guards the trigger's ring.
  Mutex TriggerMutex;
  // The wait's lock: the waker and the waiter take it around the predicate.
  SimpleMutex WaitMutex;
  // Bound to WaitMutex.
  CondVar TriggerCondition;

  // Atomic: read without a lock by the guards of Run, Stop, PullTrigger and
  // WaitForTrigger; written under StatusMutex except by WaitForTrigger and
  // CallProcess.
  std::atomic<int> Status;
  // Atomic: written by the worker's setters, read by pullers.
  std::atomic<int> TriggerEnabled;
  std::atomic<int> TriggerMode;
  // Atomic: changed under TriggerMutex (but reset without it by the worker's
  // ResetTriggerCounter, before it enables the trigger), read in the wait
  // predicate under WaitMutex and by the unlocked test before the wait.
  std::atomic<int> TriggerCounter;
  // Atomic: set by Stop, Exit and EndWorker, cleared by Run.
  std::atomic<bool> StopRequested;
  // Atomic: true from the spawn of a worker until its Process has returned;
  // the destructor's check.
  std::atomic<bool> InProcess;

  // Guarded by TriggerMutex: the ring and its indices.
  void** Fifo GUARDED_BY(TriggerMutex);
  int FifoSize GUARDED_BY(TriggerMutex);
  int FifoReadIndex GUARDED_BY(TriggerMutex);
  int FifoWriteIndex GUARDED_BY(TriggerMutex);

  // Guarded by WaitMutex: counts pulls, so that a SIGNAL-mode waiter wakes
  // only for a pull made after it began to wait.
  unsigned long PullGeneration GUARDED_BY(WaitMutex);

  // Guarded by StatusMutex: the threader's id of the last worker spawned, kept
  // even when the worker resets ThreadID, so that every worker is joined.
  int WorkerID GUARDED_BY(StatusMutex);
};

#endif  // POSESTREAM_THREAD_THREAD_H_
