/*
 * Splits the allowed CPUs between the program and the peer once, in the constructor, and lists the
 * idle counter of each CPU used. The pinning, the description and the idle sum all read that one
 * choice.
 */
#include "CoreSet.h"

#include <sched.h>

#include <algorithm>
#include <fstream>

CoreSet::CoreSet() : PeerCpu(0)
{
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof(allowed), &allowed) == 0)
  {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    {
      if (CPU_ISSET(cpu, &allowed))
      {
        cpus.push_back(cpu);
      }
    }
  }
  // When the system gives no set, CPU 0 stands in, so that n - 1 below is a valid index.
  if (cpus.empty())
  {
    cpus.push_back(0);
  }
  this->AllCpus = cpus;
  size_t n = cpus.size();
  // With CPUs 0 to 15, the program gets 13 and 14 and the peer 15.
  if (n >= 3)
  {
    this->ProgramCpus = {cpus[n - 3], cpus[n - 2]};
    this->PeerCpu = cpus[n - 1];
  }
  else
  {
    this->ProgramCpus = cpus;
    this->PeerCpu = cpus[n - 1];
  }
  std::vector<int> used = this->ProgramCpus;
  // With one or two CPUs the peer's is already in the list; a second entry would count its idle
  // entries twice.
  if (std::find(used.begin(), used.end(), this->PeerCpu) == used.end())
  {
    used.push_back(this->PeerCpu);
  }
  for (int cpu : used)
  {
    this->IdleCounters.push_back("/sys/devices/system/cpu/cpu" + std::to_string(cpu) +
                                 "/cpuidle/state1/usage");
  }
}

bool CoreSet::PinToPeer() const
{
  cpu_set_t peer;
  CPU_ZERO(&peer);
  CPU_SET(this->PeerCpu, &peer);
  return ::sched_setaffinity(0, sizeof(peer), &peer) == 0;
}

std::string CoreSet::Describe() const
{
  std::string text;
  for (size_t i = 0; i < this->ProgramCpus.size(); ++i)
  {
    text += (i ? "," : "") + std::to_string(this->ProgramCpus[i]);
  }
  return text + " (program), " + std::to_string(this->PeerCpu) + " (peer)";
}

long long CoreSet::IdleEntries() const
{
  long long total = 0;
  for (const std::string& path : this->IdleCounters)
  {
    std::ifstream counter(path);
    long long entries = 0;
    if (!(counter >> entries))
    {
      // One unreadable counter voids the sum, since a partial one would pass for a low count.
      return -1;
    }
    total += entries;
  }
  return total;
}
