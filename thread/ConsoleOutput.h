// ConsoleOutput: the stream buffer that std::cout and std::cerr write through
// once Install has run. It writes one standard descriptor in a way that a
// stop can always end, drops what has nowhere to go, and holds the stream's
// lock around every write, so that no line is split. Any thread may write;
// the stream lock (Lock/Unlock) orders them.
#ifndef POSESTREAM_THREAD_CONSOLEOUTPUT_H_
#define POSESTREAM_THREAD_CONSOLEOUTPUT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>

#include "SimpleMutex.h"
#include "ThreadSafety.h"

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
  // that Unlock writes out. The caller gives the stream its old buffer back
  // before this one goes. The controlling thread, before other threads write.
  void Attach(std::ostream& stream);

  // The stream's lock, process-wide, for every writer of std::cout or
  // std::cerr (ConsoleLine takes it around its lines, the simulator around
  // the pose that the library prints). Not recursive. Any thread.
  static void Lock(Stream stream);
  // Writes out what the holder wrote into the stream's attached buffer,
  // then releases the lock.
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
  // True while the calling thread holds the stream's lock.
  static bool HeldHere(Stream stream);
  // Tells the analysis what HeldHere found.
  void AssumeHeld() const POSESTREAM_THREAD_ANNOTATION(assert_capability(*this->StreamLock)) {}

  // Adds text to what goes out at the release of the lock.
  void Append(const char* text, size_t length) REQUIRES(*this->StreamLock);
  // Writes out what was appended. The lock holder.
  void Drain() REQUIRES(*this->StreamLock);
  // Writes all of text, or drops the rest of it when it cannot go out (the
  // stop has begun and there is no room, the reader has gone, an error).
  void WriteOut(const char* text, size_t length) REQUIRES(*this->StreamLock);
  // Waits until the descriptor may take more or the stop begins; false when
  // the stop has begun.
  bool WaitForRoom(bool roomReported);

  enum { BUFFER_SIZE = 1024 };

  // Constant after construction.
  const Stream Target;
  const int Descriptor;
  SimpleMutex* const StreamLock;
  Kind How;
  int WriteDescriptor;
  // The stop's wake: BeginStop writes a byte into WakeWrite; poll watches
  // WakeRead. Never read, so it stays readable.
  int WakeRead;
  int WakeWrite;

  // Atomic: set once by BeginStop, read by the writers.
  std::atomic<bool> StopBegun;
  // Atomic: the monotonic time at which waiting writes stop (none: the
  // largest value).
  std::atomic<uint64_t> StopDeadline;

  // What the lock holder wrote, going out when it releases the lock. No put
  // area: every write comes through the virtual calls, which check the lock.
  char Buffer[BUFFER_SIZE] GUARDED_BY(*this->StreamLock);
  size_t Pending GUARDED_BY(*this->StreamLock);
};

#endif  // POSESTREAM_THREAD_CONSOLEOUTPUT_H_
