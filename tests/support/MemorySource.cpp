/*
 * Serves reads from a private copy of the bytes, moving one position forward until a request
 * cannot be met in full.
 */
#include "MemorySource.h"

#include <cstring>

MemorySource::MemorySource(const std::vector<unsigned char>& bytes)
    : Data(bytes), At(0), EmptyReadCount(0)
{}

MemorySource::MemorySource(const unsigned char* data, size_t size)
    : Data(data, data + size), At(0), EmptyReadCount(0)
{}

int MemorySource::Read(void* data, int length)
{
  if (length <= 0)
  {
    ++this->EmptyReadCount;
  }
  // With 3 bytes left, a read of 4 copies nothing, moves to the end and returns 0.
  if (length < 0 || this->Left() < static_cast<size_t>(length))
  {
    this->At = this->Data.size();
    return 0;
  }
  std::memcpy(data, this->Data.data() + this->At, static_cast<size_t>(length));
  this->At += static_cast<size_t>(length);
  return length;
}
