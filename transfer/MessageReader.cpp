/*
 * Handles a message in one forward pass: the header is read and put in host byte order, then the
 * body is pulled through the scratch buffer in pieces. Where the matrix starts is settled no later
 * than the first piece, and each piece then contributes whatever matrix bytes it holds. Decoding
 * and the sink call wait until the whole body has arrived.
 */
#include "MessageReader.h"

#include <cstdint>
#include <cstring>

#include "ConsoleLine.h"
#include "IgtlCompat.h"

namespace
{
// Zero cannot mark "none", since it is the offset of a bare 48-byte matrix body.
const uint64_t NO_MATRIX = ~static_cast<uint64_t>(0);
// A version-2 body starts with its extended header, whose size is the body's
// first big-endian 16-bit field; it is at least 12 bytes long.
const uint64_t MIN_EXTENDED_HEADER = 12;

float BigEndianFloat(const unsigned char* b)
{
  // Shifts give the same word on any host byte order: 3F 80 00 00 becomes 0x3F800000, which is
  // 1.0f.
  uint32_t word = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                  (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
  float value;
  std::memcpy(&value, &word, sizeof(value));
  return value;
}
}  // namespace

MessageReader::MessageReader()
{
  std::memset(&this->Header, 0, sizeof(this->Header));
  std::memset(this->DeviceType, 0, sizeof(this->DeviceType));
  std::memset(this->MatrixBytes, 0, sizeof(this->MatrixBytes));
  std::memset(this->Matrix, 0, sizeof(this->Matrix));
}

MessageReader::Result MessageReader::ReadMessage(Source* source, MatrixSink* sink)
{
  if (source->Read(&this->Header, IGTL_HEADER_SIZE) != IGTL_HEADER_SIZE)
  {
    return Result::HEADER_CUT;
  }
  igtl_header_convert_byte_order(&this->Header);
  const unsigned int version = igtlcompat::HeaderVersion(this->Header);
  if (version != 1)
  {
    ConsoleLine::Err() << "Unsupported OpenIGTLink version." << ConsoleLine::END;
  }
  // The type name may fill its 12 bytes with no NUL.
  std::memcpy(this->DeviceType, this->Header.name, 12);
  this->DeviceType[12] = '\0';
  bool transform = std::strcmp(this->DeviceType, "TRANSFORM") == 0;

  const uint64_t bodySize = this->Header.body_size;
  uint64_t matrixOffset = NO_MATRIX;
  if (transform && bodySize == MATRIX_BYTES)
  {
    matrixOffset = 0;
  }
  bool extended = transform && version >= 2 && bodySize != MATRIX_BYTES;

  uint64_t position = 0;
  while (position < bodySize)
  {
    uint64_t left = bodySize - position;
    // Compared in 64 bits before narrowing, as an announced body size may not fit an int.
    int piece = left < SCRATCH_SIZE ? static_cast<int>(left) : static_cast<int>(SCRATCH_SIZE);
    if (source->Read(this->Scratch, piece) != piece)
    {
      return Result::BODY_CUT;
    }
    if (extended && position == 0 && piece >= 2)
    {
      uint64_t headerSize = (static_cast<uint64_t>(this->Scratch[0]) << 8) | this->Scratch[1];
      // With a 12-byte extended header the body needs at least 60 bytes; a shorter one is read and
      // dropped.
      if (headerSize >= MIN_EXTENDED_HEADER && bodySize >= headerSize + MATRIX_BYTES)
      {
        matrixOffset = headerSize;
      }
    }
    if (matrixOffset != NO_MATRIX)
    {
      // The part of [matrixOffset, matrixOffset + 48) that this piece holds.
      uint64_t from = matrixOffset > position ? matrixOffset : position;
      uint64_t end = position + static_cast<uint64_t>(piece);
      uint64_t to = matrixOffset + MATRIX_BYTES < end ? matrixOffset + MATRIX_BYTES : end;
      if (from < to)
      {
        // The matrix may straddle pieces: at offset 4080 the first piece gives 16 bytes, the
        // second the other 32.
        std::memcpy(this->MatrixBytes + (from - matrixOffset), this->Scratch + (from - position),
                    static_cast<size_t>(to - from));
      }
    }
    position += static_cast<uint64_t>(piece);
  }

  // An offset is set only if the body holds all 48 bytes, so none are left from an earlier
  // message.
  if (matrixOffset != NO_MATRIX)
  {
    for (int i = 0; i < 12; ++i)
    {
      this->Matrix[i] = BigEndianFloat(this->MatrixBytes + 4 * i);
    }
    if (sink)
    {
      sink->TakeMatrix(this->Matrix);
    }
  }
  return Result::MESSAGE_READ;
}
