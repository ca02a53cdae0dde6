#include "TestPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Loopback.h"
#include "ProgramProcess.h"
#include "igtlMessageHeader.h"
#include "igtlTransformMessage.h"
#include "igtl_header.h"

namespace
{
// The library sets up its object factory on the first New(), without a
// lock: done here, before main, it is never raced by peers that start on
// several threads at once (which leaks the factory's first allocation).
struct LibraryFactoryReady
{
  LibraryFactoryReady() { igtl::MessageHeader::New(); }
} libraryFactoryReady;

void PutBigEndian(std::vector<unsigned char>& out, uint64_t value, int bytes)
{
  for (int i = bytes - 1; i >= 0; --i)
  {
    out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xff));
  }
}

void PutFloat(std::vector<unsigned char>& out, float value)
{
  uint32_t word;
  std::memcpy(&word, &value, sizeof(word));
  PutBigEndian(out, word, 4);
}
}  // namespace

TestPeer::TestPeer() : Socket(-1), Listener(-1)
{}

TestPeer::~TestPeer()
{
  this->Close();
  if (this->Listener >= 0)
  {
    ::close(this->Listener);
  }
}

bool TestPeer::Connect(int port, double timeoutSeconds)
{
  this->Socket = Loopback::Connect(port, timeoutSeconds);
  return this->Socket >= 0;
}

bool TestPeer::Listen(int port)
{
  this->Listener = Loopback::Listen(port);
  return this->Listener >= 0;
}

bool TestPeer::Accept(double timeoutSeconds)
{
  pollfd p = {this->Listener, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeoutSeconds * 1000)) <= 0)
  {
    return false;
  }
  this->Socket = ::accept(this->Listener, nullptr, nullptr);
  return this->Socket >= 0;
}

