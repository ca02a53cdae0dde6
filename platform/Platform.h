// Platform: where the program meets the operating system beside the
// OpenIGTLink library. One implementation per operating system, chosen by the
// build (PlatformPosix.cpp, PlatformWindows.cpp); nothing above this folder
// tests the platform.
// Threads: any thread; it keeps no state of its own.
#ifndef POSESTREAM_PLATFORM_PLATFORM_H_
#define POSESTREAM_PLATFORM_PLATFORM_H_

#include <cstddef>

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
};

#endif  // POSESTREAM_PLATFORM_PLATFORM_H_
