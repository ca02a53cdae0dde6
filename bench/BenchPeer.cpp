/*
 * Plays the peer on the other end of the measured connection, cutting the TCP stream into 106-byte
 * messages and recording what arrives. The keep and echo settings and Connect or Accept come
 * before Start, which hands the socket to one reading thread. That thread alone fills the kept
 * vectors, so they are read only after Stop has joined it, while the atomic counters can be read
 * during the run.
 */
#include "BenchPeer.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "CheckedReader.h"
#include "Loopback.h"
#include "MonotonicClock.h"
#include "WireBytes.h"
#include "igtlTransformMessage.h"

namespace
{
const size_t HEADER = 58;
const size_t MESSAGE = 106;
// Less than one message is carried over between reads, at most 105 bytes, so recv always has room;
// a zero-length request would return 0 and look like the end of the connection.
const size_t READ_BUFFER = 1 << 16;

}  // namespace

BenchPeer::BenchPeer()
    : Socket(-1),
      Echo(false),
      Reading(true),
      Capacity(0),
      BytesCapacity(0),
      MessageCount(0),
      InvalidCount(0),
      EchoCount(0)
{
  // What the peer sends back: a TRANSFORM for its own device.
  igtl::TransformMessage::Pointer message = igtl::TransformMessage::New();
  message->SetDeviceName("BenchPeer");
  igtl::Matrix4x4 matrix;
  igtl::IdentityMatrix(matrix);
  matrix[0][3] = 1.0f;
  matrix[1][3] = 2.0f;
  matrix[2][3] = 3.0f;
  message->SetMatrix(matrix);
  message->Pack();
  const unsigned char* bytes = static_cast<const unsigned char*>(message->GetPackPointer());
  this->EchoBytes.assign(bytes, bytes + message->GetPackSize());
}

BenchPeer::~BenchPeer()
{
  this->Stop();
}

void BenchPeer::KeepArrivals(size_t capacity)
{
  this->Capacity = capacity;
  this->Kept.reserve(capacity);
}

void BenchPeer::KeepBytes(size_t messages)
{
  this->BytesCapacity = messages * MESSAGE;
  this->Bytes.reserve(this->BytesCapacity);
}

bool BenchPeer::Connect(int port, double timeoutSeconds)
{
  this->Socket = Loopback::Connect(port, timeoutSeconds);
  return this->Socket >= 0;
}

bool BenchPeer::Accept(int listener, double timeoutSeconds)
{
  pollfd p = {listener, POLLIN, 0};
  // Waiting here bounds the accept: 0.5 s becomes 500 ms, and a timeout or a poll error gives
  // false.
  if (::poll(&p, 1, static_cast<int>(timeoutSeconds * 1000)) != 1)
  {
    return false;
  }
  int descriptor = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (descriptor < 0)
  {
    return false;
  }
  int on = 1;
  ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  this->Socket = descriptor;
  return true;
}

void BenchPeer::Start()
{
  if (this->Reading && this->Socket >= 0)
  {
    this->Reader = std::thread(&BenchPeer::ReadLoop, this);
  }
}

void BenchPeer::Stop()
{
  // Shutdown wakes a recv that is blocked, so the join can finish. The descriptor is closed only
  // after that, or the thread could read from a reused number.
  if (this->Socket >= 0)
  {
    ::shutdown(this->Socket, SHUT_RDWR);
  }
  if (this->Reader.joinable())
  {
    this->Reader.join();
  }
  if (this->Socket >= 0)
  {
    ::close(this->Socket);
    this->Socket = -1;
  }
}

bool BenchPeer::Check(const unsigned char* message) const
{
  return CheckedReader::Fault(message, MESSAGE) == nullptr;
}

void BenchPeer::ReadLoop()
{
  std::vector<unsigned char> buffer(READ_BUFFER);
  size_t held = 0;
  for (;;)
  {
    ssize_t n = ::recv(this->Socket, buffer.data() + held, buffer.size() - held, 0);
    if (n <= 0)
    {
      return;
    }
    // One time for the whole read: messages completed by the same recv get equal arrival times.
    uint64_t now = MonotonicClock::NowNanoseconds();
    held += static_cast<size_t>(n);
    size_t at = 0;
    while (held - at >= MESSAGE)
    {
      const unsigned char* message = buffer.data() + at;
      // An invalid message is still kept, counted in the total and echoed.
      if (!this->Check(message))
      {
        this->InvalidCount.fetch_add(1, std::memory_order_release);
      }
      if (this->Kept.size() < this->Capacity)
      {
        // Body floats go column by column, so the position starts after nine of them: 9 * 4 = 36
        // for X, 40 for Y.
        Arrival arrival = {now, wire::GetFloat(message + HEADER + 36),
                           wire::GetFloat(message + HEADER + 40)};
        this->Kept.push_back(arrival);
      }
      if (this->Bytes.size() < this->BytesCapacity)
      {
        this->Bytes.insert(this->Bytes.end(), message, message + MESSAGE);
      }
      this->MessageCount.fetch_add(1, std::memory_order_release);
      // Only a complete send counts as an echo.
      if (this->Echo && ::send(this->Socket, this->EchoBytes.data(), this->EchoBytes.size(),
                               MSG_NOSIGNAL) == static_cast<ssize_t>(this->EchoBytes.size()))
      {
        this->EchoCount.fetch_add(1, std::memory_order_release);
      }
      at += MESSAGE;
    }
    // With 250 bytes held, two messages use 212 and the remaining 38 move to the front for the
    // next read.
    std::memmove(buffer.data(), buffer.data() + at, held - at);
    held -= at;
  }
}
