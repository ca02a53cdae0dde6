/*
 * Passes host names to one endless lookup thread and addresses back, through fields guarded by one
 * lock. LookUp raises Asked and Answer later copies that ticket into Answered, so unequal tickets
 * mean a request is pending. Callers and thread share one condition variable, so each tests its
 * own condition again after waking.
 */
#include "HostLookup.h"

#include <cstring>

#include "MutexLocker.h"
#include "ThreadFunction.h"

HostLookup::HostLookup()
    : Threads(igtl::MultiThreader::New()),
      Changed(&this->Lock),
      Asked(0),
      Answered(0),
      Found(false),
      Address()
{
  // Started last, since Answer reads the members at once.
  this->Threads->SpawnThread(AsThreadFunction(&HostLookup::Answer), this);
}

HostLookup& HostLookup::Instance()
{
  static HostLookup* const instance = new HostLookup();
  return *instance;
}

HostLookup::Result HostLookup::LookUp(const char* name, char (&address)[Platform::ADDRESS_SIZE],
                                      const std::atomic<bool>& cancelled)
{
  MutexLocker<SimpleMutex> hold(&this->Lock);
  // The thread may still be in a lookup that an earlier stop left behind.
  while (this->Answered != this->Asked && !cancelled.load())
  {
    this->Changed.Wait(&this->Lock);
  }
  if (cancelled.load())
  {
    return CANCELLED;
  }
  const uint64_t ticket = ++this->Asked;
  this->Name.assign(name);
  this->Changed.SignalAll();
  while (this->Answered != ticket && !cancelled.load())
  {
    this->Changed.Wait(&this->Lock);
  }
  // An answer that arrived together with the cancellation is still returned.
  if (this->Answered != ticket)
  {
    return CANCELLED;
  }
  std::memcpy(address, this->Address, sizeof(address));
  return this->Found ? FOUND : NOT_FOUND;
}

void HostLookup::Wake()
{
  // Set cancelled first; the lock then keeps the signal from falling between a caller's test and
  // its wait.
  MutexLocker<SimpleMutex> hold(&this->Lock);
  this->Changed.SignalAll();
}

void* HostLookup::Answer(igtl::MultiThreader::ThreadInfo* info)
{
  HostLookup* self = static_cast<HostLookup*>(info->UserData);
  // The thread's own copy of the name, so that the lookup runs unlocked.
  std::string name;
  char address[Platform::ADDRESS_SIZE];
  for (;;)
  {
    uint64_t ticket = 0;
    {
      MutexLocker<SimpleMutex> hold(&self->Lock);
      while (self->Answered == self->Asked)
      {
        self->Changed.Wait(&self->Lock);
      }
      ticket = self->Asked;
      name = self->Name;
    }
    // A slow lookup must not keep Wake or a cancelled caller from the lock.
    const bool found = Platform::LookUpHost(name.c_str(), address, sizeof(address));
    MutexLocker<SimpleMutex> hold(&self->Lock);
    self->Found = found;
    std::memcpy(self->Address, address, sizeof(address));
    self->Answered = ticket;
    self->Changed.SignalAll();
  }
  return nullptr;
}
