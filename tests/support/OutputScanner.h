// OutputScanner: counts, line by line, what a program writes to one of its
// output files, reading only what was appended since the last look, so that
// a test can follow a fast-growing standard error without reading it all
// again. It also keeps the first sanitizer report line that it meets, and
// can give the disk space of what it has read back while the file grows (a
// program at interval 0 writes hundreds of megabytes in a minute).
// Threads: one test thread per scanner.
#ifndef POSESTREAM_TESTS_SUPPORT_OUTPUTSCANNER_H_
#define POSESTREAM_TESTS_SUPPORT_OUTPUTSCANNER_H_

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "ProgramProcess.h"

class OutputScanner
{
public:
  // With releaseRead, the blocks already read are punched out of the file
  // (its size and the writer's position stay as they are), so that a long
  // fast run needs no more disk than a few megabytes.
  explicit OutputScanner(const std::string& path, bool releaseRead = false)
      : Path(path), ReleaseRead(releaseRead), Released(0), Offset(0), LinesSeen(0)
  {}

  // From now on, punch out what has been read (see the constructor).
  void ReleaseReadBlocks() { this->ReleaseRead = true; }

  // A text to count: lines that contain it, or (exact) lines equal to it.
  // Register every text before the first Update.
  int Watch(const std::string& text, bool exact = false)
  {
    Pattern pattern = {text, exact, 0};
    this->Patterns.push_back(pattern);
    return static_cast<int>(this->Patterns.size()) - 1;
  }

  // Reads and counts the complete lines appended since the last call, up to
  // the size that the file has now (so that it ends while the file grows).
  void Update()
  {
    std::ifstream file(this->Path.c_str(), std::ios::binary);
    if (!file)
    {
      return;
    }
    file.seekg(0, std::ios::end);
    unsigned long long size = static_cast<unsigned long long>(file.tellg());
    file.seekg(static_cast<std::streamoff>(this->Offset));
    char chunk[1 << 16];
    while (this->Offset < size)
    {
      unsigned long long left = size - this->Offset;
      size_t want = left < sizeof(chunk) ? static_cast<size_t>(left) : sizeof(chunk);
      if (!file.read(chunk, static_cast<std::streamsize>(want)) && file.gcount() <= 0)
      {
        break;
      }
      size_t n = static_cast<size_t>(file.gcount());
      this->Offset += n;
      this->Partial.append(chunk, n);
      size_t start = 0;
      for (size_t end = this->Partial.find('\n'); end != std::string::npos;
           end = this->Partial.find('\n', start))
      {
        this->CountLine(std::string_view(this->Partial).substr(start, end - start));
        start = end + 1;
      }
      this->Partial.erase(0, start);
    }
    this->Release();
  }

  int Count(int id) const { return this->Patterns[static_cast<size_t>(id)].Count; }
  long Lines() const { return this->LinesSeen; }
  unsigned long long Bytes() const { return this->Offset; }
  // The first line of a sanitizer report, empty while there is none.
  const std::string& Report() const { return this->FirstReport; }

  // A line that opens a report of one of the sanitizers the tests build with.
  static bool IsSanitizerReport(std::string_view line)
  {
    for (const char* opening : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer",
                                "ERROR: LeakSanitizer", "runtime error:"})
    {
      if (line.find(opening) != std::string_view::npos)
      {
        return true;
      }
    }
    return false;
  }

  // Updates until the text has been counted `count` times or the deadline
  // has passed; true if it was.
  bool WaitFor(int id, int count, double timeoutSeconds)
  {
    double deadline = ProgramProcess::Now() + timeoutSeconds;
    for (;;)
    {
      this->Update();
      if (this->Count(id) >= count)
      {
        return true;
      }
      if (ProgramProcess::Now() > deadline)
      {
        return false;
      }
      ::usleep(20000);
    }
  }

private:
  void Release()
  {
    const unsigned long long block = 1ULL << 20;
    unsigned long long upTo = this->Offset & ~(block - 1);
    if (!this->ReleaseRead || upTo <= this->Released)
    {
      return;
    }
    int fd = ::open(this->Path.c_str(), O_WRONLY);
    if (fd >= 0)
    {
      // A file system without hole punching keeps the bytes: only space.
      if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0,
                      static_cast<off_t>(upTo)) == 0)
      {
        this->Released = upTo;
      }
      else
      {
        this->ReleaseRead = false;
      }
      ::close(fd);
    }
  }

  struct Pattern
  {
    std::string Text;
    bool Exact;
    int Count;
  };

  void CountLine(std::string_view line)
  {
    ++this->LinesSeen;
    // A program whose lines end with CR LF (the Windows build): the line
    // without its CR. A missing CR is Output's to find.
    if (ProgramProcess::CrLfLines() && !line.empty() && line.back() == '\r')
    {
      line.remove_suffix(1);
    }
    for (size_t i = 0; i < this->Patterns.size(); ++i)
    {
      Pattern& p = this->Patterns[i];
      if (p.Exact ? line == p.Text : line.find(p.Text) != std::string::npos)
      {
        ++p.Count;
      }
    }
    if (this->FirstReport.empty() && IsSanitizerReport(line))
    {
      this->FirstReport = std::string(line);
    }
  }

  std::string Path;
  bool ReleaseRead;
  unsigned long long Released;
  unsigned long long Offset;
  long LinesSeen;
  std::string Partial;
  std::vector<Pattern> Patterns;
  std::string FirstReport;
};

#endif  // POSESTREAM_TESTS_SUPPORT_OUTPUTSCANNER_H_
