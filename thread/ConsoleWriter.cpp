#include "ConsoleWriter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "ConsoleStreamBuffer.h"
#include "MonotonicClock.h"
#include "MutexLocker.h"
#include "Platform.h"
#include "ThreadFunction.h"
#include "igtlOSUtil.h"

namespace
{
// The calling thread's record: its depth, and the text that it has gathered
// for one stream, handed over whole when the record ends.
struct Record
{
  int Depth = 0;
  ConsoleWriter::Stream Target = ConsoleWriter::OUT;
  std::string Text;
};
thread_local Record ThisThread;

std::atomic<ConsoleWriter*> CurrentWriter(nullptr);
// The standard streams' own buffers, from before the first Use.
std::streambuf* SavedOut = nullptr;
std::streambuf* SavedErr = nullptr;
}  // namespace

ConsoleWriter::ConsoleWriter(int outDescriptor, int errDescriptor)
    : Targets{nullptr, nullptr},
      HasBackEnd(true),
      Channels(Platform::SameConsole(outDescriptor, errDescriptor) ? 1 : 2),
      ChannelOf{0, Channels - 1},
      Threads(igtl::MultiThreader::New()),
      Changed(&this->Lock),
      Ending(false),
      Dropped(false),
      Waiters(0),
      Timers(0),
      DropTime(UINT64_MAX)
{
  MutexLocker<SimpleMutex> hold(&this->Lock);
  const int descriptors[2] = {outDescriptor, errDescriptor};
  for (int i = 0; i < 2; ++i)
  {
    // One device: its texts all go through standard output's descriptor.
    Channel& channel = this->Devices[i];
    channel.Owner = this;
    channel.Descriptor = descriptors[i];
    channel.Filling = i < this->Channels ? new Buffer : nullptr;
    channel.Other = i < this->Channels ? new Buffer : nullptr;
    channel.Writing = false;
    channel.Idle = false;
    channel.Exclusive = nullptr;
    channel.BackEndId = -1;
    if (i < this->Channels)
    {
      channel.Filling->Length = channel.Other->Length = 0;
      channel.BackEndId = this->Threads->SpawnThread(
          AsThreadFunction(&ConsoleWriter::BackEnd), &channel);
    }
  }
}

ConsoleWriter::ConsoleWriter(std::streambuf* out, std::streambuf* err)
    : Targets{out, err},
      HasBackEnd(false),
      Channels(0),
      ChannelOf{0, 0},
      Changed(&this->Lock),
      Ending(false),
      Dropped(false),
      Waiters(0),
      Timers(0),
      DropTime(UINT64_MAX)
{}

ConsoleWriter::~ConsoleWriter()
{
  int timers = 0;
  int backEnds[2] = {-1, -1};
  {
    MutexLocker<SimpleMutex> hold(&this->Lock);
    this->Ending = true;
    this->Changed.SignalAll();
    timers = this->Timers;
    for (int i = 0; i < this->Channels; ++i)
    {
      backEnds[i] = this->Devices[i].BackEndId;
    }
  }
  for (int backEnd : backEnds)
  {
    if (backEnd >= 0)
    {
      this->Threads->TerminateThread(backEnd);
    }
  }
  for (int i = 0; i < timers; ++i)
  {
    this->Threads->TerminateThread(this->TimerIds[i]);
  }
  MutexLocker<SimpleMutex> hold(&this->Lock);
  for (int i = 0; i < this->Channels; ++i)
  {
    delete this->Devices[i].Filling;
    delete this->Devices[i].Other;
  }
}

void ConsoleWriter::Install()
{
  static ConsoleWriter* installed = nullptr;
  if (!installed)
  {
    installed = new ConsoleWriter(Platform::STANDARD_OUTPUT, Platform::STANDARD_ERROR);
    Use(installed);
  }
}

ConsoleWriter& ConsoleWriter::Current()
{
  ConsoleWriter* current = CurrentWriter.load(std::memory_order_acquire);
  if (current)
  {
    return *current;
  }
  // Never destroyed, as the installed one: a thread may write at any time.
  static ConsoleWriter* const direct = new ConsoleWriter(nullptr, nullptr);
  return *direct;
}

