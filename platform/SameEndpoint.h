// SameEndpoint: whether two socket addresses name one endpoint (family,
// address and port), IPv4 or IPv6; the self-connection check of both Platform
// implementations, which include it after their own socket headers.
// Header-only, no state: any thread.
#ifndef POSESTREAM_PLATFORM_SAMEENDPOINT_H_
#define POSESTREAM_PLATFORM_SAMEENDPOINT_H_

#include <cstring>

inline bool SameEndpoint(const sockaddr_storage& one, const sockaddr_storage& other)
{
  if (one.ss_family == AF_INET && other.ss_family == AF_INET)
  {
    const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(&one);
    const sockaddr_in* b = reinterpret_cast<const sockaddr_in*>(&other);
    return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
  }
  if (one.ss_family == AF_INET6 && other.ss_family == AF_INET6)
  {
    const sockaddr_in6* a = reinterpret_cast<const sockaddr_in6*>(&one);
    const sockaddr_in6* b = reinterpret_cast<const sockaddr_in6*>(&other);
    return a->sin6_port == b->sin6_port &&
           std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof(a->sin6_addr)) == 0;
  }
  return false;
}

#endif  // POSESTREAM_PLATFORM_SAMEENDPOINT_H_
