// ConsoleLine: one console line, gathered in the writing thread's console
// record and handed to the console writer as one whole text, so that lines
// of different threads never split one another, whatever their length.
// Any thread may use its own ConsoleLine.
#ifndef POSESTREAM_THREAD_CONSOLELINE_H_
#define POSESTREAM_THREAD_CONSOLELINE_H_

#include <string>

#include "ConsoleWriter.h"

class ConsoleLine
{
public:
  enum Stream { OUT = ConsoleWriter::OUT, ERR = ConsoleWriter::ERR };

  // Ends a line as std::endl does: `ConsoleLine::Err() << "text" << ConsoleLine::END;`
  struct EndTag
  {
  };
  static const EndTag END;

  explicit ConsoleLine(Stream stream);
  ConsoleLine(const ConsoleLine&) = delete;
  ConsoleLine& operator=(const ConsoleLine&) = delete;
  static ConsoleLine Out() { return ConsoleLine(OUT); }
  static ConsoleLine Err() { return ConsoleLine(ERR); }
  // Writes whatever has not been written yet, without a line end.
  ~ConsoleLine();

  ConsoleLine& operator<<(const char* text);
  ConsoleLine& operator<<(const std::string& text);
  ConsoleLine& operator<<(int value);
  ConsoleLine& operator<<(long value);
  ConsoleLine& operator<<(unsigned long value);
  ConsoleLine& operator<<(long long value);
  ConsoleLine& operator<<(unsigned long long value);
  // Floats and doubles in the stream's default format (six significant digits).
  ConsoleLine& operator<<(double value);
  void operator<<(const EndTag&) { this->End(); }

  // Appends a line end, writes the line and flushes the stream (std::endl).
  void End();
  // Writes the line as it stands (the text carries its own newline).
  void Write();

private:
  void Append(const char* text, size_t length);

  const ConsoleWriter::Stream Target;
  // Whether the line's record is open (from its first text to its end).
  bool Open;
};

#endif  // POSESTREAM_THREAD_CONSOLELINE_H_
