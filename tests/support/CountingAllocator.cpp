/*
 * Puts a counter in front of the process's heap allocation, in one of two builds chosen by the
 * preprocessor. Normally the malloc family is defined here and forwards to glibc's own entry
 * points; under an address or thread sanitizer only operator new and delete are replaced, so
 * direct malloc calls by C code are not counted there. Both routes pass through CountAllocation,
 * which reads the shared atomics and the thread's exemption. Begin and End bracket a measured
 * stretch.
 */
#include "CountingAllocator.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define POSESTREAM_COUNT_OPERATOR_NEW 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers by these macros, Clang by __has_feature above.
#define POSESTREAM_COUNT_OPERATOR_NEW 1
#endif

namespace
{
// Constant-initialised, so that no allocation happens before they exist.
std::atomic<bool> Counting(false);
std::atomic<uint64_t> Allocations(0);
std::atomic<std::atomic<uint64_t>*> Sink(nullptr);
thread_local bool Exempt = false;

// Runs inside malloc, so it must not allocate itself. The sink is counted whether or not counting
// is on and for exempt threads too; only the Allocations count obeys both switches.
inline void CountAllocation()
{
  std::atomic<uint64_t>* sink = Sink.load(std::memory_order_relaxed);
  if (sink)
  {
    sink->fetch_add(1, std::memory_order_relaxed);
  }
  if (Counting.load(std::memory_order_relaxed) && !Exempt)
  {
    Allocations.fetch_add(1, std::memory_order_relaxed);
  }
}
}  // namespace

void CountingAllocator::Begin()
{
  // Zeroed before counting is switched on, so that an allocation made in between is not counted
  // and then wiped.
  Allocations.store(0);
  Counting.store(true);
}

uint64_t CountingAllocator::End()
{
  Counting.store(false);
  return Allocations.load();
}

uint64_t CountingAllocator::Count()
{
  return Allocations.load();
}

void CountingAllocator::CountAlwaysInto(std::atomic<uint64_t>* sink)
{
  Sink.store(sink);
}

void CountingAllocator::ExemptThisThread(bool exempt)
{
  Exempt = exempt;
}

#ifndef POSESTREAM_COUNT_OPERATOR_NEW

// The malloc family: sees operator new (which calls malloc) and C code too.
extern "C" {
// Calling malloc from the replacements would recurse into them; these names reach glibc's
// allocator directly.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);

void* malloc(size_t size)
{
  CountAllocation();
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
  CountAllocation();
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size)
{
  // Each call counts as one allocation, even if the block shrinks or stays in place.
  CountAllocation();
  return __libc_realloc(pointer, size);
}

void free(void* pointer)
{
  __libc_free(pointer);
}

void* memalign(size_t alignment, size_t size)
{
  CountAllocation();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
  CountAllocation();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size)
{
  // The alignment must be a multiple of the pointer size and a power of two. With 8-byte pointers,
  // 4 fails the first test; 24 passes it but fails the second, since 24 & 23 is 16.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
  {
    return 22;  // EINVAL
  }
  CountAllocation();
  void* pointer = __libc_memalign(alignment, size);
  // On failure the caller's pointer is left as it was, and the error is the return value, not
  // errno.
  if (!pointer)
  {
    return 12;  // ENOMEM
  }
  *result = pointer;
  return 0;
}
}  // extern "C"

#else  // POSESTREAM_COUNT_OPERATOR_NEW

namespace
{
void* CountedNew(std::size_t size)
{
  CountAllocation();
  // malloc(0) may return null, which would look like exhausted memory; asking for one byte keeps
  // null a sure sign of failure.
  void* pointer = std::malloc(size ? size : 1);
  if (!pointer)
  {
    throw std::bad_alloc();
  }
  return pointer;
}

void* CountedNewNoThrow(std::size_t size) noexcept
{
  CountAllocation();
  return std::malloc(size ? size : 1);
}
}  // namespace

void* operator new(std::size_t size)
{
  return CountedNew(size);
}
void* operator new[](std::size_t size)
{
  return CountedNew(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
  return CountedNewNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
  return CountedNewNoThrow(size);
}
void operator delete(void* pointer) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer) noexcept
{
  std::free(pointer);
}
// The size is not needed, as free finds it itself; the sized forms are replaced so that they pair
// with the malloc above.
void operator delete(void* pointer, std::size_t) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept
{
  std::free(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept
{
  std::free(pointer);
}

#endif  // POSESTREAM_COUNT_OPERATOR_NEW
