#include "Loopback.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "ProgramProcess.h"

sockaddr_in Loopback::Address(int port)
{
  sockaddr_in address;
  // Clears the padding bytes of the structure as well as the fields not set below.
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

int Loopback::Listen(int port, int backlog)
{
  int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0)
  {
    return -1;
  }
  int on = 1;
  ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address = Address(port);
  if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(descriptor, backlog) != 0)
  {
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

int Loopback::LocalPort(int descriptor)
{
  sockaddr_in address;
  socklen_t length = sizeof(address);
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
  {
    return -1;
  }
  return ntohs(address.sin_port);
}

int Loopback::Connect(int port, double timeoutSeconds)
{
  double deadline = ProgramProcess::Now() + timeoutSeconds;
  while (ProgramProcess::Now() < deadline)
  {
    // Each attempt gets a new socket, because POSIX leaves a socket's state unspecified after a
    // failed connect. A timeout of zero or less makes no attempt at all.
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Address(port);
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
    {
      int on = 1;
      ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
      return descriptor;
    }
    ::close(descriptor);
    ::usleep(20000);
  }
  return -1;
}

int Loopback::FreePort()
{
  // A port below the system's ephemeral range: there no connect can take it
  // before the caller binds it (the client-mode tests' immediate retries
  // run through thousands of local ports a second), nor a bind to port 0.
  // It is picked at random, and it is free when a bind to it succeeds.
  int ephemeralLow = 0;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  range >> ephemeralLow;
  const int span = 10000;
  thread_local std::minstd_rand pick(
      static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(ProgramProcess::Now() * 1e6) ^
      static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id())));
  for (int attempt = 0; ephemeralLow > span + 1024 && attempt < 100; ++attempt)
  {
    int port = ephemeralLow - 1 - static_cast<int>(pick() % span);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Address(port);
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    if (bound)
    {
      return port;
    }
  }
  // No room below the range: whatever port the system gives.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Address(0);
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
  {
    port = LocalPort(fd);
  }
  ::close(fd);
  return port;
}
