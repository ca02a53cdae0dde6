#include "TransferClientSocket.h"

#include "HostLookup.h"
#include "MutexLocker.h"
#include "Platform.h"

namespace
{
// True when the connected socket's own address and port are its peer's. A
// connect to a port of the local range where nobody listens can pick that
// very port as its source, and TCP's simultaneous open then connects the
// socket to itself: such an attempt reached no server. Its close is then made
// a reset, which leaves no TIME_WAIT behind: that would keep a server from
// listening on the port for a minute after each such attempt. A connection
// already gone (a peer that reset at once) is not one to itself: the reads
// and sends that follow find out as for any peer that left.
bool RejectSelfConnection(int descriptor)
{
  if (!Platform::IsConnectedToItself(descriptor))
  {
    return false;
  }
  Platform::ResetOnClose(descriptor);
  return true;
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
      Platform::ShutdownSocket(this->OwnedDescriptor);
      Platform::CloseSocket(this->OwnedDescriptor);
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
    Platform::CloseSocket(descriptor);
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
      Platform::ShutdownSocket(this->OwnedDescriptor);
    }
  }
  // An attempt still waiting for its name's lookup gives up.
  HostLookup::Instance().Wake();
}
