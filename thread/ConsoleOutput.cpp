#include "ConsoleOutput.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "MonotonicClock.h"
#include "MutexLocker.h"

// Why a private description: the console must never hold the stop, yet its
// descriptors are shared with other processes (the user's terminal, the
// shell's pipe), and O_NONBLOCK on them would change them for those too.
// Opening /proc/self/fd/N gives a new open file description of the same
// pipe, FIFO or terminal; O_NONBLOCK on it is ours alone, and poll on it and
// on a wake pipe waits for room or for the stop. Interrupting a blocked
// write with a signal instead would race with the write's start and need a
// handler that every thread (the library's too) shares.

namespace
{
// The buffers that Lock and Unlock work with, one per stream (null: none
// attached; the lock is then a plain mutex).
std::atomic<ConsoleOutput*> Attached[2] = {{nullptr}, {nullptr}};

// A thread's hold of a stream: the text it has written since Lock, which
// goes out at Unlock with one write. Up to PIPE_BUF bytes, so that a pipe
// takes it in one piece. Thread-local: gathering needs no lock at all.
struct Hold
{
  ConsoleOutput* Owner;  // the buffer held, or null
  bool Exclusive;        // the text outgrew Text: the stream is this thread's alone
  size_t Length;
  char Text[PIPE_BUF];
};
thread_local Hold Holds[2];
}  // namespace

SimpleMutex& ConsoleOutput::LockOf(Stream stream)
{
  // Never destroyed: workers may write after main has returned.
  static SimpleMutex* locks[2] = {new SimpleMutex, new SimpleMutex};
  return *locks[stream];
}

void ConsoleOutput::Lock(Stream stream) NO_THREAD_SAFETY_ANALYSIS
{
  ConsoleOutput* attached = Attached[stream].load(std::memory_order_acquire);
  if (attached)
  {
    attached->Acquire();
    return;
  }
  LockOf(stream).Lock();
}

void ConsoleOutput::Unlock(Stream stream) NO_THREAD_SAFETY_ANALYSIS
{
  ConsoleOutput* owner = Holds[stream].Owner;
  if (owner)
  {
    owner->Release();
    return;
  }
  LockOf(stream).Unlock();
}

ConsoleOutput::ConsoleOutput(int descriptor, Stream stream)
    : Target(stream),
      Descriptor(descriptor),
      StreamLock(&LockOf(stream)),
      How(PLAIN),
      WriteDescriptor(descriptor),
      WholeWrites(false),
      WakeRead(-1),
      WakeWrite(-1),
      StopBegun(false),
      StopDeadline(UINT64_MAX),
      Writers(0),
      Exclusive(false),
      NoWriters(igtl::ConditionVariable::New())
{
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0)
  {
    this->WakeRead = wake[0];
    this->WakeWrite = wake[1];
  }
  struct stat status;
  if (::fstat(descriptor, &status) != 0)
  {
    return;
  }
  // /dev/null (character device 1, 3) takes every write whole, as it drops it.
  this->WholeWrites = S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode) ||
                      (S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3));
  if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))
  {
    return;
  }
  if (S_ISSOCK(status.st_mode))
  {
    this->How = SOCKET;
    return;
  }
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/self/fd/%d", descriptor);
  // O_NOCTTY: a terminal opened anew must not become the controlling one.
  int own = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own >= 0)
  {
    this->How = PRIVATE_NONBLOCKING;
    this->WriteDescriptor = own;
    return;
  }
  // A FIFO or pipe without a reader (ENXIO: writes fail at once), or no
  // /proc: the descriptor itself, written only where poll found room.
  this->How = POLLED;
}

ConsoleOutput::~ConsoleOutput()
{
  ConsoleOutput* self = this;
  Attached[this->Target].compare_exchange_strong(self, nullptr);
  if (Holds[this->Target].Owner == this)
  {
    Holds[this->Target].Owner = nullptr;
  }
  if (this->WriteDescriptor != this->Descriptor)
  {
    ::close(this->WriteDescriptor);
  }
  if (this->WakeRead >= 0)
  {
    ::close(this->WakeRead);
    ::close(this->WakeWrite);
  }
}

