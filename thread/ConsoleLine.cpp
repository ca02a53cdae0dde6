/*
 * Formats each inserted value as text and passes it through Append to the calling thread's
 * ConsoleWriter. The first Append opens a record and Write closes it, so BeginRecord and EndRecord
 * stay paired, and a line that got no text touches neither.
 */
#include "ConsoleLine.h"

#include <cstdio>
#include <cstring>

const ConsoleLine::EndTag ConsoleLine::END = {};

// The cast holds because Stream's enumerators take their values from ConsoleWriter's.
ConsoleLine::ConsoleLine(Stream stream)
    : Target(static_cast<ConsoleWriter::Stream>(stream)), Open(false)
{}

ConsoleLine::~ConsoleLine()
{
  this->Write();
}

void ConsoleLine::Append(const char* text, size_t length)
{
  if (!this->Open)
  {
    ConsoleWriter::BeginRecord();
    this->Open = true;
  }
  ConsoleWriter::Current().Write(this->Target, text, length);
}

ConsoleLine& ConsoleLine::operator<<(const char* text)
{
  // Null adds nothing and opens no record; an empty std::string does open one.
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
  // The longest value, -9223372036854775808, needs 20 characters and the terminator, so n is never
  // a truncated length.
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
  // Going through Append opens a record if none is open, so End alone prints an empty line.
  this->Append("\n", 1);
  this->Write();
}

void ConsoleLine::Write()
{
  if (this->Open)
  {
    // Once cleared, the destructor's Write after End does nothing, and later text starts a new
    // record.
    this->Open = false;
    ConsoleWriter::EndRecord();
  }
}
