#include "TransferClientSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "HostLookup.h"
#include "MutexLocker.h"

namespace
{
// True when the connected socket's own address and port are its peer's. A
// connect to a port of the local range where nobody listens can pick that
// very port as its source, and TCP's simultaneous open then connects the
// socket to itself: such an attempt reached no server. Its close is then made
// a reset (a zero linger), which leaves no TIME_WAIT behind: that would keep
// a server from listening on the port for a minute after each such attempt.
bool RejectSelfConnection(int descriptor)
{
  sockaddr_storage local;
  sockaddr_storage peer;
  socklen_t localLength = sizeof(local);
  socklen_t peerLength = sizeof(peer);
  std::memset(&local, 0, sizeof(local));
  std::memset(&peer, 0, sizeof(peer));
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
  {
    // Gone already (a peer that reset at once): not a connection to itself,
    // and the reads and sends that follow find out as for any peer that left.
    return false;
  }
  bool self = false;
  if (local.ss_family == AF_INET && peer.ss_family == AF_INET)
  {
    const sockaddr_in* l = reinterpret_cast<const sockaddr_in*>(&local);
    const sockaddr_in* p = reinterpret_cast<const sockaddr_in*>(&peer);
    self = l->sin_port == p->sin_port && l->sin_addr.s_addr == p->sin_addr.s_addr;
  }
  else if (local.ss_family == AF_INET6 && peer.ss_family == AF_INET6)
  {
    const sockaddr_in6* l = reinterpret_cast<const sockaddr_in6*>(&local);
    const sockaddr_in6* p = reinterpret_cast<const sockaddr_in6*>(&peer);
    self = l->sin6_port == p->sin6_port &&
           std::memcmp(&l->sin6_addr, &p->sin6_addr, sizeof(l->sin6_addr)) == 0;
  }
  if (self)
  {
    linger reset;
    reset.l_onoff = 1;
    reset.l_linger = 0;
    ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  }
  return self;
}
}  // namespace

TransferClientSocket::TransferClientSocket() : OwnedDescriptor(-1), ShutDown(false)
{}

TransferClientSocket::~TransferClientSocket()
{
  {
    MutexLocker<Mutex> lock(&this->DescriptorMutex);
    if (this->OwnedDescriptor >= 0)
    {
      ::shutdown(this->OwnedDescriptor, SHUT_RDWR);
      ::close(this->OwnedDescriptor);
      this->OwnedDescriptor = -1;
    }
  }
  // Freed above, and only here: the library's destructor, which frees the
  // member's descriptor on some versions, must find none.
  this->m_SocketDescriptor = -1;
}

int TransferClientSocket::ConnectToServer(const char* hostname, int port)
{
  // The library's own connect forgets the descriptor of a failed attempt;
  // the same steps, with the descriptor kept.
  // The library would truncate the number to 16 bits and reach another port.
  if (this->m_SocketDescriptor != -1 || port < 1 || port > 65535)
  {
    return -1;
  }
  // The name is looked up on the lookup thread, which a Shutdown does not
  // wait for; the library's connect then gets the numeric address.
  char address[Platform::ADDRESS_SIZE];
  if (HostLookup::Instance().LookUp(hostname, address, this->ShutDown) != HostLookup::FOUND)
  {
    return -1;
  }
  int descriptor = this->CreateSocket();
  if (descriptor < 0)
  {
    return -1;
  }
  bool shutDown = false;
  {
    MutexLocker<Mutex> lock(&this->DescriptorMutex);
    this->OwnedDescriptor = descriptor;
    shutDown = this->ShutDown;
  }

  // A socket connected to itself is closed like a failed attempt.
  if (shutDown || this->Connect(descriptor, address, port) == -1 ||
      RejectSelfConnection(descriptor))
  {
    MutexLocker<Mutex> lock(&this->DescriptorMutex);
    ::close(descriptor);
    this->OwnedDescriptor = -1;
    return -1;
  }
  this->m_SocketDescriptor = descriptor;
  return 0;
}

void TransferClientSocket::Adopt(int descriptor)
{
  {
    MutexLocker<Mutex> lock(&this->DescriptorMutex);
    this->OwnedDescriptor = descriptor;
  }
  this->m_SocketDescriptor = descriptor;
}

void TransferClientSocket::Shutdown()
{
  // Not the library's CloseSocket, which frees the descriptor on some
  // versions while other threads' Send and Receive still use it.
  {
    MutexLocker<Mutex> lock(&this->DescriptorMutex);
    this->ShutDown.store(true);
    if (this->OwnedDescriptor >= 0)
    {
      ::shutdown(this->OwnedDescriptor, SHUT_RDWR);
    }
  }
  // An attempt still waiting for its name's lookup gives up.
  HostLookup::Instance().Wake();
}
