// CheckedReader: reads OpenIGTLink messages for tests and benchmarks, and
// judges each against what the program sends (CRC, type, size, device).
// Threads: the static functions share nothing; an object (one stream being
// split) belongs to one thread at a time.
#ifndef POSESTREAM_TESTS_SUPPORT_CHECKEDREADER_H_
#define POSESTREAM_TESTS_SUPPORT_CHECKEDREADER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "igtlMath.h"

class CheckedReader
{
public:
  struct Message
  {
    int Version;
    std::string Type;    // up to the first NUL of the 12 bytes
    std::string Device;  // up to the first NUL of the 20 bytes
    uint64_t TimeStamp;
    uint64_t BodySize;
    bool CrcOk;              // the header's CRC is the CRC-64 of the body
    igtl::Matrix4x4 Matrix;  // the first 48 body bytes as a TRANSFORM, bottom row 0, 0, 0, 1
    std::vector<unsigned char> Bytes;
  };

  enum ReadResult {
    READ_OK = 1,
    READ_CLOSED = 0,   // the other end closed or reset before the message was whole
    READ_TIMEOUT = -1  // the deadline passed (or a socket error)
  };

  // Fills the message from bytes that hold at least its header; the matrix
  // only when 48 body bytes are there.
  static void Parse(const unsigned char* bytes, size_t size, Message* message);

  // What is wrong with this message as the program sends it, or null: one
  // whole message of `size` bytes.
  static const char* Fault(const unsigned char* bytes, size_t size);

  // Reads one whole message (the header, then the body it announces) from a
  // connected socket, waiting at most timeoutSeconds in all.
  static ReadResult Read(int socket, double timeoutSeconds, Message* message);

  // Reads exactly `length` bytes before the deadline (in ProgramProcess::Now
  // seconds).
  static ReadResult ReadExactly(int socket, void* data, size_t length, double deadline);

  // --- Splitting a stream of program messages -----------------------------

  CheckedReader();

  // Adds bytes as they arrive; calls visit(bytes, size, fault) for each
  // message that is now whole (fault as Fault gives it). A header announcing
  // a body beyond any message of the program means the stream is out of
  // step: everything held is counted as one invalid message and dropped.
  template <typename Visit>
  void Feed(const unsigned char* data, size_t length, Visit visit)
  {
    this->Pending.insert(this->Pending.end(), data, data + length);
    size_t used = 0;
    while (this->Pending.size() - used >= HEADER)
    {
      const unsigned char* message = this->Pending.data() + used;
      uint64_t body = BodySizeOf(message);
      if (body > LARGEST_BODY)
      {
        ++this->InvalidCount;
        used = this->Pending.size();
        break;
      }
      size_t total = HEADER + static_cast<size_t>(body);
      if (this->Pending.size() - used < total)
      {
        break;
      }
      const char* fault = Fault(message, total);
      ++(fault ? this->InvalidCount : this->ValidCount);
      visit(message, total, fault);
      used += total;
    }
    this->Pending.erase(this->Pending.begin(),
                        this->Pending.begin() + static_cast<std::ptrdiff_t>(used));
  }
  void Feed(const unsigned char* data, size_t length)
  {
    this->Feed(data, length, [](const unsigned char*, size_t, const char*) {});
  }

  uint64_t Valid() const { return this->ValidCount; }
  uint64_t Invalid() const { return this->InvalidCount; }
  // Bytes of a message not yet whole.
  size_t Leftover() const { return this->Pending.size(); }

private:
  enum { HEADER = 58, LARGEST_BODY = 1024 };
  static uint64_t BodySizeOf(const unsigned char* header);

  std::vector<unsigned char> Pending;
  uint64_t ValidCount;
  uint64_t InvalidCount;
};

#endif  // POSESTREAM_TESTS_SUPPORT_CHECKEDREADER_H_
