/*
 * Drives one TCP connection through a raw descriptor that Connect or Listen followed by Accept
 * provides, and that the read, send and close methods then share. Listening and connected sockets
 * are held separately, with -1 meaning none, so closing a connection leaves the listener open
 * until destruction. Waits are bounded by poll before the blocking call, while sends block until
 * the kernel has taken the bytes.
 */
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

namespace
{
// The library sets up its object factory on the first New(), without a
// lock: done here, before main, it is never raced by peers that start on
// several threads at once (which leaks the factory's first allocation).
struct LibraryFactoryReady
{
  LibraryFactoryReady() { igtl::MessageHeader::New(); }
} libraryFactoryReady;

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

bool TestPeer::ReadMessage(Message* message, double timeoutSeconds)
{
  return this->Socket >= 0 &&
         CheckedReader::Read(this->Socket, timeoutSeconds, message) == CheckedReader::READ_OK;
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
    // The added millisecond makes up for truncation: with 0.0004 s left the cast gives 0, and poll
    // waits 1 ms instead of spinning. A timeout or an interrupted poll goes back to the deadline
    // check.
    if (::poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0)
    {
      continue;
    }
    ssize_t n = ::recv(this->Socket, bytes, sizeof(bytes), 0);
    // A reset arrives as a negative result such as ECONNRESET and counts as closed, just like end
    // of stream; EINTR and EAGAIN only mean try again.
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
    // send may take only part of the data, so the loop resumes at the first unsent byte.
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would kill the test process.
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
      // The input runs column by column: r = 1, c = 3 reads values[10], the second position
      // component.
      matrix[r][c] = values[c * 3 + r];
    }
  }
  matrix[3][0] = matrix[3][1] = matrix[3][2] = 0.0f;
  matrix[3][3] = 1.0f;
  message->SetMatrix(matrix);
  message->Pack();
  return this->SendBytes(message->GetPackPointer(), static_cast<size_t>(message->GetPackSize()));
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
    // Lingering switched on with a zero timeout makes close drop unsent data and send RST rather
    // than FIN.
    linger l = {1, 0};
    ::setsockopt(this->Socket, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    ::close(this->Socket);
    this->Socket = -1;
  }
}
