#include "TransferOpenIGTLink.h"

#include <cstdint>
#include <cstring>

#include "ConsoleLine.h"
#include "MonotonicClock.h"
#include "MutexLocker.h"
#include "ThreadFunction.h"

namespace
{
// The pause before the next look at a listen retry, or after a wait for a
// client that failed at once: short, so that a retry comes close to its
// second, and long enough that the worker never spins.
const int RETRY_PAUSE_MS = 50;
// One wait for a client, as long as the waiting line's period: the stop hook
// shuts the listening socket down, which ends the wait at once, so the
// worker need not wake up more often while no client comes.
const int ACCEPT_WAIT_MS = 1000;

// Reads from the connected socket with the library's full-read flag.
class SocketSource : public MessageReader::Source
{
public:
  explicit SocketSource(TransferClientSocket* socket) : Socket(socket) {}
  int Read(void* data, int length) override
  {
    // Receive: length when all arrived; 0 when closed; -1 on an error.
    return this->Socket->Receive(data, length, 1);
  }

private:
  TransferClientSocket* Socket;
};

// Hands each received matrix to the acquisition thread of the moment (none:
// the matrix is dropped).
class AcquisitionSink : public MessageReader::MatrixSink
{
public:
  explicit AcquisitionSink(const std::atomic<AcquisitionBase*>* acquisition)
      : Acquisition(acquisition)
  {}
  void TakeMatrix(const float* matrix) override
  {
    AcquisitionBase* acquisition = *this->Acquisition;
    if (acquisition)
    {
      // SetMatrix takes a writable array; it gets its own copy.
      float values[12];
      std::memcpy(values, matrix, sizeof(values));
      acquisition->SetMatrix(values);
    }
  }

private:
  const std::atomic<AcquisitionBase*>* Acquisition;
};
}  // namespace

TransferOpenIGTLink::TransferOpenIGTLink()
    : Mode(MODE_NONE),
      Port(-1),
      ConnectionState(CONNECTION_IDLE),
      ProcessStopFlag(false),
      ReceiveStopFlag(true),
      ReceiveThreadID(-1)
{
  this->SendType[0] = '\0';
  this->ReceiveThreader = igtl::MultiThreader::New();
}

TransferOpenIGTLink::~TransferOpenIGTLink()
{
  this->ReceiveThreader = nullptr;
  this->ConnectedSocket = nullptr;
  this->ConnectingSocket = nullptr;
  this->ListenSocket = nullptr;
}

void TransferOpenIGTLink::SetServerMode(int port)
{
  MutexLocker<Mutex> lock(&this->SocketMutex);
  if (!this->ConnectedSocket)
  {
    this->Mode = MODE_SERVER;
    this->Port = port;
  }
}

void TransferOpenIGTLink::SetClientMode(std::string hostname, int port)
{
  MutexLocker<Mutex> lock(&this->SocketMutex);
  if (!this->ConnectedSocket)
  {
    this->Mode = MODE_CLIENT;
    this->Hostname = hostname;
    this->Port = port;
  }
}

std::string TransferOpenIGTLink::GetHostname()
{
  MutexLocker<Mutex> lock(&this->SocketMutex);
  std::string hostname = this->Hostname;
  return hostname;
}

int TransferOpenIGTLink::Disconnect()
{
  TransferClientSocket::Pointer socket = this->GetConnectedSocket();
  if (socket)
  {
    socket->Shutdown();
  }
  return 1;
}

TransferClientSocket::Pointer TransferOpenIGTLink::GetConnectedSocket()
{
  MutexLocker<Mutex> lock(&this->SocketMutex);
  TransferClientSocket::Pointer socket = this->ConnectedSocket;
  return socket;
}

void TransferOpenIGTLink::InterruptProcess()
{
  this->ReceiveStopFlag = true;
  MutexLocker<Mutex> lock(&this->SocketMutex);
  if (this->ListenSocket)
  {
    this->ListenSocket->Shutdown();
  }
  if (this->ConnectingSocket)
  {
    this->ConnectingSocket->Shutdown();
  }
  if (this->ConnectedSocket)
  {
    this->ConnectedSocket->Shutdown();
  }
}

int TransferOpenIGTLink::CreateListenSocket()
{
  TransferServerSocket::Pointer socket = TransferServerSocket::New();
  int port = this->Port;
  this->Retry.LastListenAttempt = MonotonicClock::NowNanoseconds();
  if (socket->CreateServer(port) != 0)
  {
    ConsoleLine::Err() << "TransferOpenIGTLink: Failed to listen on port #" << port
                       << ConsoleLine::END;
    return 0;
  }
  bool stopping = false;
  {
    MutexLocker<Mutex> lock(&this->SocketMutex);
    this->ListenSocket = socket;
    stopping = this->IsStopRequested();
  }
  if (stopping)
  {
    socket->Shutdown();
  }
  return 1;
}

