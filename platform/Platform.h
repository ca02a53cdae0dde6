// Platform: where the program meets the operating system beside the
// OpenIGTLink library. One implementation per operating system, chosen by the
// build (PlatformPosix.cpp, PlatformWindows.cpp); nothing above this folder
// tests the platform.
// Threads: any thread; it keeps no state of its own.
#ifndef POSESTREAM_PLATFORM_PLATFORM_H_
#define POSESTREAM_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>

class Platform
{
public:
  // The console's descriptors: standard output and standard error.
  enum { STANDARD_OUTPUT = 1, STANDARD_ERROR = 2 };

  // Writes all of text to a console descriptor, waiting as long as the
  // console takes to take it; false when it never will (its reader has gone,
  // a full disk, any other error), with the rest unwritten. The console
  // writer's back end only: the wait may last for ever.
  static bool WriteConsole(int descriptor, const char* text, size_t length);
  // True when both console descriptors lead to one device or file (a
  // terminal, a pipe, `>f 2>&1`), whose texts then keep their order.
  static bool SameConsole(int first, int second);

  // Looks the host name up as the library's connect does (the system's
  // host-name lookup, its first IPv4 address) and writes that address as
  // dotted text into address; false when the name is not found. May wait for
  // ever on a resolver that never answers.
  static bool LookUpHost(const char* name, char* address, size_t size);
  // Room for the longest dotted address and its terminating zero.
  static constexpr size_t ADDRESS_SIZE = 16;

  // The process's start, before any thread or socket: gives each standard
  // stream that is closed a null device, so that output with nowhere to go is
  // dropped and no socket ever takes a standard stream's place.
  static void OpenClosedStandardStreams();
  // The process's start, before any thread: a console reader or a peer that
  // has left makes a write or send to it fail, never ends the process.
  static void KeepRunningWhenReaderLeaves();

  // The number at the start of text as the C library's atof reads it on
  // glibc (C99: "inf", "nan", hexadecimal forms; 0 for no number), on every
  // system alike.
  static double ReadDouble(const char* text);

  // The time on the system's monotonic clock, which no step of the wall
  // clock moves: nanoseconds since an arbitrary moment before the process
  // started.
  static uint64_t MonotonicNanoseconds();

  // Sockets, by the descriptor that the OpenIGTLink library holds.
  // Shuts both directions down: a call blocked on the socket in another
  // thread returns, every later one fails; the descriptor stays allocated.
  static void ShutdownSocket(int descriptor);
  // Frees the descriptor.
  static void CloseSocket(int descriptor);
  // True when the connected socket's own address and port are its peer's
  // (TCP's simultaneous open of a port to itself); false for any other
  // connection and for one already gone.
  static bool IsConnectedToItself(int descriptor);
  // Makes the socket's close a reset, which leaves no TIME_WAIT behind.
  static void ResetOnClose(int descriptor);
  // A socket about to listen: it may take a port whose earlier connections
  // are still in TIME_WAIT, and no other listening socket may take its port
  // while it has it. False when that cannot be set.
  static bool ListenOnPortLeftInTimeWait(int descriptor);
};

#endif  // POSESTREAM_PLATFORM_PLATFORM_H_
