// HostLookup: the process's one host-name lookup thread. A connect attempt
// hands its name over and waits for the answer; a stop ends the wait at once
// (Wake), so that a lookup that is never answered cannot hold it. Such a
// lookup is left behind on its thread, which the process's exit ends; the
// next request waits for the thread, cancellably too.
// Threads: any thread asks; the lookup thread answers.
#ifndef POSESTREAM_TRANSFER_HOSTLOOKUP_H_
#define POSESTREAM_TRANSFER_HOSTLOOKUP_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "CondVar.h"
#include "Platform.h"
#include "SimpleMutex.h"
#include "ThreadSafety.h"
#include "igtlMultiThreader.h"

class HostLookup
{
public:
  enum Result { FOUND, NOT_FOUND, CANCELLED };

  // The process's lookup, its thread started at the first call. Never
  // destroyed: its thread may still be in a lookup when the process exits.
  static HostLookup& Instance();

  // Looks `name` up as the library's connect does (Platform::LookUpHost) and
  // writes the address as dotted text; waits until the answer comes or
  // `cancelled` is true and Wake is called. Any thread.
  Result LookUp(const char* name, char (&address)[Platform::ADDRESS_SIZE],
                const std::atomic<bool>& cancelled) EXCLUDES(Lock);
  // Ends the waits whose `cancelled` is now true. Any thread.
  void Wake() EXCLUDES(Lock);

private:
  HostLookup();
  static void* Answer(igtl::MultiThreader::ThreadInfo* info);

  igtl::MultiThreader::Pointer Threads;
  SimpleMutex Lock;
  // Signalled on a request, an answer and a Wake.
  CondVar Changed;
  // Guarded by Lock: the latest request (its ticket and name) and the latest
  // answer; the thread is free when both tickets are equal.
  uint64_t Asked GUARDED_BY(Lock);
  std::string Name GUARDED_BY(Lock);
  uint64_t Answered GUARDED_BY(Lock);
  bool Found GUARDED_BY(Lock);
  char Address[Platform::ADDRESS_SIZE] GUARDED_BY(Lock);
};

#endif  // POSESTREAM_TRANSFER_HOSTLOOKUP_H_
