// MemorySource: the bytes a peer sent, as MessageReader's byte source, held
// in memory for the reader's tests and its fuzzer. A read hands out all that
// was asked for or, once the bytes run out, takes what is left and returns 0,
// as the library's full read does when the connection closes.
// Threads: one reader's thread.
#ifndef POSESTREAM_TESTS_SUPPORT_MEMORYSOURCE_H_
#define POSESTREAM_TESTS_SUPPORT_MEMORYSOURCE_H_

#include <cstddef>
#include <vector>

#include "MessageReader.h"

class MemorySource : public MessageReader::Source
{
public:
  explicit MemorySource(const std::vector<unsigned char>& bytes);
  MemorySource(const unsigned char* data, size_t size);

  int Read(void* data, int length) override;

  // Where the next read starts, and how many bytes are left after it.
  size_t Position() const { return this->At; }
  size_t Left() const { return this->Data.size() - this->At; }
  // Reads that asked for no bytes or a negative count (which fails and takes
  // what is left): a reader never should.
  int EmptyReads() const { return this->EmptyReadCount; }

private:
  std::vector<unsigned char> Data;
  size_t At;
  int EmptyReadCount;
};

#endif  // POSESTREAM_TESTS_SUPPORT_MEMORYSOURCE_H_
