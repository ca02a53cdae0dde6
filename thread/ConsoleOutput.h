// ConsoleOutput: the stream buffer that std::cout and std::cerr write through
// once Install has run. It writes one standard descriptor in a way that a
// stop can always end, drops what has nowhere to go, and writes each holder's
// text (a line, a pose) whole, never split by another's. Any thread may
// write; the process owns the installed buffers.
#ifndef POSESTREAM_THREAD_CONSOLEOUTPUT_H_
#define POSESTREAM_THREAD_CONSOLEOUTPUT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>

#include "SimpleMutex.h"
#include "ThreadSafety.h"
#include "igtlConditionVariable.h"

class ConsoleOutput : public std::streambuf
{
public:
  // The two standard streams, as ConsoleLine names them.
  enum Stream { OUT = 0, ERR = 1 };

  // Writes to `descriptor` (opened by the caller and kept open by it); text
  // written while the stream's lock is held goes out when it is released.
  // The controlling thread, before another thread uses it.
  ConsoleOutput(int descriptor, Stream stream);
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;
  ~ConsoleOutput() override;

  // Gives std::cout and std::cerr a ConsoleOutput each, on descriptors 1 and
  // 2 (never destroyed: workers may write after main has returned). The
  // controlling thread, once, before any other thread starts.
  static void Install();
  // From now on a write that cannot go out at once is dropped, and a write
  // that waits now returns. Any thread; the attached buffers.
  static void BeginStopOfAttached();
  // The same from the monotonic time `deadline` (nanoseconds) on, for the
  // writes that wait then: the run's end bounds every wait for the console,
  // also one that comes before the run's wait has begun. Any thread.
  static void StopAttachedAt(uint64_t deadline);

  // The same for this buffer alone. Any thread.
  void BeginStop();
  void StopAt(uint64_t deadline);

  // Makes this the buffer of `stream` (std::cout or std::cerr) and the one
  // that Lock and Unlock work with. The caller gives the stream its old
  // buffer back before this one goes. The controlling thread, before other
  // threads write.
  void Attach(std::ostream& stream);

  // The stream's lock, for every writer of std::cout or std::cerr
  // (ConsoleLine takes it around its lines, the simulator around the pose
  // that the library prints): what the holder writes goes out in one piece
  // when it releases the lock, and no other writer's text lands inside it.
  // Without an attached buffer it is a plain process-wide mutex. Not
  // recursive. Any thread.
  static void Lock(Stream stream);
  static void Unlock(Stream stream);

protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize length) override;
  int sync() override;

private:
  // How the descriptor is written.
  enum Kind {
    // A private open file description in non-blocking mode, of the same
    // pipe, FIFO or terminal (see the constructor).
    PRIVATE_NONBLOCKING,
    // A socket: send with MSG_DONTWAIT, which leaves the descriptor alone.
    SOCKET,
    // A regular file or block device, written as it is: it never waits on
    // a reader.
    PLAIN,
    // Anything else that could not be opened anew: written as it is, only
    // once poll finds room, in pieces of at most PIPE_BUF bytes.
    POLLED,
  };

  static SimpleMutex& LockOf(Stream stream);

  // The calling thread's hold of this buffer's stream: starts gathering
  // text, and Release writes it out.
  void Acquire();
  void Release();
  // Adds text to the calling thread's gathered text; a text that outgrows
  // it turns the hold exclusive and goes out in pieces.
  void Append(const char* text, size_t length);
  // Writes text that is whole: with the others' whole writes beside it when
  // the descriptor keeps each such write in one piece, else alone.
  void WriteWhole(const char* text, size_t length);
  // Leaves the count of writers that go out beside one another.
  void LeaveWriters();
  // Makes the calling thread the only writer, until EndExclusive.
  void BeginExclusive() ACQUIRE(*this->StreamLock);
  void EndExclusive() RELEASE(*this->StreamLock);
  // Writes all of text, or drops the rest of it when it cannot go out (the
  // stop has begun and there is no room, the reader has gone, an error).
  void WriteOut(const char* text, size_t length);
  // Waits until the descriptor may take more or the stop begins; false when
  // the stop has begun.
  bool WaitForRoom(bool roomReported);

  // Constant after construction.
  const Stream Target;
  const int Descriptor;
  SimpleMutex* const StreamLock;
  Kind How;
  int WriteDescriptor;
  // Whether the kernel keeps each write of up to PIPE_BUF bytes in one
  // piece against every other write to the descriptor (a pipe or FIFO, a
  // regular file, /dev/null), so that such writes need no lock of ours.
  bool WholeWrites;
  // The stop's wake: BeginStop writes a byte into WakeWrite; poll watches
  // WakeRead. Never read, so it stays readable.
  int WakeRead;
  int WakeWrite;

  // Atomic: set once by BeginStop, read by the writers.
  std::atomic<bool> StopBegun;
  // Atomic: the monotonic time at which waiting writes stop (none: the
  // largest value).
  std::atomic<uint64_t> StopDeadline;

  // Writes that go out beside one another count themselves in Writers; an
  // exclusive writer holds StreamLock, sets Exclusive and waits until
  // Writers is 0, woken through NoWriters. A writer that sees Exclusive
  // leaves the count and waits for StreamLock instead. (Both atomics are
  // sequentially consistent: each side stores its own, then reads the
  // other's, so at least one of two that meet sees the other.)
  std::atomic<int> Writers;
  std::atomic<bool> Exclusive;
  igtl::ConditionVariable::Pointer NoWriters;
};

#endif  // POSESTREAM_THREAD_CONSOLEOUTPUT_H_
