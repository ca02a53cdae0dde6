// TransferServerSocket: an igtl::ServerSocket that sets SO_REUSEADDR before it
// binds (so that a restarted server listens at once, while the connections of
// the last run linger in TIME_WAIT), owns its listening descriptor and alone
// frees it, once, when the object goes, and accepts into TransferClientSockets
// (which own the accepted descriptors).
// Threads: the transfer worker creates it and waits on it; the controlling
// thread may Shutdown it to end a wait.
#ifndef POSESTREAM_TRANSFER_TRANSFERSERVERSOCKET_H_
#define POSESTREAM_TRANSFER_TRANSFERSERVERSOCKET_H_

#include "TransferClientSocket.h"
#include "igtlServerSocket.h"

class TransferServerSocket : public igtl::ServerSocket
{
public:
  typedef TransferServerSocket Self;
  typedef igtl::ServerSocket Superclass;
  typedef igtl::SmartPointer<Self> Pointer;
  typedef igtl::SmartPointer<const Self> ConstPointer;
  igtlTypeMacro(TransferServerSocket, igtl::ServerSocket);
  igtlNewMacro(TransferServerSocket);
  TransferServerSocket(const TransferServerSocket&) = delete;
  void operator=(const TransferServerSocket&) = delete;

  // Binds and listens on the port of every interface; 0 on success, -1 on a
  // failure (port in use, or not a port a client can reach: outside 1 to 65535).
  int CreateServer(int port);

  // Waits up to msec milliseconds for a client; an empty pointer when none
  // came, on an error, or when the server was never created or was shut down.
  TransferClientSocket::Pointer WaitForConnection(unsigned long msec);

  int IsCreated() const { return this->m_SocketDescriptor >= 0; }

  // Ends a wait on another thread; the descriptor is freed with the object.
  void Shutdown();

  // The library's CloseSocket frees the descriptor on some versions, under a
  // wait that may still be on it: Shutdown and the destructor take its place.
  void CloseSocket() = delete;

protected:
  TransferServerSocket() {}
  ~TransferServerSocket() override;
};

#endif  // POSESTREAM_TRANSFER_TRANSFERSERVERSOCKET_H_
