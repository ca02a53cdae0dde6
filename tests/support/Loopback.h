// Loopback: the TCP sockets on 127.0.0.1 that the tests' and the benchmarks'
// peers open: an address, a listening socket, a connect retried until a
// deadline, a free port. Every descriptor is close-on-exec, so a program started by the
// caller does not inherit it.
// Threads: any; the functions share nothing.
#ifndef POSESTREAM_TESTS_SUPPORT_LOOPBACK_H_
#define POSESTREAM_TESTS_SUPPORT_LOOPBACK_H_

#include <netinet/in.h>

class Loopback
{
public:
  // 127.0.0.1:port.
  static sockaddr_in Address(int port);
  // A listening socket with SO_REUSEADDR on the port (0: any free port), or
  // -1 on a failure.
  static int Listen(int port, int backlog = 8);
  // The local port of a bound socket, or -1.
  static int LocalPort(int descriptor);
  // A connected socket with TCP_NODELAY, retrying until the deadline while
  // nothing listens; -1 once it has passed.
  static int Connect(int port, double timeoutSeconds);
  // A TCP port on 127.0.0.1 that is free right now, outside the system's
  // ephemeral range where it can.
  static int FreePort();
};

#endif  // POSESTREAM_TESTS_SUPPORT_LOOPBACK_H_
