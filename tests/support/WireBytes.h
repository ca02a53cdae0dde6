// The one builder of OpenIGTLink bytes written by hand: fields, headers of
// any version, TRANSFORM, version-2 and STATUS bodies, the test matrices.
// Header-only; any thread (nothing is shared).
#ifndef POSESTREAM_TESTS_SUPPORT_WIREBYTES_H_
#define POSESTREAM_TESTS_SUPPORT_WIREBYTES_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "igtl_util.h"

namespace wire
{
typedef std::vector<unsigned char> Bytes;
// Twelve floats in body order: the rotation column by column, then the
// position.
typedef std::array<float, 12> Values;

enum {
  HEADER_SIZE = 58,
  MATRIX_BODY_SIZE = 48,
  EXTENDED_HEADER_SIZE = 12,
  // Offsets of the header's fields.
  VERSION_AT = 0,
  TYPE_AT = 2,
  DEVICE_AT = 14,
  TIME_STAMP_AT = 34,
  BODY_SIZE_AT = 42,
  CRC_AT = 50
};

// Matrices that tests send to the program. VALUES and NEXT are distinct
// rigid-looking poses; DECOY is hidden inside bodies that must be skipped, so
// a reader that leaves a body unread hands on its values.
const Values VALUES = {0.5f,   -1.0f, 2.25f, 3.0f,  4.5f,    -6.0f,
                       7.125f, 8.0f,  9.0f,  10.5f, -20.25f, 30.0f};
const Values NEXT = {1.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, -1.0f, 11.0f, 22.0f, 33.0f};
const Values DECOY = {9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 99.0f, 99.0f, 99.0f};

inline void PutBigEndian(Bytes& out, uint64_t value, int bytes)
{
  for (int i = bytes - 1; i >= 0; --i)
  {
    out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xff));
  }
}

inline void PutFloat(Bytes& out, float value)
{
  uint32_t word;
  std::memcpy(&word, &value, sizeof(word));
  PutBigEndian(out, word, 4);
}

inline uint64_t GetBigEndian(const unsigned char* bytes, int count)
{
  uint64_t value = 0;
  for (int i = 0; i < count; ++i)
  {
    value = (value << 8) | bytes[i];
  }
  return value;
}

inline float GetFloat(const unsigned char* bytes)
{
  uint32_t word = static_cast<uint32_t>(GetBigEndian(bytes, 4));
  float value;
  std::memcpy(&value, &word, sizeof(value));
  return value;
}

inline Bytes Concat(Bytes a, const Bytes& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes Repeat(const Bytes& piece, size_t times)
{
  Bytes out;
  for (size_t i = 0; i < times; ++i)
  {
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return out;
}

// The first `length` bytes.
inline Bytes Cut(const Bytes& bytes, size_t length)
{
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// The library's CRC-64 (ECMA-182) of the bytes.
inline uint64_t Crc64(const unsigned char* data, size_t length)
{
  return crc64(const_cast<unsigned char*>(data), static_cast<igtl_uint64>(length), 0);
}

// A 58-byte header. The type is copied as given, up to 12 bytes (a type of
// 12 characters has no NUL; embedded NULs are kept); the device is cut to 20.
inline Bytes Header(int version, const std::string& type, const std::string& device,
                    uint64_t bodySize, uint64_t crc, uint64_t timeStamp = 0)
{
  Bytes out;
  PutBigEndian(out, static_cast<uint64_t>(version), 2);
  for (size_t i = 0; i < 12; ++i)
  {
    out.push_back(i < type.size() ? static_cast<unsigned char>(type[i]) : 0);
  }
  for (size_t i = 0; i < 20; ++i)
  {
    out.push_back(i < device.size() ? static_cast<unsigned char>(device[i]) : 0);
  }
  PutBigEndian(out, timeStamp, 8);
  PutBigEndian(out, bodySize, 8);
  PutBigEndian(out, crc, 8);
  return out;
}

// A whole message: a header that announces the body's own size, with the
// body's CRC-64 (or a CRC of 0 when withCrc is false: the program does not
// check it), then the body.
inline Bytes Message(int version, const std::string& type, const std::string& device,
                     const Bytes& body, bool withCrc = true)
{
  uint64_t crc = withCrc ? Crc64(body.data(), body.size()) : 0;
  return Concat(Header(version, type, device, body.size(), crc), body);
}

// The twelve values as big-endian floats, in body order.
inline Bytes MatrixBody(const Values& values)
{
  Bytes body;
  for (float value : values)
  {
    PutFloat(body, value);
  }
  return body;
}

// A version-2 extended header: its own size, the metadata header's and the
// metadata's sizes, and the message id.
inline Bytes ExtendedHeader(uint64_t metadataHeaderSize, uint64_t metadataSize,
                            uint64_t messageId = 0, uint64_t size = EXTENDED_HEADER_SIZE)
{
  Bytes out;
  PutBigEndian(out, size, 2);
  PutBigEndian(out, metadataHeaderSize, 2);
  PutBigEndian(out, metadataSize, 4);
  PutBigEndian(out, messageId, 4);
  return out;
}

// Metadata of one text entry: its header (count, then key size, value
// encoding 3 = US-ASCII, value size) followed by the key and the value.
struct Metadata
{
  Bytes HeaderBytes;
  Bytes Data;
};
inline Metadata OneEntry(const std::string& key, const std::string& value)
{
  Metadata m;
  PutBigEndian(m.HeaderBytes, 1, 2);
  PutBigEndian(m.HeaderBytes, key.size(), 2);
  PutBigEndian(m.HeaderBytes, 3, 2);
  PutBigEndian(m.HeaderBytes, value.size(), 4);
  m.Data.assign(key.begin(), key.end());
  m.Data.insert(m.Data.end(), value.begin(), value.end());
  return m;
}

// A version-2 body: extended header, content, metadata header and data.
inline Bytes Version2Body(const Bytes& content, const Metadata& metadata, uint64_t messageId = 0)
{
  Bytes body = ExtendedHeader(metadata.HeaderBytes.size(), metadata.Data.size(), messageId);
  body = Concat(body, content);
  body = Concat(body, metadata.HeaderBytes);
  return Concat(body, metadata.Data);
}

// A version-2 TRANSFORM body whose extended header says only its own size:
// `extendedSize` bytes (the size in the first big-endian 16-bit field, zeros
// after it), the matrix, then `tail` (no metadata unless tail holds it).
inline Bytes TransformAfterExtendedHeader(size_t extendedSize, const Values& values,
                                          const Bytes& tail)
{
  Bytes body;
  PutBigEndian(body, extendedSize, 2);
  body.resize(extendedSize < body.size() ? body.size() : extendedSize, 0);
  return Concat(Concat(body, MatrixBody(values)), tail);
}

// A version-2 TRANSFORM body as current clients (3D Slicer) send it: the
// extended header, the 48 matrix bytes, then one metadata entry.
inline Bytes Version2TransformBody(const Values& values)
{
  return Version2Body(MatrixBody(values), OneEntry("Status", "OK"), 7);
}

// A version-2 STATUS body as a current client sends on connecting: status
// code 1 (OK), subcode 0, an empty error name, the message "OK", metadata.
inline Bytes Version2StatusBody()
{
  Bytes status;
  PutBigEndian(status, 1, 2);
  PutBigEndian(status, 0, 8);
  status.resize(status.size() + 20, 0);
  const char text[] = "OK";
  status.insert(status.end(), text, text + sizeof(text));
  return Version2Body(status, OneEntry("key", "value"), 1);
}
}  // namespace wire

#endif  // POSESTREAM_TESTS_SUPPORT_WIREBYTES_H_