void TransferOpenIGTLink::Process()
{
  this->ProcessStopFlag = false;
  this->ConnectionState = CONNECTION_WAITING;

  if (this->Mode == MODE_SERVER)
  {
    this->CreateListenSocket();
  }

  // The connection loop. Serving a peer returns only when the thread is
  // being stopped, so the loop ends after the first peer.
  while (!this->ProcessStopFlag && !this->IsStopRequested())
  {
    ConsoleLine::Err() << "TransferOpenIGTLink::Process(): alive." << ConsoleLine::END;
    TransferClientSocket::Pointer socket;
    {
      MutexLocker<Mutex> lock(&this->ConnectionMutex);
      socket = this->WaitForConnection();
    }
    if (socket)
    {
      this->ServePeer(socket);
    }
  }

  this->ReleaseSockets();
  this->ThreadID = -1;
  this->ConnectionState = CONNECTION_IDLE;
}

void TransferOpenIGTLink::ServePeer(const TransferClientSocket::Pointer& socket)
{
  {
    MutexLocker<Mutex> lock(&this->SocketMutex);
    this->ConnectedSocket = socket;
    this->ConnectingSocket = nullptr;
    if (this->IsStopRequested())
    {
      // The stop came before this point and has not seen this socket: it is
      // released with the others.
      return;
    }
  }

  this->ConnectionState = CONNECTION_ACTIVE;
  ConsoleLine::Err() << "TransferOpenIGTLink::Process(): Client Connected." << ConsoleLine::END;
  this->ReceiveThreadID = this->ReceiveThreader->SpawnThread(
      AsThreadFunction(&TransferOpenIGTLink::CallReceiveProcess), this);
  this->ReceiveController();
  if (this->ReceiveThreadID >= 0)
  {
    this->ReceiveThreader->TerminateThread(this->ReceiveThreadID);
    this->ReceiveThreadID = -1;
  }
  this->ConnectionState = CONNECTION_WAITING;
}

void TransferOpenIGTLink::ReleaseSockets()
{
  TransferServerSocket::Pointer listen;
  TransferClientSocket::Pointer connected;
  {
    MutexLocker<Mutex> lock(&this->SocketMutex);
    listen = this->ListenSocket;
    connected = this->ConnectedSocket;
    this->ListenSocket = nullptr;
    this->ConnectedSocket = nullptr;
    this->ConnectingSocket = nullptr;
  }
  if (listen)
  {
    listen->Shutdown();
  }
  if (connected)
  {
    connected->Shutdown();
  }
  // The last references go here, which frees the descriptors.
}

TransferClientSocket::Pointer TransferOpenIGTLink::WaitForConnection()
{
  const int mode = this->Mode;
  ConsoleLine::Out() << "this->Mode =  " << mode << ConsoleLine::END;
  if (mode == MODE_SERVER)
  {
    return this->WaitForClient();
  }
  if (mode == MODE_CLIENT)
  {
    return this->ConnectOnce();
  }
  this->ProcessStopFlag = true;
  return TransferClientSocket::Pointer();
}

TransferClientSocket::Pointer TransferOpenIGTLink::WaitForClient()
{
  const int port = this->Port;
  this->Retry.StartWait();
  while (!this->ProcessStopFlag && !this->IsStopRequested())
  {
    const uint64_t now = MonotonicClock::NowNanoseconds();
    if (this->Retry.TakeWaitingLine(now))
    {
      ConsoleLine::Err() << "TransferOpenIGTLink: Waiting for client @ port #" << port
                         << ConsoleLine::END;
    }
    TransferServerSocket::Pointer listen = this->GetListenSocket(now);
    if (!listen)
    {
      this->SleepWatchingStop(RETRY_PAUSE_MS);
      continue;
    }
    TransferClientSocket::Pointer client = listen->WaitForConnection(ACCEPT_WAIT_MS);
    if (client)
    {
      ConsoleLine::Err() << "TransferOpenIGTLink: connected." << ConsoleLine::END;
      return client;
    }
    if (MonotonicClock::NowNanoseconds() - now < MonotonicClock::NANOSECONDS_PER_MILLISECOND)
    {
      // The wait failed at once (a client that reset before it was
      // accepted, or no descriptor left for it): pause, never spin.
      this->SleepWatchingStop(RETRY_PAUSE_MS);
    }
  }
  return TransferClientSocket::Pointer();
}

TransferServerSocket::Pointer TransferOpenIGTLink::GetListenSocket(uint64_t now)
{
  {
    MutexLocker<Mutex> lock(&this->SocketMutex);
    if (this->ListenSocket || !this->Retry.ListenDue(now))
    {
      return this->ListenSocket;
    }
  }
  // The port could not be taken: try again once per second.
  if (!this->CreateListenSocket())
  {
    return TransferServerSocket::Pointer();
  }
  MutexLocker<Mutex> lock(&this->SocketMutex);
  return this->ListenSocket;
}

