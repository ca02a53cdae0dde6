/*
 * Appends console writes to a string under the buffer's mutex and answers a test's queries from
 * it, by copy or by a count that resumes where the last one ended. In DISCARD mode writes still
 * report success.
 */
#include "ConsoleCapture.h"

#include <iostream>
#include <string_view>

std::string ConsoleCapture::Buffer::Text()
{
  std::lock_guard<std::mutex> lock(this->Mutex);
  return this->Captured;
}

std::vector<std::string> ConsoleCapture::Buffer::Lines()
{
  // Text() takes the non-recursive mutex, so it must not be held here.
  std::string text = this->Text();
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start))
  {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

int ConsoleCapture::Buffer::CountLines(const std::string& text)
{
  std::lock_guard<std::mutex> lock(this->Mutex);
  Scan& scan = this->Scans[text];
  for (;;)
  {
    size_t end = this->Captured.find('\n', scan.Offset);
    if (end == std::string::npos)
    {
      return scan.Count;
    }
    std::string_view line(this->Captured.data() + scan.Offset, end - scan.Offset);
    if (line.find(text) != std::string_view::npos)
    {
      ++scan.Count;
    }
    // An unfinished line stays for the next call: with "ab\ncd" the offset stops at 3, and "cd" is
    // counted once its line end arrives.
    scan.Offset = end + 1;
  }
}

int ConsoleCapture::Buffer::CountExactLines(const std::string& line)
{
  int count = 0;
  for (const std::string& each : this->Lines())
  {
    count += each == line ? 1 : 0;
  }
  return count;
}

void ConsoleCapture::Buffer::Clear()
{
  std::lock_guard<std::mutex> lock(this->Mutex);
  this->Captured.clear();
  // Offsets kept past the emptied text would skip new lines.
  this->Scans.clear();
}

ConsoleCapture::Buffer::int_type ConsoleCapture::Buffer::overflow(int_type c)
{
  if (this->Keep && c != traits_type::eof())
  {
    std::lock_guard<std::mutex> lock(this->Mutex);
    this->Captured.push_back(static_cast<char>(c));
  }
  return traits_type::not_eof(c);
}

std::streamsize ConsoleCapture::Buffer::xsputn(const char* s, std::streamsize n)
{
  if (this->Keep)
  {
    std::lock_guard<std::mutex> lock(this->Mutex);
    this->Captured.append(s, static_cast<size_t>(n));
  }
  return n;
}

// Use comes last, when both buffers and the writer are already built.
ConsoleCapture::ConsoleCapture(Mode mode)
    : Out(mode), Err(mode), Writer(&this->Out, &this->Err), Previous(ConsoleWriter::Use(&this->Writer))
{}

ConsoleCapture::~ConsoleCapture()
{
  // Runs before the members are destroyed, so the console never keeps a dead writer.
  ConsoleWriter::Use(this->Previous);
}
