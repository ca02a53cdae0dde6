// The POSIX implementation of Platform.
#include "Platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "SameEndpoint.h"

bool Platform::WriteConsole(int descriptor, const char* text, size_t length)
{
  while (length > 0)
  {
    const ssize_t written = ::write(descriptor, text, length);
    if (written > 0)
    {
      text += written;
      length -= static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR)
    {
      continue;
    }
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    {
      // Someone else left the shared description non-blocking: wait for
      // room as a blocking write would.
      pollfd room = {descriptor, POLLOUT, 0};
      if (::poll(&room, 1, -1) < 0 && errno != EINTR)
      {
        return false;
      }
      continue;
    }
    return false;
  }
  return true;
}

bool Platform::SameConsole(int first, int second)
{
  struct stat one;
  struct stat other;
  return ::fstat(first, &one) == 0 && ::fstat(second, &other) == 0 && one.st_dev == other.st_dev &&
         one.st_ino == other.st_ino;
}

bool Platform::LookUpHost(const char* name, char* address, size_t size)
{
  // The library's connect: gethostbyname, and for a name that it does not
  // know, the name read as an address and looked up by address.
  hostent entry;
  hostent* found = nullptr;
  int error = 0;
  char work[8192];
  if (::gethostbyname_r(name, &entry, work, sizeof(work), &found, &error) != 0 || !found)
  {
    found = nullptr;
    const in_addr_t numeric = ::inet_addr(name);
    if (::gethostbyaddr_r(&numeric, sizeof(numeric), AF_INET, &entry, work, sizeof(work), &found,
                          &error) != 0)
    {
      found = nullptr;
    }
  }
  if (!found || found->h_addrtype != AF_INET || !found->h_addr_list[0])
  {
    return false;
  }
  return ::inet_ntop(AF_INET, found->h_addr_list[0], address, static_cast<socklen_t>(size)) !=
         nullptr;
}

void Platform::OpenClosedStandardStreams()
{
  // Descriptors are handed out lowest first: a standard stream left closed
  // would be the next socket's descriptor, and every console line would go
  // into the connection. Output with nowhere to go is dropped instead.
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor)
  {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
    {
      continue;
    }
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != descriptor)
    {
      // open gives the lowest free descriptor, this one, as the lower ones
      // are open by now; should it not, the stream is moved into place.
      ::dup2(null, descriptor);
      ::close(null);
    }
  }
}

void Platform::KeepRunningWhenReaderLeaves()
{
  // A write to a reader that left then fails with EPIPE, and a send to a
  // peer that left fails as any lost connection does.
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof(ignore));
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

double Platform::ReadDouble(const char* text)
{
  return std::atof(text);
}

uint64_t Platform::MonotonicNanoseconds()
{
  // steady_clock is CLOCK_MONOTONIC here.
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

void Platform::ShutdownSocket(int descriptor)
{
  ::shutdown(descriptor, SHUT_RDWR);
}

void Platform::CloseSocket(int descriptor)
{
  ::close(descriptor);
}

bool Platform::IsConnectedToItself(int descriptor)
{
  sockaddr_storage local;
  sockaddr_storage peer;
  socklen_t localLength = sizeof(local);
  socklen_t peerLength = sizeof(peer);
  std::memset(&local, 0, sizeof(local));
  std::memset(&peer, 0, sizeof(peer));
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
  {
    return false;
  }
  return SameEndpoint(local, peer);
}

void Platform::ResetOnClose(int descriptor)
{
  linger reset;
  reset.l_onoff = 1;
  reset.l_linger = 0;
  ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
}

bool Platform::ListenOnPortLeftInTimeWait(int descriptor)
{
  // SO_REUSEADDR on Linux: a port whose connections are in TIME_WAIT may be
  // bound again, while a port that another socket listens on may not.
  int on = 1;
  return ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0;
}