ConsoleWriter* ConsoleWriter::Use(ConsoleWriter* writer)
{
  if (!SavedOut)
  {
    SavedOut = std::cout.rdbuf();
    SavedErr = std::cerr.rdbuf();
  }
  // Never destroyed: the standard streams flush them at the exit.
  static ConsoleStreamBuffer* const out = new ConsoleStreamBuffer(OUT);
  static ConsoleStreamBuffer* const err = new ConsoleStreamBuffer(ERR);
  std::cout.rdbuf(writer ? out : SavedOut);
  std::cerr.rdbuf(writer ? err : SavedErr);
  return CurrentWriter.exchange(writer, std::memory_order_acq_rel);
}

void ConsoleWriter::Write(Stream stream, const char* text, size_t length)
{
  Record& record = ThisThread;
  if (record.Depth == 0)
  {
    this->Append(stream, text, length);
    return;
  }
  if (!record.Text.empty() && record.Target != stream)
  {
    // A record holds one stream's text: what it has so far goes first.
    this->Append(record.Target, record.Text.data(), record.Text.size());
    record.Text.clear();
  }
  record.Target = stream;
  record.Text.append(text, length);
}

void ConsoleWriter::BeginRecord()
{
  Record& record = ThisThread;
  if (record.Depth++ == 0 && record.Text.capacity() < 4096)
  {
    // Once per thread: from then on a record allocates nothing.
    record.Text.reserve(4096);
  }
}

void ConsoleWriter::EndRecord()
{
  Record& record = ThisThread;
  if (record.Depth == 0 || --record.Depth > 0 || record.Text.empty())
  {
    return;
  }
  Current().Append(record.Target, record.Text.data(), record.Text.size());
  record.Text.clear();
}

void ConsoleWriter::Append(Stream stream, const char* text, size_t length)
{
  MutexLocker<SimpleMutex> hold(&this->Lock);
  if (!this->HasBackEnd)
  {
    std::streambuf* target = this->Targets[stream];
    if (!target)
    {
      target = stream == OUT ? std::cout.rdbuf() : std::cerr.rdbuf();
    }
    target->sputn(text, static_cast<std::streamsize>(length));
    return;
  }
  const void* const self = &ThisThread;
  Channel& channel = this->Devices[this->ChannelOf[stream]];
  while (length > 0)
  {
    // A text that an empty buffer can take waits for room for all of it, so
    // that it is never cut where the drop time finds it; a longer one goes
    // in pieces, with nothing of another writer between them.
    const size_t piece = std::min(length, static_cast<size_t>(BUFFER_SIZE));
    if ((channel.Exclusive && channel.Exclusive != self) ||
        BUFFER_SIZE - channel.Filling->Length < piece)
    {
      if (!this->Wait())
      {
        break;
      }
      continue;
    }
    std::memcpy(channel.Filling->Bytes + channel.Filling->Length, text, piece);
    channel.Filling->Length += piece;
    text += piece;
    length -= piece;
    const bool exclusive = channel.Exclusive != nullptr;
    channel.Exclusive = length > 0 ? self : nullptr;
    // A text wakes no one but a back end that waits for it (once: it then
    // takes all that came meanwhile), or the writers that wait for the
    // buffer to be shared again.
    if (channel.Idle || exclusive != (channel.Exclusive != nullptr))
    {
      channel.Idle = false;
      this->WakeWaiters();
    }
  }
  if (channel.Exclusive == self)
  {
    channel.Exclusive = nullptr;
    this->WakeWaiters();
  }
}

void ConsoleWriter::WakeWaiters()
{
  if (this->Waiters > 0)
  {
    this->Changed.SignalAll();
  }
}

bool ConsoleWriter::Dropping()
{
  if (!this->Dropped && MonotonicClock::NowNanoseconds() >= this->DropTime.load())
  {
    this->Dropped = true;
    this->Changed.SignalAll();
  }
  return this->Dropped;
}

bool ConsoleWriter::Wait()
{
  if (this->Dropping())
  {
    return false;
  }
  ++this->Waiters;
  this->Changed.Wait(&this->Lock);
  --this->Waiters;
  return !this->Dropping();
}

