// The Windows implementation of Platform.
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
// (WindowsNames.h, which the build puts first, has taken back windows.h's
// WriteConsole macro, which would rename Platform's own.)

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform.h"
#include "SameEndpoint.h"

namespace
{
SOCKET Socket(int descriptor)
{
  // The library keeps a SOCKET in an int; the handle values fit.
  return static_cast<SOCKET>(static_cast<unsigned int>(descriptor));
}

HANDLE ConsoleHandle(int descriptor)
{
  return ::GetStdHandle(descriptor == Platform::STANDARD_ERROR ? STD_ERROR_HANDLE
                                                               : STD_OUTPUT_HANDLE);
}

bool WriteAll(HANDLE handle, const char* text, size_t length)
{
  while (length > 0)
  {
    const DWORD chunk = length > 0x10000000u ? 0x10000000u : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!::WriteFile(handle, text, chunk, &written, nullptr))
    {
      // The reader has gone (ERROR_NO_DATA, ERROR_BROKEN_PIPE), a full disk,
      // an invalid handle: it never will take the rest.
      return false;
    }
    text += written;
    length -= written;
  }
  return true;
}

// True when handle is no open object of this process: a standard stream
// that the parent left closed, or whose handle value it closed since.
bool IsClosed(HANDLE handle)
{
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
  {
    return true;
  }
  DWORD flags = 0;
  return !::GetHandleInformation(handle, &flags);
}

void StartSockets()
{
  // Winsock counts its users; the one start is never undone, as the process
  // uses sockets until it ends.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
}  // namespace

bool Platform::WriteConsole(int descriptor, const char* text, size_t length)
{
  // A Windows console, and the files and pipes its users read, end each line
  // with CR LF: every LF goes out as CR LF, on both streams alike. The text
  // goes out in slices through a small buffer; WriteFile on a console or a
  // pipe blocks until it has taken each slice.
  HANDLE handle = ConsoleHandle(descriptor);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
  {
    return false;
  }
  char buffer[4096];
  size_t used = 0;
  for (size_t i = 0; i < length; ++i)
  {
    if (used + 2 > sizeof(buffer))
    {
      if (!WriteAll(handle, buffer, used))
      {
        return false;
      }
      used = 0;
    }
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
    {
      buffer[used++] = '\r';
    }
    buffer[used++] = text[i];
  }
  return WriteAll(handle, buffer, used);
}

bool Platform::SameConsole(int first, int second)
{
  // One handle for both; or both the process's console (a process has one);
  // or both the same file or pipe, by its volume and index (two handles that
  // a shell's 2>&1 duplicated, or that Wine made of one host descriptor).
  HANDLE one = ConsoleHandle(first);
  HANDLE other = ConsoleHandle(second);
  if (one == nullptr || one == INVALID_HANDLE_VALUE || other == nullptr ||
      other == INVALID_HANDLE_VALUE)
  {
    return false;
  }
  if (one == other)
  {
    return true;
  }
  DWORD mode = 0;
  if (::GetConsoleMode(one, &mode) && ::GetConsoleMode(other, &mode))
  {
    return true;
  }
  BY_HANDLE_FILE_INFORMATION oneFile;
  BY_HANDLE_FILE_INFORMATION otherFile;
  return ::GetFileInformationByHandle(one, &oneFile) &&
         ::GetFileInformationByHandle(other, &otherFile) &&
         oneFile.dwVolumeSerialNumber == otherFile.dwVolumeSerialNumber &&
         oneFile.nFileIndexHigh == otherFile.nFileIndexHigh &&
         oneFile.nFileIndexLow == otherFile.nFileIndexLow;
}

