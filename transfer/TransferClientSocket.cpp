#include "TransferClientSocket.h"

#include <unistd.h>

#include "MutexLocker.h"

TransferClientSocket::TransferClientSocket() : OwnedDescriptor(-1), ShutDown(false)
{}

TransferClientSocket::~TransferClientSocket()
{
  this->DescriptorMutex.Lock();
  if (this->OwnedDescriptor >= 0)
  {
    this->igtl::Socket::CloseSocket(this->OwnedDescriptor);
    ::close(this->OwnedDescriptor);
    this->OwnedDescriptor = -1;
  }
  this->DescriptorMutex.Unlock();
  // Freed above; the library's destructor must not shut it down again.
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
  int descriptor = this->CreateSocket();
  if (descriptor < 0)
  {
    return -1;
  }
  this->DescriptorMutex.Lock();
  this->OwnedDescriptor = descriptor;
  bool shutDown = this->ShutDown;
  this->DescriptorMutex.Unlock();

  if (shutDown || this->Connect(descriptor, hostname, port) == -1)
  {
    this->DescriptorMutex.Lock();
    ::close(descriptor);
    this->OwnedDescriptor = -1;
    this->DescriptorMutex.Unlock();
    return -1;
  }
  this->m_SocketDescriptor = descriptor;
  return 0;
}

void TransferClientSocket::Adopt(int descriptor)
{
  this->DescriptorMutex.Lock();
  this->OwnedDescriptor = descriptor;
  this->DescriptorMutex.Unlock();
  this->m_SocketDescriptor = descriptor;
}

void TransferClientSocket::Shutdown()
{
  // The library's CloseSocket(int) shuts down without touching the member,
  // which other threads' Send and Receive read.
  MutexLocker<Mutex> lock(&this->DescriptorMutex);
  this->ShutDown = true;
  if (this->OwnedDescriptor >= 0)
  {
    this->igtl::Socket::CloseSocket(this->OwnedDescriptor);
  }
}
