// IgtlCompat: the one place that knows how the two OpenIGTLink versions that
// this program builds against, 1.11 and 3.0, differ where it meets them;
// nothing else tests the library's version. Header-only, no state: any thread.
#ifndef POSESTREAM_TRANSFER_IGTLCOMPAT_H_
#define POSESTREAM_TRANSFER_IGTLCOMPAT_H_

#include "igtlConfigure.h"
#include "igtl_header.h"

// 1.11 speaks protocol 2, 3.0 protocol 3 (and its headers then carry the
// version-2 header types).
#if OpenIGTLink_PROTOCOL_VERSION >= 3
#define POSESTREAM_IGTL_3 1
#else
#define POSESTREAM_IGTL_3 0
#endif

// Differences handled elsewhere, without a version test:
// - 3.0's Pack() packs a message once and then returns at once until a setter
//   of the base clears its packed flag, which SetMatrix does not (1.11 packs
//   every time): the simulator sets the device name again before each Pack.
// - 3.0's Socket::CloseSocket(int), CloseSocket() and the socket destructors
//   free the descriptor (1.11's only shut it down): the transfer sockets never
//   call CloseSocket (and delete its public form), shut down and free their
//   descriptors with Platform::ShutdownSocket and Platform::CloseSocket, and
//   clear m_SocketDescriptor before the library's destructor runs.
// - 3.0's ClientSocket::ConnectToServer has a third, defaulted parameter:
//   TransferClientSocket deletes the three-argument form, so that no call
//   reaches the library's (which forgets a failed attempt's descriptor).
// - 3.0's CMake config lives in lib/cmake/openigtlink and says version 3.0:
//   the top-level CMakeLists.txt accepts 1.11 and 3.0 only.
namespace igtlcompat
{
// The version field of a message header, converted to host order.
inline unsigned int HeaderVersion(const igtl_header& header)
{
#if POSESTREAM_IGTL_3
  return header.header_version;  // 3.0 renamed igtl_header::version.
#else
  return header.version;
#endif
}
}  // namespace igtlcompat

#endif  // POSESTREAM_TRANSFER_IGTLCOMPAT_H_
