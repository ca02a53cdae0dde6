// ConsoleStreamBuffer: the buffer under std::cout or std::cerr once a
// ConsoleWriter is in use. It keeps nothing: each insertion goes straight to
// the current writer, as its own text or as part of the writing thread's
// record (the library's igtl::PrintMatrix writes a pose in many insertions).
// Threads: any thread; the object is static and has no state but its stream.
#ifndef POSESTREAM_THREAD_CONSOLESTREAMBUFFER_H_
#define POSESTREAM_THREAD_CONSOLESTREAMBUFFER_H_

#include <streambuf>

#include "ConsoleWriter.h"

class ConsoleStreamBuffer : public std::streambuf
{
public:
  explicit ConsoleStreamBuffer(ConsoleWriter::Stream stream) : Target(stream) {}

protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize length) override;

private:
  const ConsoleWriter::Stream Target;
};

#endif  // POSESTREAM_THREAD_CONSOLESTREAMBUFFER_H_