void ConsoleOutput::Install()
{
  // The library's std::cerr writes would otherwise flush std::cout first,
  // from whichever thread; every writer drains its own output instead.
  std::cerr.tie(nullptr);
  (new ConsoleOutput(STDOUT_FILENO, OUT))->Attach(std::cout);
  (new ConsoleOutput(STDERR_FILENO, ERR))->Attach(std::cerr);
}

void ConsoleOutput::BeginStopOfAttached()
{
  for (const std::atomic<ConsoleOutput*>& attached : Attached)
  {
    ConsoleOutput* buffer = attached.load(std::memory_order_acquire);
    if (buffer)
    {
      buffer->BeginStop();
    }
  }
}

void ConsoleOutput::StopAttachedAt(uint64_t deadline)
{
  for (const std::atomic<ConsoleOutput*>& attached : Attached)
  {
    ConsoleOutput* buffer = attached.load(std::memory_order_acquire);
    if (buffer)
    {
      buffer->StopAt(deadline);
    }
  }
}

void ConsoleOutput::StopAt(uint64_t deadline)
{
  this->StopDeadline.store(deadline, std::memory_order_release);
}

void ConsoleOutput::Attach(std::ostream& stream)
{
  stream.rdbuf(this);
  Attached[this->Target].store(this, std::memory_order_release);
}

void ConsoleOutput::BeginStop()
{
  if (this->StopBegun.exchange(true))
  {
    return;
  }
  if (this->WakeWrite >= 0)
  {
    char byte = 1;
    // The pipe is empty, and one byte makes it readable for good.
    ssize_t written = ::write(this->WakeWrite, &byte, 1);
    (void)written;
  }
}

std::streambuf::int_type ConsoleOutput::overflow(int_type c)
{
  if (traits_type::eq_int_type(c, traits_type::eof()))
  {
    return traits_type::not_eof(c);
  }
  char text = traits_type::to_char_type(c);
  this->xsputn(&text, 1);
  return c;
}

std::streamsize ConsoleOutput::xsputn(const char* text, std::streamsize length)
{
  if (length <= 0)
  {
    return 0;
  }
  if (Holds[this->Target].Owner == this)
  {
    this->Append(text, static_cast<size_t>(length));
    return length;
  }
  // A writer without the lock (the library's own, through std::cout or
  // std::cerr) holds it for this one write, so that it never lands inside
  // a line.
  this->Acquire();
  this->Append(text, static_cast<size_t>(length));
  this->Release();
  return length;
}

int ConsoleOutput::sync()
{
  // What a holder wrote goes out when it releases the lock; any other
  // writer has written its text already.
  return 0;
}

void ConsoleOutput::Acquire()
{
  Hold& hold = Holds[this->Target];
  hold.Owner = this;
  hold.Exclusive = false;
  hold.Length = 0;
}

void ConsoleOutput::Release() NO_THREAD_SAFETY_ANALYSIS
{
  Hold& hold = Holds[this->Target];
  if (hold.Exclusive)
  {
    this->WriteOut(hold.Text, hold.Length);
    this->EndExclusive();
  }
  else if (hold.Length > 0)
  {
    this->WriteWhole(hold.Text, hold.Length);
  }
  hold.Owner = nullptr;
  hold.Length = 0;
}

void ConsoleOutput::Append(const char* text, size_t length) NO_THREAD_SAFETY_ANALYSIS
{
  Hold& hold = Holds[this->Target];
  while (length > 0)
  {
    if (hold.Length == sizeof(hold.Text))
    {
      // A text longer than one write: the stream is this thread's until
      // the release, and the text goes out in pieces.
      if (!hold.Exclusive)
      {
        this->BeginExclusive();
        hold.Exclusive = true;
      }
      this->WriteOut(hold.Text, hold.Length);
      hold.Length = 0;
    }
    size_t room = sizeof(hold.Text) - hold.Length;
    size_t piece = length < room ? length : room;
    std::memcpy(hold.Text + hold.Length, text, piece);
    hold.Length += piece;
    text += piece;
    length -= piece;
  }
}

void ConsoleOutput::WriteWhole(const char* text, size_t length)
{
  // Why no lock for most lines: the producer and the transfer worker both
  // write a line at every step of every frame, and a lock held around each
  // write makes them wait for, and wake, each other. Where the kernel keeps
  // each write whole, a whole text needs only to keep clear of an exclusive
  // writer's pieces.
  if (this->WholeWrites)
  {
    this->Writers.fetch_add(1);
    if (!this->Exclusive.load())
    {
      this->WriteOut(text, length);
      this->LeaveWriters();
      return;
    }
    this->LeaveWriters();
  }
  MutexLocker<SimpleMutex> hold(this->StreamLock);
  this->WriteOut(text, length);
}

