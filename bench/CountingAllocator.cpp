// Counts every heap allocation of the process into the child's RunLog (or a
// local counter when the process is the benchmark itself). Without a
// sanitizer the malloc family is replaced, which also sees the C++
// allocations (operator new calls malloc) and those of C code; the sanitizers
// own malloc, so under them the global operator new is replaced instead.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "RunLog.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define POSESTREAM_BENCH_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define POSESTREAM_BENCH_SANITIZED 1
#endif

namespace
{
std::atomic<uint64_t> LocalAllocations(0);

inline void CountAllocation()
{
  RunLog* log = ChildLog;
  if (log)
  {
    log->Allocations.fetch_add(1, std::memory_order_relaxed);
  }
  else
  {
    LocalAllocations.fetch_add(1, std::memory_order_relaxed);
  }
}
}  // namespace

#ifndef POSESTREAM_BENCH_SANITIZED

extern "C" {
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
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
  {
    return 22;  // EINVAL
  }
  CountAllocation();
  void* pointer = __libc_memalign(alignment, size);
  if (!pointer)
  {
    return 12;  // ENOMEM
  }
  *result = pointer;
  return 0;
}
}  // extern "C"

#else  // POSESTREAM_BENCH_SANITIZED

namespace
{
void* CountedNew(std::size_t size)
{
  CountAllocation();
  void* pointer = std::malloc(size ? size : 1);
  if (!pointer)
  {
    throw std::bad_alloc();
  }
  return pointer;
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
  CountAllocation();
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
  CountAllocation();
  return std::malloc(size ? size : 1);
}
void operator delete(void* pointer) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer) noexcept
{
  std::free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept
{
  std::free(pointer);
}

#endif  // POSESTREAM_BENCH_SANITIZED
