// libFuzzer target of the receive path: arbitrary bytes, as a peer sends
// them, are read message by message with MessageReader from an in-memory
// source whose last read fails (as when the connection closes).
// Beside the sanitizers, each message is checked against its own header:
// the reader consumes exactly the announced body, reports a cut header or
// body where the data ends, and hands on a matrix only for a TRANSFORM, with
// the twelve values that stand where the header and extended header say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ConsoleCapture.h"
#include "MemorySource.h"
#include "MessageReader.h"
#include "WireBytes.h"

namespace
{
const size_t HEADER_BYTES = wire::HEADER_SIZE;
const uint64_t MATRIX_BYTES = wire::MATRIX_BODY_SIZE;

// Keeps the last matrix handed on.
class Receiver : public MessageReader::MatrixSink
{
public:
  Receiver() : Calls(0) {}
  void TakeMatrix(const float* matrix) override
  {
    std::memcpy(this->Last, matrix, sizeof(this->Last));
    ++this->Calls;
  }

  float Last[12];
  int Calls;
};

// Where the matrix of a whole message starts in its body, or -1 for none.
long MatrixOffset(const uint8_t* header, const uint8_t* body, uint64_t bodySize)
{
  char type[13];
  std::memcpy(type, header + wire::TYPE_AT, 12);
  type[12] = '\0';
  if (std::strcmp(type, "TRANSFORM") != 0)
  {
    return -1;
  }
  if (bodySize == MATRIX_BYTES)
  {
    return 0;
  }
  uint64_t version = wire::GetBigEndian(header, 2);
  if (version < 2 || bodySize < 2)
  {
    return -1;
  }
  uint64_t extended = wire::GetBigEndian(body, 2);
  return extended >= 12 && bodySize >= extended + MATRIX_BYTES ? static_cast<long>(extended) : -1;
}

void Expect(bool ok)
{
  if (!ok)
  {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  // The reader reports each header of another version on standard error;
  // silence the stream (the sanitizers write their reports by themselves).
  static ConsoleCapture discard(ConsoleCapture::DISCARD);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Receiver sink;
  Receiver* receiver = &sink;
  MessageReader reader;
  MemorySource source(data, size);
  for (;;)
  {
    size_t start = source.Position();
    size_t left = size - start;
    int calls = receiver->Calls;
    MessageReader::Result result = reader.ReadMessage(&source, receiver);
    // The reader never asks for no bytes or for a negative count.
    Expect(source.EmptyReads() == 0);
    if (left < HEADER_BYTES)
    {
      Expect(result == MessageReader::Result::HEADER_CUT && receiver->Calls == calls);
      return 0;
    }
    const uint8_t* header = data + start;
    const uint8_t* body = header + HEADER_BYTES;
    uint64_t bodySize = wire::GetBigEndian(header + wire::BODY_SIZE_AT, 8);
    if (bodySize > left - HEADER_BYTES)
    {
      Expect(result == MessageReader::Result::BODY_CUT && receiver->Calls == calls);
      return 0;
    }
    Expect(result == MessageReader::Result::MESSAGE_READ);
    Expect(source.Position() == start + HEADER_BYTES + bodySize);
    long offset = MatrixOffset(header, body, bodySize);
    if (offset < 0)
    {
      Expect(receiver->Calls == calls);
      continue;
    }
    Expect(receiver->Calls == calls + 1);
    for (int i = 0; i < 12; ++i)
    {
      uint32_t word;
      std::memcpy(&word, &receiver->Last[i], 4);
      Expect(word == wire::GetBigEndian(body + offset + 4 * i, 4));
    }
  }
}
