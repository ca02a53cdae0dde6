// ConsoleLine: one console line, formatted into a fixed buffer and written to
// standard output or standard error with a single write, so that lines of
// different threads never split one another and nothing is allocated.
// Any thread may use its own ConsoleLine; the stream locks are process-wide.
#ifndef POSESTREAM_THREAD_CONSOLELINE_H_
#define POSESTREAM_THREAD_CONSOLELINE_H_

#include <string>

class ConsoleLine
{
public:
  enum Stream { OUT = 0, ERR = 1 };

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
  // Writes the line as it stands (the text carries its own newline) without
  // flushing; standard error is unbuffered, so it still reaches the console.
  void Write();

  // The stream's lock, for output that is not made of ConsoleLines (the poses
  // of igtl::PrintMatrix). Every ConsoleLine takes it while it writes; with
  // a ConsoleOutput installed, the text goes out when the lock is released.
  static void LockStream(Stream stream);
  static void UnlockStream(Stream stream);

private:
  void Append(const char* text, size_t length);
  void Emit(bool flush);

  enum { BUFFER_SIZE = 512 };
  Stream Target;
  char Buffer[BUFFER_SIZE];
  size_t Length;
  // A line longer than the buffer is written in pieces while the stream lock
  // is held from the first piece to the last, so it is still never split.
  bool Locked;
};

#endif  // POSESTREAM_THREAD_CONSOLELINE_H_
