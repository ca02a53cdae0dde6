// WindowsNames: the first header of every source in a Windows build (the
// build forces it in). windows.h, which the OpenIGTLink library's headers
// include, defines macros with plain names that the program uses for its own
// things (OUT, ERR, ERROR, min, max, WriteConsole, ...); it is included here
// first, its include guard keeps it from coming again, and those macros are
// taken back.
#ifndef POSESTREAM_PLATFORM_WINDOWSNAMES_H_
#define POSESTREAM_PLATFORM_WINDOWSNAMES_H_

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>

#undef IN
#undef OUT
#undef ERR
#undef ERROR
#undef OPTIONAL
#undef DELETE
#undef Yield
// The ANSI and wide forms stay by their own names (WriteConsoleA, ...).
#undef WriteConsole

#endif  // POSESTREAM_PLATFORM_WINDOWSNAMES_H_
