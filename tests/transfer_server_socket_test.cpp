// TransferServerSocket owns its listening descriptor: a Shutdown from another
// thread ends a wait for a client without freeing it, and the owner frees it
// when it goes; an accepted connection belongs to its TransferClientSocket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "Eventually.h"
#include "Loopback.h"
#include "TransferServerSocket.h"

namespace
{
bool IsAllocated(int descriptor)
{
  return ::fcntl(descriptor, F_GETFD) != -1;
}

// Shows the listening descriptor.
class ProbedServer : public TransferServerSocket
{
public:
  typedef ProbedServer Self;
  typedef igtl::SmartPointer<Self> Pointer;
  igtlNewMacro(ProbedServer);
  int Descriptor() const { return this->m_SocketDescriptor; }

protected:
  ProbedServer() {}
  ~ProbedServer() override {}
};

TEST(TransferServerSocketTest, ShutdownEndsAWaitAndLeavesTheDescriptorToItsOwner)
{
  ProbedServer::Pointer server = ProbedServer::New();
  ASSERT_EQ(0, server->CreateServer(Loopback::FreePort()));
  const int listening = server->Descriptor();
  ASSERT_TRUE(IsAllocated(listening));

  std::atomic<bool> done(false);
  std::atomic<bool> accepted(false);
  std::thread waiter([&]() {
    accepted = server->WaitForConnection(60000).IsNotNull();
    done = true;
  });
  server->Shutdown();
  EXPECT_TRUE(Eventually([&]() { return done.load(); }, 30.0)) << "the wait did not end";
  waiter.join();
  EXPECT_FALSE(accepted.load());

  EXPECT_TRUE(IsAllocated(listening)) << "Shutdown freed the descriptor that the waiter uses";
  server = nullptr;
  EXPECT_FALSE(IsAllocated(listening)) << "the owner did not free its descriptor";
}

TEST(TransferServerSocketTest, AcceptedConnectionIsFreedByItsSocketAlone)
{
  ProbedServer::Pointer server = ProbedServer::New();
  const int port = Loopback::FreePort();
  ASSERT_EQ(0, server->CreateServer(port));
  int peer = Loopback::Connect(port, 30.0);
  ASSERT_GE(peer, 0);
  TransferClientSocket::Pointer connection = server->WaitForConnection(30000);
  ASSERT_TRUE(connection.IsNotNull());

  // The server goes first: the connection still works.
  server = nullptr;
  const char hello[] = "hello";
  ASSERT_EQ(1, connection->Send(hello, sizeof(hello)));
  char got[sizeof(hello)] = "";
  ASSERT_EQ(static_cast<ssize_t>(sizeof(got)), ::recv(peer, got, sizeof(got), MSG_WAITALL));
  EXPECT_STREQ(hello, got);

  // Then the connection: the peer sees the end of the stream.
  connection = nullptr;
  char byte;
  EXPECT_EQ(0, ::recv(peer, &byte, 1, 0));
  ::close(peer);
}

}  // namespace
