// CoreSet: the CPUs the end-to-end benchmark uses, chosen from the ones this
// process may run on, and the idle-state counts that tell which mode the
// machine ran in. With three CPUs or more, the program (or the floor)
// gets two of them and the benchmark with its peer a third; with two, the
// program gets both and the peer shares the second; with one, all share it.
// The last CPUs of the set are taken (the first usually serves interrupts).
// Threads: made and pinned by the main thread before any other starts; then
// read-only.
#ifndef POSESTREAM_BENCH_CORESET_H_
#define POSESTREAM_BENCH_CORESET_H_

#include <cstdint>
#include <string>
#include <vector>

class CoreSet
{
public:
  CoreSet();

  // Pins the calling thread (so every thread it starts later) to the peer's
  // CPU. False when the system refuses.
  bool PinToPeer() const;

  const std::vector<int>& Program() const { return this->ProgramCpus; }
  // Every CPU this process may run on.
  const std::vector<int>& All() const { return this->AllCpus; }
  int Peer() const { return this->PeerCpu; }
  // "12-13 (program), 14 (peer)".
  std::string Describe() const;

  // How often the CPUs used have entered idle state 1 so far (on a virtual
  // machine the halt that waits for the host's wake-up), summed; -1 when
  // the system does not tell.
  long long IdleEntries() const;

private:
  std::vector<int> AllCpus;
  std::vector<int> ProgramCpus;
  int PeerCpu;
  std::vector<std::string> IdleCounters;
};

#endif  // POSESTREAM_BENCH_CORESET_H_