TransferClientSocket::Pointer TransferOpenIGTLink::ConnectOnce()
{
  const int port = this->Port;
  TransferClientSocket::Pointer socket = TransferClientSocket::New();
  std::string hostname;
  {
    MutexLocker<Mutex> lock(&this->SocketMutex);
    // Registered before the stop test: a stop from now on shuts it down.
    this->ConnectingSocket = socket;
    hostname = this->Hostname;
  }

  if (!this->ProcessStopFlag && !this->IsStopRequested())
  {
    ConsoleLine::Err() << "TransferOpenIGTLink: Connecting to server..." << ConsoleLine::END;
    // ConnectToServer: 0 when connected, -1 on a failure.
    int r = socket->ConnectToServer(hostname.c_str(), port);
    ConsoleLine::Err() << "host name: " << hostname << ConsoleLine::END;
    ConsoleLine::Err() << "port: " << port << ConsoleLine::END;
    ConsoleLine::Err() << "r: " << r << ConsoleLine::END;
    if (r == 0)
    {
      return socket;
    }
  }

  ConsoleLine::Err() << "TransferOpenIGTLink::WaitForConnection(): Socket Closed."
                     << ConsoleLine::END;
  socket->Shutdown();
  MutexLocker<Mutex> lock(&this->SocketMutex);
  this->ConnectingSocket = nullptr;
  return TransferClientSocket::Pointer();
}

void TransferOpenIGTLink::ReceiveController()
{
  this->ResetTriggerCounter();
  this->EnableTrigger();
  this->SetTriggerMode(TRIGGER_MODE_FIFO);

  TransferClientSocket::Pointer socket = this->GetConnectedSocket();

  for (;;)
  {
    void* value = this->WaitForTrigger();
    if (this->IsStopRequested())
    {
      break;
    }
    int index = static_cast<int>(reinterpret_cast<intptr_t>(value));
    ConsoleLine::Err() << "TransferOpenIGTLink::Process(): Triggered." << ConsoleLine::END;
    AcquisitionBase* acquisition = this->AcquisitionThread;
    if (!acquisition)
    {
      continue;
    }
    // A private copy of one complete pose: the producer may repack its
    // message while this one is on its way.
    int size = acquisition->CopyFrame(index, this->SendBuffer, SEND_BUFFER_SIZE, this->SendType);
    if (size < 0)
    {
      ConsoleLine::Err() << "TransferOpenIGTLink::ReceiveController(): no frame in buffer #"
                         << index << ConsoleLine::END;
      continue;
    }
    ConsoleLine::Err() << "PackSize:  " << size << ConsoleLine::END;
    ConsoleLine::Err() << "BodyMode:  " << this->SendType << ConsoleLine::END;
    // Send: 1 when all bytes went out, 0 on a failure.
    if (socket->Send(this->SendBuffer, size) == 0)
    {
      if (this->IsStopRequested())
      {
        break;
      }
      this->Disconnect();
      (ConsoleLine::Err() << "Error : Connection Lost!\n").Write();
    }
  }
}

void* TransferOpenIGTLink::CallReceiveProcess(igtl::MultiThreader::ThreadInfo* info)
{
  TransferOpenIGTLink* self = static_cast<TransferOpenIGTLink*>(info->UserData);
  if (!self->IsStopRequested())
  {
    self->ReceiveStopFlag = false;
  }
  self->ReceiveProcess();
  return nullptr;
}

void TransferOpenIGTLink::ReceiveProcess()
{
  TransferClientSocket::Pointer socket = this->GetConnectedSocket();
  if (!socket)
  {
    return;
  }
  SocketSource source(socket.GetPointer());
  AcquisitionSink sink(&this->AcquisitionThread);

  while (!this->ReceiveStopFlag)
  {
    MessageReader::Result result = this->Reader.ReadMessage(&source, &sink);
    if (result == MessageReader::Result::MESSAGE_READ)
    {
      continue;
    }
    // The connection closed or failed (or the thread is being stopped, which
    // closes it): the worker ends rather than read a closed socket for ever.
    bool stopping = this->ReceiveStopFlag || this->IsStopRequested();
    if (result == MessageReader::Result::HEADER_CUT)
    {
      if (!stopping)
      {
        ConsoleLine::Err() << "Irregluar size." << ConsoleLine::END;
      }
    }
    else if (!stopping)
    {
      (ConsoleLine::Err() << "Error : receiving header data!\n").Write();
      this->Disconnect();
    }
    break;
  }
  this->ReceiveStopFlag = true;
}
