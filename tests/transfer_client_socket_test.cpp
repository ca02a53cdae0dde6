// TransferClientSocket owns its descriptor: a Shutdown from another thread
// ends a blocked call without freeing the descriptor (which that call, or a
// number reused meanwhile, would then hit), and the owner frees it when it
// goes, whatever the library version does in CloseSocket and its destructor.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "Eventually.h"
#include "TransferClientSocket.h"

namespace
{
bool IsAllocated(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1; }

// What the other thread is doing when the stop comes.
enum class Call { RECEIVE, SEND };

class ClientShutdown : public ::testing::TestWithParam<Call>
{};

TEST_P(ClientShutdown, EndsTheOtherThreadsCallAndLeavesTheDescriptorToItsOwner)
{
  int pair[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
  TransferClientSocket::Pointer socket = TransferClientSocket::New();
  socket->Adopt(pair[0]);

  const int NOT_RETURNED = 1000;
  std::atomic<int> result(NOT_RETURNED);
  std::thread worker([&]() {
    static char buffer[1 << 16];
    int r = 0;
    if (GetParam() == Call::RECEIVE)
    {
      r = socket->Receive(buffer, sizeof(buffer));
    }
    else
    {
      // The peer never reads: the sends block once the socket's buffer is full.
      while ((r = socket->Send(buffer, sizeof(buffer))) == 1)
      {
      }
    }
    result = r;
  });
  // Whether the call has blocked yet or not: it fails at once or when it starts.
  socket->Shutdown();
  bool returned = Eventually([&]() { return result.load() != NOT_RETURNED; }, 30.0);
  if (!returned)
  {
    ::close(pair[1]);  // frees the worker, so that the failure is reported
  }
  worker.join();
  ASSERT_TRUE(returned) << "the call on the other thread did not end on Shutdown";
  EXPECT_LE(result.load(), 0);

  EXPECT_TRUE(IsAllocated(pair[0])) << "Shutdown freed the descriptor that the worker uses";
  socket->Shutdown();  // again: harmless
  EXPECT_TRUE(IsAllocated(pair[0]));
  socket = nullptr;
  EXPECT_FALSE(IsAllocated(pair[0])) << "the owner did not free its descriptor";
  if (returned)
  {
    ::close(pair[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, ClientShutdown, ::testing::Values(Call::RECEIVE, Call::SEND),
                         [](const ::testing::TestParamInfo<Call>& info) {
                           return info.param == Call::RECEIVE ? "Receive" : "Send";
                         });

}  // namespace
