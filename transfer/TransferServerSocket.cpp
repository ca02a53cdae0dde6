#include "TransferServerSocket.h"

#include "Platform.h"

TransferServerSocket::~TransferServerSocket()
{
  // The one place that frees the listening descriptor; the library's
  // destructor, which frees it too on some versions, then finds none.
  if (this->m_SocketDescriptor >= 0)
  {
    Platform::ShutdownSocket(this->m_SocketDescriptor);
    Platform::CloseSocket(this->m_SocketDescriptor);
    this->m_SocketDescriptor = -1;
  }
}

int TransferServerSocket::CreateServer(int port)
{
  if (this->m_SocketDescriptor != -1)
  {
    return -1;
  }
  // The library would truncate the number to 16 bits and listen elsewhere;
  // port 0 would listen on a port that nobody is told of.
  if (port < 1 || port > 65535)
  {
    return -1;
  }
  int descriptor = this->CreateSocket();
  if (descriptor < 0)
  {
    return -1;
  }
  if (!Platform::ListenOnPortLeftInTimeWait(descriptor) ||
      this->BindSocket(descriptor, port) != 0 || this->Listen(descriptor) != 0)
  {
    Platform::CloseSocket(descriptor);
    return -1;
  }
  this->m_SocketDescriptor = descriptor;
  return 0;
}

TransferClientSocket::Pointer TransferServerSocket::WaitForConnection(unsigned long msec)
{
  TransferClientSocket::Pointer client;
  if (this->m_SocketDescriptor < 0)
  {
    return client;
  }
  // SelectSocket: 1 when a client waits, 0 on timeout, -1 on an error.
  if (this->SelectSocket(this->m_SocketDescriptor, msec) <= 0)
  {
    return client;
  }
  int descriptor = this->Accept(this->m_SocketDescriptor);
  if (descriptor < 0)
  {
    return client;
  }
  client = TransferClientSocket::New();
  client->Adopt(descriptor);
  return client;
}

void TransferServerSocket::Shutdown()
{
  // Not the library's CloseSocket, which frees the descriptor on some
  // versions while the worker may still wait on it.
  if (this->m_SocketDescriptor >= 0)
  {
    Platform::ShutdownSocket(this->m_SocketDescriptor);
  }
}
