/*
 * Turns raw OpenIGTLink bytes into a Message and, separately, names the first way in which bytes
 * differ from the one pose message the tests expect. Read takes the header from the socket, learns
 * the body length from it, fetches the body through ReadExactly under the same deadline and hands
 * the whole buffer to Parse. Fault works on the bytes themselves and does not need Parse to have
 * run. BodySizeOf is the shared view of the announced length, so a header must be complete before
 * it is called.
 */
#include "CheckedReader.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "ProgramProcess.h"
#include "WireBytes.h"

namespace
{
std::string Field(const unsigned char* bytes, size_t length)
{
  const char* text = reinterpret_cast<const char*>(bytes);
  // strnlen stops at the field's end, so a name that fills the field with no NUL is still bounded.
  return std::string(text, strnlen(text, length));
}
}  // namespace

uint64_t CheckedReader::BodySizeOf(const unsigned char* header)
{
  return wire::GetBigEndian(header + wire::BODY_SIZE_AT, 8);
}

void CheckedReader::Parse(const unsigned char* bytes, size_t size, Message* message)
{
  message->Bytes.assign(bytes, bytes + size);
  message->Version = static_cast<int>(wire::GetBigEndian(bytes + wire::VERSION_AT, 2));
  message->Type = Field(bytes + wire::TYPE_AT, 12);
  message->Device = Field(bytes + wire::DEVICE_AT, 20);
  message->TimeStamp = wire::GetBigEndian(bytes + wire::TIME_STAMP_AT, 8);
  message->BodySize = BodySizeOf(bytes);
  // Needs size to be at least the header size: the subtraction is unsigned and would wrap to a
  // huge body otherwise.
  size_t body = size - wire::HEADER_SIZE;
  // The lengths are compared first, so a truncated or overlong message gets CrcOk false without
  // its CRC being computed.
  message->CrcOk = body == message->BodySize && wire::GetBigEndian(bytes + wire::CRC_AT, 8) ==
                                                    wire::Crc64(bytes + wire::HEADER_SIZE, body);
  igtl::IdentityMatrix(message->Matrix);
  if (body >= wire::MATRIX_BODY_SIZE)
  {
    // The wire holds the matrix column by column, three floats each, without the bottom row.
    // Column 3, row 1 (the y translation) is float 3 * 3 + 1 = 10, at body byte 40.
    for (int column = 0; column < 4; ++column)
    {
      for (int row = 0; row < 3; ++row)
      {
        message->Matrix[row][column] =
            wire::GetFloat(bytes + wire::HEADER_SIZE + 4 * (column * 3 + row));
      }
    }
  }
}

const char* CheckedReader::Fault(const unsigned char* m, size_t size)
{
  // Compared over the full field, padding included: a name followed by stray bytes after its NUL
  // is a fault here, though Field would read it as the same text.
  static const unsigned char type[12] = {'T', 'R', 'A', 'N', 'S', 'F', 'O', 'R', 'M', 0, 0, 0};
  static const unsigned char device[20] = {'T', 'r', 'a', 'c', 'k', 'e', 'r'};
  if (size < wire::HEADER_SIZE)
  {
    return "shorter than a header";
  }
  if (wire::GetBigEndian(m + wire::VERSION_AT, 2) != 1)
  {
    return "header version is not 1";
  }
  if (std::memcmp(m + wire::TYPE_AT, type, sizeof(type)) != 0)
  {
    return "type is not TRANSFORM";
  }
  if (std::memcmp(m + wire::DEVICE_AT, device, sizeof(device)) != 0)
  {
    return "device is not Tracker";
  }
  if (wire::GetBigEndian(m + wire::TIME_STAMP_AT, 8) != 0)
  {
    return "time stamp is not 0";
  }
  // Both the announced and the actual size must match before the CRC below reads the body, or it
  // could run past the buffer.
  if (BodySizeOf(m) != wire::MATRIX_BODY_SIZE || size != wire::HEADER_SIZE + wire::MATRIX_BODY_SIZE)
  {
    return "body is not 48 bytes";
  }
  if (wire::GetBigEndian(m + wire::CRC_AT, 8) !=
      wire::Crc64(m + wire::HEADER_SIZE, wire::MATRIX_BODY_SIZE))
  {
    return "CRC-64 does not match the body";
  }
  return nullptr;
}

CheckedReader::ReadResult CheckedReader::ReadExactly(int socket, void* data, size_t length,
                                                     double deadline)
{
  unsigned char* bytes = static_cast<unsigned char*>(data);
  size_t done = 0;
  while (done < length)
  {
    double left = deadline - ProgramProcess::Now();
    if (left <= 0)
    {
      return READ_TIMEOUT;
    }
    pollfd p = {socket, POLLIN, 0};
    // The cast rounds down, so one millisecond is added: with 0.4 ms left the wait is 1 ms rather
    // than 0, which would spin until the deadline.
    int r = ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (r < 0 && errno != EINTR)
    {
      return READ_TIMEOUT;
    }
    // A poll that ran out or was interrupted goes back to the deadline test, which decides whether
    // to give up.
    if (r <= 0)
    {
      continue;
    }
    ssize_t n = ::recv(socket, bytes + done, length - done, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET))
    {
      return READ_CLOSED;
    }
    if (n < 0)
    {
      if (errno == EINTR || errno == EAGAIN)
      {
        continue;
      }
      return READ_TIMEOUT;
    }
    done += static_cast<size_t>(n);
  }
  return READ_OK;
}

CheckedReader::ReadResult CheckedReader::Read(int socket, double timeoutSeconds, Message* message)
{
  // One deadline covers header and body, so a slow header leaves less time for the body.
  double deadline = ProgramProcess::Now() + timeoutSeconds;
  std::vector<unsigned char> bytes(wire::HEADER_SIZE);
  ReadResult result = ReadExactly(socket, bytes.data(), bytes.size(), deadline);
  if (result != READ_OK)
  {
    return result;
  }
  uint64_t body = BodySizeOf(bytes.data());
  // A test reads the program's messages and small ones of its own making.
  if (body > (1u << 26))
  {
    return READ_TIMEOUT;
  }
  bytes.resize(wire::HEADER_SIZE + static_cast<size_t>(body));
  // The buffer's address is taken anew because the resize may have moved it.
  result =
      ReadExactly(socket, bytes.data() + wire::HEADER_SIZE, static_cast<size_t>(body), deadline);
  if (result != READ_OK)
  {
    return result;
  }
  Parse(bytes.data(), bytes.size(), message);
  return READ_OK;
}

CheckedReader::CheckedReader() : ValidCount(0), InvalidCount(0)
{}
