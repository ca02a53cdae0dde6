#include "TransferClientSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include "MutexLocker.h"

TransferClientSocket::TransferClientSocket() : OwnedDescriptor(-1), ShutDown(false)
{}

TransferClientSocket::~TransferClientSocket()
{
  this->DescriptorMutex.Lock();
  if (this->OwnedDescriptor >= 0)
  {
    ::shutdown(this->OwnedDescriptor, SHUT_RDWR);
    ::close(this->OwnedDescriptor);
    this->OwnedDescriptor = -1;
  }
  this->DescriptorMutex.Unlock();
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
  // Not the library's CloseSocket, which frees the descriptor on some
  // versions while other threads' Send and Receive still use it.
  MutexLocker<Mutex> lock(&this->DescriptorMutex);
  this->ShutDown = true;
  if (this->OwnedDescriptor >= 0)
  {
    ::shutdown(this->OwnedDescriptor, SHUT_RDWR);
  }
}