void ConsoleWriter::StopAt(uint64_t dropTime)
{
  MutexLocker<SimpleMutex> hold(&this->Lock);
  if (dropTime >= this->DropTime.load())
  {
    return;
  }
  this->DropTime.store(dropTime);
  // The waits end at the drop time, also when the back end never writes
  // again: a timer of its own wakes them then. A direct writer never waits.
  if (this->Dropping() || !this->HasBackEnd || this->Timers == MAX_TIMERS)
  {
    return;
  }
  this->TimerIds[this->Timers++] = this->Threads->SpawnThread(
      AsThreadFunction(&ConsoleWriter::Timer), this);
}

bool ConsoleWriter::Drain()
{
  MutexLocker<SimpleMutex> hold(&this->Lock);
  for (int i = 0; i < this->Channels; ++i)
  {
    while (this->Devices[i].Filling->Length > 0 || this->Devices[i].Writing)
    {
      if (!this->Wait())
      {
        return false;
      }
    }
  }
  return true;
}

void* ConsoleWriter::Timer(igtl::MultiThreader::ThreadInfo* info)
{
  ConsoleWriter* self = static_cast<ConsoleWriter*>(info->UserData);
  // In slices of at most a second: the library's sleep takes an int.
  for (int slice = 0; slice < 100000; ++slice)
  {
    const uint64_t now = MonotonicClock::NowNanoseconds();
    const uint64_t at = self->DropTime.load();
    if (now >= at)
    {
      break;
    }
    const uint64_t leftMs = (at - now + MonotonicClock::NANOSECONDS_PER_MILLISECOND - 1) /
                            MonotonicClock::NANOSECONDS_PER_MILLISECOND;
    igtl::Sleep(static_cast<int>(std::min<uint64_t>(leftMs, 1000)));
  }
  MutexLocker<SimpleMutex> hold(&self->Lock);
  self->Dropping();
  // Parked until the writer ends, so that it never ends unjoined.
  while (!self->Ending)
  {
    self->Changed.Wait(&self->Lock);
  }
  return nullptr;
}

void* ConsoleWriter::BackEnd(igtl::MultiThreader::ThreadInfo* info)
{
  Channel* channel = static_cast<Channel*>(info->UserData);
  ConsoleWriter* self = channel->Owner;
  int gatherUs = GATHER_MIN_US;
  // Whether the last buffer went out less than half full: then the next one
  // gathers first too, also when text is already waiting.
  bool gather = false;
  for (;;)
  {
    if (self->WaitForText(channel) || gather)
    {
      // Outside the lock, bounded: the writers go on filling the buffer.
      std::this_thread::sleep_for(std::chrono::microseconds(gatherUs));
    }
    Buffer* filled = self->TakeFilled(channel);
    if (!filled)
    {
      return nullptr;
    }
    const size_t length = filled->Length;
    // Outside the lock: a write may wait for as long as the console likes.
    Platform::WriteConsole(channel->Descriptor, filled->Bytes, length);
    self->GiveBack(channel, filled);
    gather = length < BUFFER_SIZE / 2;
    if (length < BUFFER_SIZE / 4)
    {
      gatherUs = std::min(GATHER_MAX_US, gatherUs * 2);
    }
    else if (length > BUFFER_SIZE / 2)
    {
      gatherUs = std::max(GATHER_MIN_US, gatherUs / 2);
    }
  }
}

bool ConsoleWriter::WaitForText(Channel* channel)
{
  MutexLocker<SimpleMutex> hold(&this->Lock);
  bool waited = false;
  while (channel->Filling->Length == 0 && !this->Ending)
  {
    channel->Idle = true;
    waited = true;
    ++this->Waiters;
    this->Changed.Wait(&this->Lock);
    --this->Waiters;
  }
  channel->Idle = false;
  return waited && !this->Ending;
}

ConsoleWriter::Buffer* ConsoleWriter::TakeFilled(Channel* channel)
{
  MutexLocker<SimpleMutex> hold(&this->Lock);
  if (channel->Filling->Length == 0)
  {
    return nullptr;
  }
  Buffer* filled = channel->Filling;
  channel->Filling = channel->Other;
  channel->Other = filled;
  channel->Writing = true;
  this->WakeWaiters();
  return filled;
}

void ConsoleWriter::GiveBack(Channel* channel, Buffer* written)
{
  MutexLocker<SimpleMutex> hold(&this->Lock);
  written->Length = 0;
  channel->Writing = false;
  this->WakeWaiters();
}
