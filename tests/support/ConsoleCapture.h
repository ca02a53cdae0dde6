// ConsoleCapture: the console taken over while it lives, through a console
// writer of its own (std::cout, std::cerr and ConsoleLine alike); KEEP stores
// the lines for a test to wait on and read, DISCARD drops them.
// Threads: any may write while the test thread reads; each buffer's text is
// guarded by its own mutex.
#ifndef POSESTREAM_TESTS_SUPPORT_CONSOLECAPTURE_H_
#define POSESTREAM_TESTS_SUPPORT_CONSOLECAPTURE_H_

#include <map>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

#include "ConsoleWriter.h"

class ConsoleCapture
{
public:
  enum Mode { KEEP, DISCARD };

  // One captured stream.
  class Buffer : public std::streambuf
  {
  public:
    explicit Buffer(Mode mode) : Keep(mode == KEEP) {}

    // All text written so far.
    std::string Text();
    // The complete lines so far, without their line ends.
    std::vector<std::string> Lines();
    // Complete lines that contain `text`; scans only what is new since the
    // last count of the same text.
    int CountLines(const std::string& text);
    // Complete lines equal to `line`.
    int CountExactLines(const std::string& line);
    // Forgets what was written (and the counts).
    void Clear();

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

  private:
    struct Scan
    {
      size_t Offset = 0;
      int Count = 0;
    };
    const bool Keep;
    std::mutex Mutex;
    // Guarded by Mutex.
    std::string Captured;
    std::map<std::string, Scan> Scans;
  };

  explicit ConsoleCapture(Mode mode = KEEP);
  ~ConsoleCapture();

  Buffer Out;
  Buffer Err;

private:
  ConsoleCapture(const ConsoleCapture&);
  ConsoleCapture& operator=(const ConsoleCapture&);

  ConsoleWriter Writer;
  ConsoleWriter* Previous;
};

#endif  // POSESTREAM_TESTS_SUPPORT_CONSOLECAPTURE_H_
