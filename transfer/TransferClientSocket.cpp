#include "TransferClientSocket.h"

#include <unistd.h>

TransferClientSocket::~TransferClientSocket()
{
  if (this->m_SocketDescriptor >= 0)
  {
    this->igtl::Socket::CloseSocket(this->m_SocketDescriptor);
    ::close(this->m_SocketDescriptor);
    this->m_SocketDescriptor = -1;
  }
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
  if (this->Connect(descriptor, hostname, port) == -1)
  {
    ::close(descriptor);
    return -1;
  }
  this->m_SocketDescriptor = descriptor;
  return 0;
}

void TransferClientSocket::Adopt(int descriptor)
{
  this->m_SocketDescriptor = descriptor;
}

void TransferClientSocket::Shutdown()
{
  // The library's CloseSocket(int) shuts down without touching the member,
  // which other threads' Send and Receive read.
  if (this->m_SocketDescriptor >= 0)
  {
    this->igtl::Socket::CloseSocket(this->m_SocketDescriptor);
  }
}