void ConsoleOutput::LeaveWriters()
{
  if (this->Writers.fetch_sub(1) == 1 && this->Exclusive.load())
  {
    // Under the lock that the exclusive writer waits with: no lost wake-up.
    MutexLocker<SimpleMutex> hold(this->StreamLock);
    this->NoWriters->Signal();
  }
}

void ConsoleOutput::BeginExclusive()
{
  this->StreamLock->Lock();
  // The wait gives the lock up for a while, and another exclusive writer
  // may come and go in it and clear the flag: it is set again each time,
  // before the count is read.
  for (;;)
  {
    this->Exclusive.store(true);
    if (this->Writers.load() == 0)
    {
      return;
    }
    this->NoWriters->Wait(this->StreamLock->ForConditionWait());
  }
}

void ConsoleOutput::EndExclusive()
{
  this->Exclusive.store(false);
  // A writer that waits to become exclusive sets the flag again.
  this->NoWriters->Broadcast();
  this->StreamLock->Unlock();
}

void ConsoleOutput::WriteOut(const char* text, size_t length)
{
  bool roomReported = false;
  while (length > 0)
  {
    size_t piece = length;
    if (this->How == POLLED)
    {
      // The shared descriptor blocks: write only what room it reported.
      if (!this->WaitForRoom(roomReported))
      {
        return;
      }
      piece = length < PIPE_BUF ? length : PIPE_BUF;
    }
    ssize_t written = this->How == SOCKET
                          ? ::send(this->WriteDescriptor, text, piece, MSG_DONTWAIT | MSG_NOSIGNAL)
                          : ::write(this->WriteDescriptor, text, piece);
    if (written > 0)
    {
      text += written;
      length -= static_cast<size_t>(written);
      roomReported = false;
      continue;
    }
    if (written < 0 && errno == EINTR)
    {
      continue;
    }
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    {
      if (!this->WaitForRoom(roomReported))
      {
        return;
      }
      roomReported = true;
      continue;
    }
    // The reader has gone (EPIPE), the device is full (ENOSPC), or another
    // error: the rest has nowhere to go.
    return;
  }
}

bool ConsoleOutput::WaitForRoom(bool roomReported)
{
  for (;;)
  {
    if (this->StopBegun.load(std::memory_order_acquire))
    {
      return false;
    }
    pollfd watched[2];
    watched[0].fd = this->WriteDescriptor;
    watched[0].events = POLLOUT;
    watched[0].revents = 0;
    watched[1].fd = this->WakeRead;
    watched[1].events = POLLIN;
    watched[1].revents = 0;
    // A descriptor that reported room and still would block (a terminal
    // whose output is suspended may do that) is asked again after a pause
    // rather than at once: no busy loop.
    const bool pause = roomReported;
    int timeoutMs = pause ? 10 : -1;
    const uint64_t deadline = this->StopDeadline.load(std::memory_order_acquire);
    if (deadline != UINT64_MAX)
    {
      const uint64_t now = MonotonicClock::NowNanoseconds();
      if (now >= deadline)
      {
        this->BeginStop();
        return false;
      }
      // Rounded up, so that the wait does not wake just before the deadline.
      const uint64_t left = (deadline - now + MonotonicClock::NANOSECONDS_PER_MILLISECOND - 1) /
                            MonotonicClock::NANOSECONDS_PER_MILLISECOND;
      if (timeoutMs < 0 || left < static_cast<uint64_t>(timeoutMs))
      {
        timeoutMs = left > INT_MAX ? INT_MAX : static_cast<int>(left);
      }
    }
    int ready = ::poll(pause ? watched + 1 : watched, pause ? 1 : 2, timeoutMs);
    if (ready < 0 && errno != EINTR)
    {
      return false;
    }
    if (this->StopBegun.load(std::memory_order_acquire))
    {
      return false;
    }
    if ((pause && ready == 0) || (!pause && ready > 0 && watched[0].revents != 0))
    {
      // Room, or a reader gone (POLLERR, POLLHUP): the write will tell.
      return true;
    }
  }
}
