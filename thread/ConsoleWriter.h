// ConsoleWriter: the one writer of both standard streams. Writers hand it
// whole texts (a line, a pose), which it keeps in order in a fixed double
// buffer per console device; one back-end thread per device alone writes
// them out, so no two threads ever write one descriptor and nothing lands
// inside another's text. The stop never waits on a write: a back end stuck in
// one is left behind, and the process exits.
// Threads: any thread writes; the controlling thread installs the process's
// writer and ends its run (StopAt, Drain).
#ifndef POSESTREAM_THREAD_CONSOLEWRITER_H_
#define POSESTREAM_THREAD_CONSOLEWRITER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <streambuf>

#include "CondVar.h"
#include "SimpleMutex.h"
#include "ThreadSafety.h"
#include "igtlMultiThreader.h"

class ConsoleWriter
{
public:
  enum Stream { OUT = 0, ERR = 1 };
  // How long the console may still take to take text once the run has
  // ended: from then on, text that finds no room is dropped.
  static constexpr uint64_t GRACE_NS = 100000000ULL;

  // A writer of these two descriptors, which the caller keeps open. When
  // both lead to one device, their texts share one buffer and keep their
  // order; else each has its own, and a device that takes nothing holds up
  // only its own stream. The controlling thread.
  ConsoleWriter(int outDescriptor, int errDescriptor);
  // A writer without a back end: it writes each whole text into these
  // buffers (null: the one std::cout or std::cerr has at the time) in the
  // writing thread, under its lock. For tests, which capture the console.
  ConsoleWriter(std::streambuf* out, std::streambuf* err);
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;
  // Ends the back ends once what is buffered is out. The owner makes sure
  // that their writes can end (a console that takes text, or has gone) and
  // that no StopAt timer still sleeps. The controlling thread.
  ~ConsoleWriter();

  // The process's writer of descriptors 1 and 2, made current. Never
  // destroyed: workers may write after main has returned. The controlling
  // thread, once, before any other thread starts.
  static void Install();
  // The writer that ConsoleLine and the standard streams write through: the
  // one in use, else one without a back end into std::cout's and std::cerr's
  // own buffers. Any thread.
  static ConsoleWriter& Current();
  // Makes `writer` current and gives std::cout and std::cerr buffers that
  // write through it (null: back to their own); returns the writer that was
  // current. The controlling thread, while no other thread writes.
  static ConsoleWriter* Use(ConsoleWriter* writer);

  // Hands text over to `stream`: inside the calling thread's record it joins
  // the record, else it is a whole text of its own. While the console takes
  // text, a writer waits for room, which paces it; from the drop time on,
  // text that finds no room is dropped whole. Any thread.
  void Write(Stream stream, const char* text, size_t length);
  // The calling thread's record: what it writes to one stream from
  // BeginRecord to the matching EndRecord is handed over as one whole text
  // when the record ends. Records nest; the outermost ends it. Any thread.
  static void BeginRecord();
  static void EndRecord();

  // From `dropTime` (monotonic nanoseconds) on, no writer waits: a console
  // that takes nothing cannot hold the program past it. Only ever brings the
  // drop time forward. Any thread.
  void StopAt(uint64_t dropTime);
  // Waits until everything handed over is written, or the drop time has
  // come; true when all was written. The controlling thread.
  bool Drain();

private:
  enum { BUFFER_SIZE = 65536, MAX_TIMERS = 4 };
  struct Buffer
  {
    size_t Length;
    char Bytes[BUFFER_SIZE];
  };
  // One console device: its descriptor, its two buffers (the one that takes
  // text, and the other one, which the back end writes or which waits
  // empty), and its back end.
  struct Channel
  {
    ConsoleWriter* Owner;
    int Descriptor;
    int BackEndId;
    Buffer* Filling;
    Buffer* Other;
    bool Writing;
    // The thread that hands over a text longer than a buffer, piece by
    // piece (its record's address), or null.
    const void* Exclusive;
  };

  // Appends a whole text under the lock, waiting for room.
  void Append(Stream stream, const char* text, size_t length) EXCLUDES(Lock);
  // Waits on Changed; false once the drop time has come.
  bool Wait() REQUIRES(Lock);
  bool Dropping() REQUIRES(Lock);
  void WakeWaiters() REQUIRES(Lock);
  static void* BackEnd(igtl::MultiThreader::ThreadInfo* info);
  static void* Timer(igtl::MultiThreader::ThreadInfo* info);
  // The back end's steps: takes its channel's filled buffer (null once the
  // writer ends), and gives it back written.
  Buffer* TakeFilled(Channel* channel) EXCLUDES(Lock);
  void GiveBack(Channel* channel, Buffer* written) EXCLUDES(Lock);

  // Constant after construction: the direct targets (a writer without a
  // back end), the channels in use and each stream's channel.
  std::streambuf* const Targets[2];
  const bool HasBackEnd;
  const int Channels;
  const int ChannelOf[2];
  igtl::MultiThreader::Pointer Threads;

  SimpleMutex Lock;
  // Signalled on every change that a waiter may wait for.
  CondVar Changed;
  // Guarded by Lock: each channel's members but its constant Owner,
  // Descriptor and BackEndId.
  Channel Devices[2] GUARDED_BY(Lock);
  bool Ending GUARDED_BY(Lock);
  // Guarded by Lock: set once the drop time has come.
  bool Dropped GUARDED_BY(Lock);
  // Guarded by Lock: the threads waiting on Changed (none: no signal).
  int Waiters GUARDED_BY(Lock);
  // Guarded by Lock: the StopAt timers, each parked once it has woken the
  // waiters, until the writer ends.
  int Timers GUARDED_BY(Lock);
  int TimerIds[MAX_TIMERS] GUARDED_BY(Lock);
  // Atomic: the drop time (none: the largest value), which the timers read
  // without the lock.
  std::atomic<uint64_t> DropTime;
};

#endif  // POSESTREAM_THREAD_CONSOLEWRITER_H_
