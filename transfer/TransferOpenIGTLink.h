// TransferOpenIGTLink: the transfer thread. Its worker accepts one client
// (server mode) or connects to a server (client mode), then sends every frame
// that the acquisition thread triggers as one OpenIGTLink message, while a
// receive worker reads the peer's messages and hands TRANSFORM matrices to the
// acquisition thread.
// Threads: the controlling thread sets it up, runs, stops and disconnects it;
// the transfer worker runs Process and the steps it calls, the sending loop
// ReceiveController among them; the receive worker runs ReceiveProcess; the
// acquisition worker pulls its trigger.
#ifndef POSESTREAM_TRANSFER_TRANSFEROPENIGTLINK_H_
#define POSESTREAM_TRANSFER_TRANSFEROPENIGTLINK_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "MessageReader.h"
#include "MonotonicClock.h"
#include "Mutex.h"
#include "ThreadSafety.h"
#include "TransferBase.h"
#include "TransferClientSocket.h"
#include "TransferServerSocket.h"
#include "igtlMultiThreader.h"

class TransferOpenIGTLink : public TransferBase
{
public:
  enum { MODE_NONE = 0, MODE_SERVER = 1, MODE_CLIENT = 2 };
  enum { CONNECTION_IDLE = 0, CONNECTION_WAITING = 1, CONNECTION_ACTIVE = 2 };

  TransferOpenIGTLink();

  // Controlling thread, before Run; ignored while a peer's socket is held.
  void SetServerMode(int port);
  void SetClientMode(std::string hostname, int port);
  void SetServer(std::string hostname, int port) { this->SetClientMode(hostname, port); }

  int Init() override { return 1; }
  int Connect() override { return 1; }
  // Any thread: shuts the peer's connection down (a later Send or Receive on
  // it fails); the socket stays held until the worker ends. Returns 1.
  int Disconnect() override;

  // Any thread.
  int GetMode() const { return this->Mode; }
  int GetPort() const { return this->Port; }
  int GetConnectionState() const { return this->ConnectionState; }
  std::string GetHostname();

protected:
  ~TransferOpenIGTLink() override;

  // The transfer worker's body: the connection loop (WaitForConnection, then
  // ServePeer), then ReleaseSockets.
  void Process() override;
  // The transfer worker: one wait for a peer, as the mode says. Writes the
  // "this->Mode =  " line; a mode that is neither ends the connection loop.
  TransferClientSocket::Pointer WaitForConnection() REQUIRES(ConnectionMutex);
  // The transfer worker: the sending loop, despite its name. Sends the frame
  // of each slot that the acquisition thread triggers to the connected peer,
  // until the thread is being stopped.
  void ReceiveController();
  static void* CallReceiveProcess(igtl::MultiThreader::ThreadInfo* info);
  void ReceiveProcess();
  // Closes the listening, the connected and a connecting socket, which wakes
  // the workers wherever they block on the network.
  void InterruptProcess() override;

  // Atomic: written by the setters before Run, read by the worker.
  std::atomic<int> Mode;
  std::atomic<int> Port;
  // Atomic: written by the transfer worker only.
  std::atomic<int> ConnectionState;
  // Held by the transfer worker around each WaitForConnection.
  Mutex ConnectionMutex;
  // Serialises every socket assignment, shutdown and release.
  Mutex SocketMutex;

  // Guarded by SocketMutex (the worker copies it for each attempt).
  std::string Hostname GUARDED_BY(SocketMutex);

  // Guarded by SocketMutex: the sockets. Every thread, the transfer worker
  // too, takes its own reference under the lock and uses the socket through
  // it; a socket is released only after both workers are done with it, so
  // its descriptor is never reused under a call.
  TransferServerSocket::Pointer ListenSocket GUARDED_BY(SocketMutex);
  TransferClientSocket::Pointer ConnectedSocket GUARDED_BY(SocketMutex);
  TransferClientSocket::Pointer ConnectingSocket GUARDED_BY(SocketMutex);

  // Atomic: ProcessStopFlag ends the connection loop (a mode that is neither
  // server nor client); ReceiveStopFlag is false while the receive loop runs.
  std::atomic<bool> ProcessStopFlag;
  std::atomic<bool> ReceiveStopFlag;

  // The transfer worker only.
  int ReceiveThreadID;
  igtl::MultiThreader::Pointer ReceiveThreader;

private:
  // The transfer worker: serves the peer of a socket that WaitForConnection
  // returned: holds it as the connected socket, starts the receive worker,
  // runs the sending loop, and joins the receive worker when the loop ends
  // (only when the thread is being stopped). Returns at once when a stop
  // came before the socket was held.
  void ServePeer(const TransferClientSocket::Pointer& socket) EXCLUDES(SocketMutex);
  // The transfer worker, once both workers are done with the sockets: takes
  // them out, shuts them down and lets the last references go.
  void ReleaseSockets() EXCLUDES(SocketMutex);
  // The transfer worker: server mode, waits until a client connects (or a
  // stop), listening again once per second while the port cannot be taken.
  TransferClientSocket::Pointer WaitForClient() REQUIRES(ConnectionMutex);
  // The transfer worker: client mode, one connect attempt with a new socket.
  TransferClientSocket::Pointer ConnectOnce() REQUIRES(ConnectionMutex);
  // The transfer worker: its own reference to the listening socket, made
  // again once a second has passed since the last attempt; empty while the
  // port cannot be taken.
  TransferServerSocket::Pointer GetListenSocket(uint64_t now);
  int CreateListenSocket();
  // Any thread: its own reference to the connected socket, taken under
  // SocketMutex; empty while no peer is connected.
  TransferClientSocket::Pointer GetConnectedSocket() EXCLUDES(SocketMutex);

  // The server's retry times on the monotonic clock: the waiting line and a
  // listen attempt each come at most once per second.
  struct RetryState
  {
    uint64_t LastListenAttempt = 0;
    uint64_t LastWaitingLine = 0;
    bool FirstLineOfWait = true;

    // A new wait for a client writes its first waiting line at once.
    void StartWait() { this->FirstLineOfWait = true; }
    // True when the waiting line is due, which then counts as written now.
    bool TakeWaitingLine(uint64_t now)
    {
      if (!this->FirstLineOfWait &&
          now - this->LastWaitingLine < MonotonicClock::NANOSECONDS_PER_SECOND)
      {
        return false;
      }
      this->FirstLineOfWait = false;
      this->LastWaitingLine = now;
      return true;
    }
    bool ListenDue(uint64_t now) const
    {
      return now - this->LastListenAttempt >= MonotonicClock::NANOSECONDS_PER_SECOND;
    }
  };

  // The transfer worker only.
  RetryState Retry;
  enum { SEND_BUFFER_SIZE = 1024 };
  unsigned char SendBuffer[SEND_BUFFER_SIZE];
  char SendType[13];

  // The receive worker only.
  MessageReader Reader;
};

#endif  // POSESTREAM_TRANSFER_TRANSFEROPENIGTLINK_H_
