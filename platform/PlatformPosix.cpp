// The POSIX implementation of Platform.
#include "Platform.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