bool Platform::LookUpHost(const char* name, char* address, size_t size)
{
  // The library's connect: gethostbyname (whose result Windows keeps per
  // thread), and for a name that it does not know, the name read as an
  // address and looked up by address.
  StartSockets();
  hostent* found = ::gethostbyname(name);
  if (!found)
  {
    const unsigned long numeric = ::inet_addr(name);
    found = ::gethostbyaddr(reinterpret_cast<const char*>(&numeric), sizeof(numeric), AF_INET);
  }
  if (!found || found->h_addrtype != AF_INET || found->h_length != 4 || !found->h_addr_list[0])
  {
    return false;
  }
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(found->h_addr_list[0]);
  const int printed = std::snprintf(address, size, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2],
                                    bytes[3]);
  return printed > 0 && static_cast<size_t>(printed) < size;
}

void Platform::OpenClosedStandardStreams()
{
  // A standard handle that the parent left closed is given the null device:
  // output with nowhere to go is dropped, and a handle value that a socket
  // takes later is never written to as a console.
  const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (DWORD stream : streams)
  {
    if (!IsClosed(::GetStdHandle(stream)))
    {
      continue;
    }
    HANDLE null = ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    if (null != INVALID_HANDLE_VALUE)
    {
      ::SetStdHandle(stream, null);
    }
  }
}

void Platform::KeepRunningWhenReaderLeaves()
{
  // Windows has no signal for a reader that left: a write to a pipe whose
  // reader closed fails (ERROR_NO_DATA), and a send to a peer that left
  // fails as any lost connection does. Sockets are started here, before any
  // thread, so that no thread races another to start them.
  StartSockets();
}

double Platform::ReadDouble(const char* text)
{
  // msvcrt's atof and strtod know neither "inf" nor "nan" nor hexadecimal
  // forms (posestream.exe inf s would run at the default interval): MinGW's
  // own C99 strtod reads them as glibc does.
  return ::__mingw_strtod(text, nullptr);
}

uint64_t Platform::MonotonicNanoseconds()
{
  // The performance counter: monotonic, and unmoved by a step of the wall
  // clock.
  static const uint64_t frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return static_cast<uint64_t>(f.QuadPart);
  }();
  const uint64_t nanosecondsPerSecond = 1000000000ULL;
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
  return ticks / frequency * nanosecondsPerSecond +
         ticks % frequency * nanosecondsPerSecond / frequency;
}

void Platform::ShutdownSocket(int descriptor)
{
  // Windows' shutdown does not wake a recv, accept or connect that another
  // thread is blocked in (a listening socket refuses it altogether): the
  // socket's pending operations, which Winsock carries out as overlapped
  // ones even for a blocking call, are cancelled too, and each of those
  // calls then fails (WSA_OPERATION_ABORTED). The socket stays allocated.
  ::shutdown(Socket(descriptor), SD_BOTH);
  ::CancelIoEx(reinterpret_cast<HANDLE>(Socket(descriptor)), nullptr);
}

void Platform::CloseSocket(int descriptor)
{
  ::closesocket(Socket(descriptor));
}

bool Platform::IsConnectedToItself(int descriptor)
{
  sockaddr_storage local;
  sockaddr_storage peer;
  int localLength = sizeof(local);
  int peerLength = sizeof(peer);
  std::memset(&local, 0, sizeof(local));
  std::memset(&peer, 0, sizeof(peer));
  if (::getsockname(Socket(descriptor), reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      ::getpeername(Socket(descriptor), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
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
  ::setsockopt(Socket(descriptor), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
               sizeof(reset));
}

bool Platform::ListenOnPortLeftInTimeWait(int descriptor)
{
  // Windows binds a port whose connections are in TIME_WAIT without any
  // option; its SO_REUSEADDR would instead let a second socket take a port
  // that this one listens on. SO_EXCLUSIVEADDRUSE keeps the port to this
  // socket alone (and makes the library's own SO_REUSEADDR, set as it binds,
  // fail without effect).
  BOOL on = TRUE;
  return ::setsockopt(Socket(descriptor), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                      reinterpret_cast<const char*>(&on), sizeof(on)) == 0;
}