bool TestPeer::ReadExactly(void* data, size_t length, double deadline)
{
  unsigned char* bytes = static_cast<unsigned char*>(data);
  size_t done = 0;
  while (done < length)
  {
    double left = deadline - ProgramProcess::Now();
    if (left <= 0)
    {
      return false;
    }
    pollfd p = {this->Socket, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (r <= 0)
    {
      continue;
    }
    ssize_t n = ::recv(this->Socket, bytes + done, length - done, 0);
    if (n <= 0)
    {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool TestPeer::ReadMessage(Message* message, double timeoutSeconds)
{
  if (this->Socket < 0)
  {
    return false;
  }
  double deadline = ProgramProcess::Now() + timeoutSeconds;
  igtl::MessageHeader::Pointer header = igtl::MessageHeader::New();
  header->InitPack();
  if (!this->ReadExactly(header->GetPackPointer(), static_cast<size_t>(header->GetPackSize()),
                         deadline))
  {
    return false;
  }
  message->Bytes.assign(static_cast<unsigned char*>(header->GetPackPointer()),
                        static_cast<unsigned char*>(header->GetPackPointer()) + IGTL_HEADER_SIZE);
  // The raw fields (the library's unpack ignores headers of other versions).
  igtl_header raw;
  std::memcpy(&raw, message->Bytes.data(), IGTL_HEADER_SIZE);
  igtl_header_convert_byte_order(&raw);
  message->Version = raw.version;
  message->Type.assign(raw.name, strnlen(raw.name, 12));
  message->Device.assign(raw.device_name, strnlen(raw.device_name, 20));
  message->BodySize = raw.body_size;
  message->CrcOk = false;
  header->Unpack();

  if (message->Type == "TRANSFORM" && message->Version == 1)
  {
    igtl::TransformMessage::Pointer transform = igtl::TransformMessage::New();
    transform->SetMessageHeader(header);
    transform->AllocatePack();
    if (!this->ReadExactly(transform->GetPackBodyPointer(),
                           static_cast<size_t>(transform->GetPackBodySize()), deadline))
    {
      return false;
    }
    const unsigned char* body = static_cast<unsigned char*>(transform->GetPackBodyPointer());
    message->Bytes.insert(message->Bytes.end(), body, body + transform->GetPackBodySize());
    int result = transform->Unpack(1);
    message->CrcOk = (result & igtl::MessageHeader::UNPACK_BODY) != 0;
    transform->GetMatrix(message->Matrix);
    return true;
  }
  std::vector<unsigned char> body(static_cast<size_t>(message->BodySize));
  if (!this->ReadExactly(body.data(), body.size(), deadline))
  {
    return false;
  }
  message->Bytes.insert(message->Bytes.end(), body.begin(), body.end());
  return true;
}

int TestPeer::ReceiveSome(void* data, size_t length, double timeoutSeconds)
{
  if (this->Socket < 0)
  {
    return -1;
  }
  pollfd p = {this->Socket, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeoutSeconds * 1000)) <= 0)
  {
    return -1;
  }
  ssize_t n = ::recv(this->Socket, data, length, 0);
  return n < 0 ? -1 : static_cast<int>(n);
}

bool TestPeer::WaitForClose(double timeoutSeconds)
{
  if (this->Socket < 0)
  {
    return false;
  }
  double deadline = ProgramProcess::Now() + timeoutSeconds;
  unsigned char bytes[4096];
  for (;;)
  {
    double left = deadline - ProgramProcess::Now();
    if (left <= 0)
    {
      return false;
    }
    pollfd p = {this->Socket, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0)
    {
      continue;
    }
    ssize_t n = ::recv(this->Socket, bytes, sizeof(bytes), 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
    {
      return true;
    }
  }
}

bool TestPeer::SendBytes(const void* data, size_t length)
{
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  size_t done = 0;
  while (done < length)
  {
    ssize_t n = ::send(this->Socket, bytes + done, length - done, MSG_NOSIGNAL);
    if (n <= 0)
    {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool TestPeer::SendTransform(const float values[12], const char* device)
{
  igtl::TransformMessage::Pointer message = igtl::TransformMessage::New();
  message->SetDeviceName(device);
  igtl::Matrix4x4 matrix;
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      matrix[r][c] = values[c * 3 + r];
    }
  }
  matrix[3][0] = matrix[3][1] = matrix[3][2] = 0.0f;
  matrix[3][3] = 1.0f;
  message->SetMatrix(matrix);
  message->Pack();
  return this->SendBytes(message->GetPackPointer(), static_cast<size_t>(message->GetPackSize()));
}

std::vector<unsigned char> TestPeer::MakeMessage(int version, const char* type, size_t typeLength,
                                                 const char* device, uint64_t bodySize,
                                                 const std::vector<unsigned char>& body)
{
  std::vector<unsigned char> out;
  PutBigEndian(out, static_cast<uint64_t>(version), 2);
  for (size_t i = 0; i < 12; ++i)
  {
    out.push_back(i < typeLength ? static_cast<unsigned char>(type[i]) : 0);
  }
  size_t deviceLength = std::strlen(device);
  for (size_t i = 0; i < 20; ++i)
  {
    out.push_back(i < deviceLength ? static_cast<unsigned char>(device[i]) : 0);
  }
  PutBigEndian(out, 0, 8);
  PutBigEndian(out, bodySize, 8);
  PutBigEndian(out, 0, 8);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<unsigned char> TestPeer::MakeVersion2TransformBody(const float values[12])
{
  std::vector<unsigned char> body;
  // Extended header: its size (12), metadata header size, metadata size,
  // message id.
  PutBigEndian(body, 12, 2);
  PutBigEndian(body, 2 + 8, 2);
  const char key[] = "Status";
  const char value[] = "OK";
  PutBigEndian(body, sizeof(key) - 1 + sizeof(value) - 1, 4);
  PutBigEndian(body, 7, 4);
  for (int i = 0; i < 12; ++i)
  {
    PutFloat(body, values[i]);
  }
  // Metadata: header (count, then key size, value encoding, value size) and
  // the data.
  PutBigEndian(body, 1, 2);
  PutBigEndian(body, sizeof(key) - 1, 2);
  PutBigEndian(body, 3, 2);
  PutBigEndian(body, sizeof(value) - 1, 4);
  body.insert(body.end(), key, key + sizeof(key) - 1);
  body.insert(body.end(), value, value + sizeof(value) - 1);
  return body;
}

void TestPeer::SetReceiveBuffer(int bytes)
{
  ::setsockopt(this->Socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
}

void TestPeer::Close()
{
  if (this->Socket >= 0)
  {
    ::close(this->Socket);
    this->Socket = -1;
  }
}

void TestPeer::Reset()
{
  if (this->Socket >= 0)
  {
    linger l = {1, 0};
    ::setsockopt(this->Socket, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    ::close(this->Socket);
    this->Socket = -1;
  }
}
