#include "ConsoleLine.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "ConsoleOutput.h"

namespace
{
std::ostream& StreamOf(ConsoleLine::Stream stream)
{
  return stream == ConsoleLine::OUT ? std::cout : std::cerr;
}
}  // namespace

const ConsoleLine::EndTag ConsoleLine::END = {};

ConsoleLine::ConsoleLine(Stream stream) : Target(stream), Length(0), Locked(false)
{}

ConsoleLine::~ConsoleLine()
{
  if (this->Length > 0 || this->Locked)
  {
    this->Emit(false);
  }
}

void ConsoleLine::LockStream(Stream stream)
{
  ConsoleOutput::Lock(static_cast<ConsoleOutput::Stream>(stream));
}

void ConsoleLine::UnlockStream(Stream stream)
{
  ConsoleOutput::Unlock(static_cast<ConsoleOutput::Stream>(stream));
}

void ConsoleLine::Append(const char* text, size_t length)
{
  while (length > 0)
  {
    size_t room = BUFFER_SIZE - this->Length;
    if (room == 0)
    {
      // Write the full buffer as the first piece of a long line.
      if (!this->Locked)
      {
        LockStream(this->Target);
        this->Locked = true;
      }
      StreamOf(this->Target)
          .rdbuf()
          ->sputn(this->Buffer, static_cast<std::streamsize>(this->Length));
      this->Length = 0;
      room = BUFFER_SIZE;
    }
    size_t piece = length < room ? length : room;
    std::memcpy(this->Buffer + this->Length, text, piece);
    this->Length += piece;
    text += piece;
    length -= piece;
  }
}

ConsoleLine& ConsoleLine::operator<<(const char* text)
{
  if (text)
  {
    this->Append(text, std::strlen(text));
  }
  return *this;
}

ConsoleLine& ConsoleLine::operator<<(const std::string& text)
{
  this->Append(text.data(), text.size());
  return *this;
}

ConsoleLine& ConsoleLine::operator<<(int value)
{
  return *this << static_cast<long long>(value);
}

ConsoleLine& ConsoleLine::operator<<(long value)
{
  return *this << static_cast<long long>(value);
}

ConsoleLine& ConsoleLine::operator<<(unsigned long value)
{
  return *this << static_cast<unsigned long long>(value);
}

ConsoleLine& ConsoleLine::operator<<(long long value)
{
  char text[32];
  int n = std::snprintf(text, sizeof(text), "%lld", value);
  this->Append(text, static_cast<size_t>(n));
  return *this;
}

ConsoleLine& ConsoleLine::operator<<(unsigned long long value)
{
  char text[32];
  int n = std::snprintf(text, sizeof(text), "%llu", value);
  this->Append(text, static_cast<size_t>(n));
  return *this;
}

ConsoleLine& ConsoleLine::operator<<(double value)
{
  // "%g" with the default precision of 6 is what an ostream prints for a
  // float or double in its default format ("inf", "nan" and "-0" included).
  char text[48];
  int n = std::snprintf(text, sizeof(text), "%g", value);
  this->Append(text, static_cast<size_t>(n));
  return *this;
}

void ConsoleLine::End()
{
  this->Append("\n", 1);
  this->Emit(true);
}

void ConsoleLine::Write()
{
  this->Emit(false);
}

void ConsoleLine::Emit(bool flush)
{
  if (!this->Locked)
  {
    LockStream(this->Target);
  }
  // Straight to the stream's buffer: the stream's own write and flush would
  // first flush the tied std::cout (std::cerr is tied to it), which takes
  // standard output's lock for every diagnostic line, contends with the
  // poses being printed, and can push out half a pose line.
  std::streambuf* buffer = StreamOf(this->Target).rdbuf();
  buffer->sputn(this->Buffer, static_cast<std::streamsize>(this->Length));
  if (flush)
  {
    buffer->pubsync();
  }
  UnlockStream(this->Target);
  this->Locked = false;
  this->Length = 0;
}
