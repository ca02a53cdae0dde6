// Byte-building helpers for tests that write OpenIGTLink messages by hand:
// big-endian fields, a TRANSFORM body from twelve values, concatenation.
// Header-only; any test thread.
#ifndef POSESTREAM_TESTS_SUPPORT_WIREBYTES_H_
#define POSESTREAM_TESTS_SUPPORT_WIREBYTES_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace wire
{
typedef std::vector<unsigned char> Bytes;
typedef std::array<float, 12> Values;

inline void PutBigEndian(Bytes& out, uint64_t value, int bytes)
{
  for (int i = bytes - 1; i >= 0; --i)
  {
    out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xff));
  }
}

// The twelve values as big-endian floats, in body order.
inline Bytes MatrixBody(const Values& values)
{
  Bytes body;
  for (float value : values)
  {
    uint32_t word;
    std::memcpy(&word, &value, sizeof(word));
    PutBigEndian(body, word, 4);
  }
  return body;
}

inline Bytes Concat(Bytes a, const Bytes& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
}  // namespace wire

#endif  // POSESTREAM_TESTS_SUPPORT_WIREBYTES_H_
