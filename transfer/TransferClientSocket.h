// TransferClientSocket: an igtl::ClientSocket that owns its descriptor and
// alone frees it, exactly once: when the object goes, or at once after a
// failed connect (so that a program that connects again and again does not
// run out of descriptors). It never calls the library's CloseSocket.
// Threads: one thread connects; afterwards one thread may Send while another
// Receives and a third calls Shutdown. The descriptor itself is freed only by
// the destructor, when nobody can use the socket any more, so it is never
// reused while a call is still on it.
#ifndef POSESTREAM_TRANSFER_TRANSFERCLIENTSOCKET_H_
#define POSESTREAM_TRANSFER_TRANSFERCLIENTSOCKET_H_

#include <atomic>

#include "Mutex.h"
#include "ThreadSafety.h"
#include "igtlClientSocket.h"

class TransferClientSocket : public igtl::ClientSocket
{
public:
  typedef TransferClientSocket Self;
  typedef igtl::ClientSocket Superclass;
  typedef igtl::SmartPointer<Self> Pointer;
  typedef igtl::SmartPointer<const Self> ConstPointer;
  igtlTypeMacro(TransferClientSocket, igtl::ClientSocket);
  igtlNewMacro(TransferClientSocket);
  TransferClientSocket(const TransferClientSocket&) = delete;
  void operator=(const TransferClientSocket&) = delete;

  // Connects to the server; 0 when connected, -1 on a failure (the attempt's
  // descriptor is freed at once). A port outside 1 to 65535 always fails, and
  // so does an attempt whose socket connected to itself.
  // Hides the library's ConnectToServer, which forgets a failed attempt's
  // descriptor; its three-argument form (whether to log a failure) is
  // deleted here, so that no call reaches it through this class.
  int ConnectToServer(const char* hostname, int port);
  int ConnectToServer(const char* hostname, int port, bool logFailure) = delete;

  // Takes over an accepted descriptor (TransferServerSocket).
  void Adopt(int descriptor);

  // The library's CloseSocket frees the descriptor on some versions, under a
  // call that may still be on it: Shutdown and the destructor take its place.
  void CloseSocket() = delete;

  // Shuts the connection down in both directions: a Send or Receive blocked
  // on another thread returns at once, and every later one fails. The
  // descriptor stays allocated until the object goes. Any thread; repeating
  // it is harmless.
  void Shutdown();

protected:
  TransferClientSocket();
  ~TransferClientSocket() override;

private:
  Mutex DescriptorMutex;
  // Guarded by DescriptorMutex: the descriptor from its creation (while a
  // connect attempt may still block on it) until it is freed, so that a
  // Shutdown from another thread reaches an attempt in progress and never a
  // descriptor that was freed and reused meanwhile. The library's member is
  // set only once the socket is connected, before other threads use it.
  int OwnedDescriptor GUARDED_BY(DescriptorMutex);
  // Atomic, and set under DescriptorMutex: set by Shutdown, so that an
  // attempt that starts after it fails at once instead of blocking, and one
  // that waits for its host name's lookup gives up.
  std::atomic<bool> ShutDown;
};

#endif  // POSESTREAM_TRANSFER_TRANSFERCLIENTSOCKET_H_
