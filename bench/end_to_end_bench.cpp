// posestream_e2e_bench: runs the program against a reading peer on 127.0.0.1
// and prints one table of what it delivers and what it costs, beside the
// same figures of a bare loop of the same per-frame work, run in the same
// way on the same machine. It asserts nothing: the table is the result.
//
// The program runs as a child: this binary started again in its program
// mode, which is the program's own run sequence (the same libraries, the
// same command line) with a run time of the benchmark's choosing, a clock on
// standard output that stamps each pose as it is printed, and a counter of
// heap allocations; both are read through a shared RunLog. The shipped
// executable also runs once beside the 30 frames/s run, for its own CPU time
// and memory.
//
// Usage: posestream_e2e_bench [--quick] [--cpu-seconds N] [--only PART]
// PART is one of interval0, period, cpu, alloc, exit; the other rows read n/a.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchPeer.h"
#include "CountingAllocator.h"
#include "Loopback.h"
#include "PoseOracle.h"
#include "ProgramMode.h"
#include "ProgramProcess.h"
#include "RunLog.h"

extern char** environ;

namespace
{
// ---------------------------------------------------------------- timing

struct Durations
{
  double Warmup;        // after the peer connected, before a window opens
  double FastWindow;    // interval 0
  double PeriodWindow;  // 100 frames/s
  double CpuWarmup;
  double CpuWindow;  // 30 frames/s
  double AllocWindow;
  double ExitRun;  // run time of the runs that only measure the exit
  int FastRounds;  // turns of the program and the bare loop at interval 0
  double Margin;   // of a run beyond its window, for the peer to connect
};

void SleepSeconds(double seconds)
{
  if (seconds <= 0)
  {
    return;
  }
  timespec pause = {static_cast<time_t>(seconds), static_cast<long>(std::fmod(seconds, 1.0) * 1e9)};
  while (::nanosleep(&pause, &pause) != 0)
  {}
}

// ---------------------------------------------------------------- children

std::string SelfPath()
{
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0)
  {
    return "";
  }
  path[n] = '\0';
  return path;
}

// Where a child's console goes.
enum Console { CONSOLE_NULL, CONSOLE_FILES };

class Child
{
public:
  Child() : Pid(-1), LogDescriptor(-1), Log(nullptr), RunMs(0), Status(-1), ExitNs(0), MaxRssKb(0)
  {
    char pattern[] = "/tmp/posestream-bench-XXXXXX";
    char* directory = ::mkdtemp(pattern);
    this->Directory = directory ? directory : "/tmp";
  }

  ~Child()
  {
    if (this->Pid > 0)
    {
      ::kill(this->Pid, SIGKILL);
      ::waitpid(this->Pid, nullptr, 0);
    }
    ::unlink((this->Directory + "/stdout").c_str());
    ::unlink((this->Directory + "/stderr").c_str());
    ::rmdir(this->Directory.c_str());
    RunLog::Release(this->Log, this->LogDescriptor);
  }

  // Starts the program (bare = false) or the bare loop, or with a path the
  // shipped executable (which has no log). args are the mode's arguments.
  bool Start(const std::string& path, const char* mode, int runMs,
             const std::vector<std::string>& args, Console console, uint64_t poseTimes)
  {
    this->RunMs = runMs;
    std::vector<std::string> argv;
    if (mode)
    {
      this->LogDescriptor = RunLog::Create(&this->Log);
      if (this->LogDescriptor < 0)
      {
        return false;
      }
      this->Log->PoseTimeLimit.store(std::min<uint64_t>(poseTimes, RunLog::POSE_TIMES));
      argv.push_back(path);
      argv.push_back(mode);
      argv.push_back(std::to_string(this->LogDescriptor));
      argv.push_back(std::to_string(runMs));
    }
    else
    {
      argv.push_back(path);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (size_t i = 0; i < argv.size(); ++i)
    {
      pointers.push_back(const_cast<char*>(argv[i].c_str()));
    }
    pointers.push_back(nullptr);

    std::string out = console == CONSOLE_FILES ? this->Directory + "/stdout" : "/dev/null";
    std::string err = console == CONSOLE_FILES ? this->Directory + "/stderr" : "/dev/null";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int result =
        ::posix_spawn(&this->Pid, path.c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
    {
      this->Pid = -1;
      return false;
    }
    return true;
  }

  // Waits for the child to end (killing it after the deadline); records the
  // moment it ended, its status and its peak resident memory.
  bool Wait(double timeoutSeconds)
  {
    if (this->Pid <= 0)
    {
      return false;
    }
    int pidDescriptor = static_cast<int>(::syscall(SYS_pidfd_open, this->Pid, 0));
    uint64_t deadline = RunLog::NowNs() + static_cast<uint64_t>(timeoutSeconds * 1e9);
    bool ended = false;
    while (!ended)
    {
      uint64_t now = RunLog::NowNs();
      if (now >= deadline)
      {
        break;
      }
      if (pidDescriptor >= 0)
      {
        pollfd p = {pidDescriptor, POLLIN, 0};
        int left = static_cast<int>((deadline - now) / 1000000ULL) + 1;
        ended = ::poll(&p, 1, left) == 1;
      }
      else
      {
        // No pidfd on this kernel: look every 200 microseconds.
        siginfo_t info;
        std::memset(&info, 0, sizeof(info));
        ended = ::waitid(P_PID, static_cast<id_t>(this->Pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
                    0 &&
                info.si_pid == this->Pid;
        if (!ended)
        {
          ::usleep(200);
        }
      }
    }
    this->ExitNs = RunLog::NowNs();
    if (pidDescriptor >= 0)
    {
      ::close(pidDescriptor);
    }
    if (!ended)
    {
      ::kill(this->Pid, SIGKILL);
    }
    rusage usage;
    std::memset(&usage, 0, sizeof(usage));
    ::wait4(this->Pid, &this->Status, 0, &usage);
    this->MaxRssKb = usage.ru_maxrss;
    this->Pid = -1;
    return ended;
  }

  void Kill()
  {
    if (this->Pid > 0)
    {
      ::kill(this->Pid, SIGKILL);
      rusage usage;
      ::wait4(this->Pid, &this->Status, 0, &usage);
      this->Pid = -1;
    }
  }

  // CPU time of all the child's threads so far, in seconds.
  double CpuSeconds() const
  {
    std::string base = "/proc/" + std::to_string(this->Pid) + "/task";
    DIR* tasks = ::opendir(base.c_str());
    if (!tasks)
    {
      return -1.0;
    }
    double total = 0.0;
    while (dirent* entry = ::readdir(tasks))
    {
      if (entry->d_name[0] == '.')
      {
        continue;
      }
      std::ifstream stat(base + "/" + entry->d_name + "/schedstat");
      unsigned long long ns = 0;
      if (stat >> ns)
      {
        total += static_cast<double>(ns) / 1e9;
      }
    }
    ::closedir(tasks);
    return total;
  }

  long StatusKb(const char* field) const
  {
    std::ifstream status("/proc/" + std::to_string(this->Pid) + "/status");
    std::string line;
    size_t length = std::strlen(field);
    while (std::getline(status, line))
    {
      if (line.compare(0, length, field) == 0)
      {
        return std::strtol(line.c_str() + length, nullptr, 10);
      }
    }
    return -1;
  }

  // Milliseconds from the end of the run (its start plus its run time) to
  // the moment the child had ended.
  double ExitAfterRunMs() const
  {
    uint64_t start = this->Log ? this->Log->RunStartNs.load() : 0;
    if (!start || !this->ExitNs)
    {
      return NAN;
    }
    double end = static_cast<double>(start) + this->RunMs * 1e6;
    return (static_cast<double>(this->ExitNs) - end) / 1e6;
  }

  pid_t Pid;
  int LogDescriptor;
  RunLog* Log;
  int RunMs;
  int Status;
  uint64_t ExitNs;
  long MaxRssKb;
  std::string Directory;
};

// ---------------------------------------------------------------- one run

// Runs whose child did not start, connect, end by itself or exit with 0.
std::atomic<int> FailedRuns(0);

struct Snapshot
{
  uint64_t Ns;
  uint64_t Poses;
  uint64_t Messages;
  uint64_t Allocations;
  uint64_t Echoed;
  double Cpu;
  long RssKb;
};

Snapshot Take(const Child& child, const BenchPeer& peer)
{
  Snapshot s;
  s.Ns = RunLog::NowNs();
  s.Poses = child.Log ? child.Log->Poses.load() : 0;
  s.Messages = peer.Messages();
  s.Allocations = child.Log ? child.Log->Allocations.load() : 0;
  s.Echoed = peer.Echoed();
  s.Cpu = child.CpuSeconds();
  s.RssKb = child.StatusKb("VmRSS:");
  return s;
}

struct RunPlan
{
  bool Bare;
  float Fps;
  Console Where;
  double Warmup;
  double Window;
  bool KeepArrivals;
  bool Echo;
};

struct RunResult
{
  bool Ok = false;
  std::string Error;
  double Produced = NAN;   // poses per second in the window
  double Delivered = NAN;  // valid messages per second in the window
  uint64_t Invalid = 0;
  double MeanMs = NAN;
  double StdMs = NAN;
  size_t Intervals = 0;
  size_t LateOrEarly = 0;     // gaps more than 1 ms away from the mean
  double TrimmedStdMs = NAN;  // the std-dev of the other gaps
  double LatencyMedianUs = NAN;
  double LatencyP99Us = NAN;
  size_t LatencySamples = 0;
  size_t Unmatched = 0;
  double CpuPercent = NAN;
  long RssStartKb = -1;
  long RssEndKb = -1;
  long PeakRssKb = -1;
  double AllocationsPerFrame = NAN;
  uint64_t AllocationFrames = 0;
  uint64_t AllocationEchoes = 0;
  uint64_t Allocations = 0;
  double ExitMs = NAN;
};

// Keeps the round that delivered most, with the worst exit time and memory
// of all rounds.
void KeepBest(RunResult* best, const RunResult& round)
{
  double exitMs = std::isnan(best->ExitMs) ? round.ExitMs : std::max(best->ExitMs, round.ExitMs);
  long peak = std::max(best->PeakRssKb, round.PeakRssKb);
  uint64_t invalid = best->Invalid + round.Invalid;
  if (!best->Ok || (round.Ok && round.Delivered > best->Delivered))
  {
    *best = round;
  }
  best->ExitMs = exitMs;
  best->PeakRssKb = peak;
  best->Invalid = invalid;
}

std::string FpsText(float fps)
{
  char text[32];
  std::snprintf(text, sizeof(text), "%g", static_cast<double>(fps));
  return text;
}

double Percentile(std::vector<double> values, double p)
{
  if (values.empty())
  {
    return NAN;
  }
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// The pose times and inter-arrival statistics of a run's window.
void Analyse(const Child& child, const std::vector<BenchPeer::Arrival>& arrivals, uint64_t from,
             uint64_t to, RunResult* r)
{
  static std::vector<float> xs, ys;
  if (xs.empty())
  {
    // Positions of the run's frames as the motion defines them, to tell
    // which frame an arriving pose is by its exact coordinates.
    xs.resize(RunLog::POSE_TIMES);
    ys.resize(RunLog::POSE_TIMES);
    float angle = 0.0f;
    igtl::Matrix4x4 pose;
    for (size_t n = 0; n < xs.size(); ++n)
    {
      PoseOracle::PoseAt(angle, 0.0f, pose);
      xs[n] = pose[0][3];
      ys[n] = pose[1][3];
      angle = PoseOracle::NextAngle(angle, PoseOracle::POSITION_STEP);
    }
  }
  std::vector<double> gaps, latencies;
  uint64_t previous = 0;
  long last = -1;
  for (size_t i = 0; i < arrivals.size(); ++i)
  {
    const BenchPeer::Arrival& a = arrivals[i];
    // Which frame of the run this pose is: the same as the last one or one
    // of the next few (a sender that lags sends the latest pose).
    long first = last < 0 ? 0 : last;
    long end = last < 0 ? static_cast<long>(xs.size()) : std::min<long>(last + 64, xs.size());
    long frame = -1;
    for (long n = first; n < end; ++n)
    {
      if (xs[static_cast<size_t>(n)] == a.X && ys[static_cast<size_t>(n)] == a.Y)
      {
        frame = n;
        break;
      }
    }
    if (a.Ns < from || a.Ns > to)
    {
      if (frame >= 0)
      {
        last = frame;
      }
      previous = a.Ns;
      continue;
    }
    if (previous)
    {
      gaps.push_back(static_cast<double>(a.Ns - previous) / 1e6);
    }
    previous = a.Ns;
    if (frame < 0)
    {
      ++r->Unmatched;
      continue;
    }
    last = frame;
    uint64_t poseNs = child.Log->PoseNs[frame].load();
    if (poseNs && frame < static_cast<long>(child.Log->PoseTimeLimit.load()) && a.Ns >= poseNs)
    {
      latencies.push_back(static_cast<double>(a.Ns - poseNs) / 1e3);
    }
  }
  if (!gaps.empty())
  {
    double sum = 0, squares = 0;
    for (double g : gaps)
    {
      sum += g;
    }
    double mean = sum / static_cast<double>(gaps.size());
    for (double g : gaps)
    {
      squares += (g - mean) * (g - mean);
    }
    double keptSum = 0, keptSquares = 0;
    size_t kept = 0;
    for (double g : gaps)
    {
      if (std::fabs(g - mean) > 1.0)
      {
        ++r->LateOrEarly;
      }
      else
      {
        keptSum += g;
        keptSquares += g * g;
        ++kept;
      }
    }
    if (kept > 1)
    {
      double keptMean = keptSum / static_cast<double>(kept);
      r->TrimmedStdMs =
          std::sqrt(std::max(0.0, keptSquares / static_cast<double>(kept) - keptMean * keptMean));
    }
    r->MeanMs = mean;
    r->StdMs = std::sqrt(squares / static_cast<double>(gaps.size()));
    r->Intervals = gaps.size();
  }
  r->LatencySamples = latencies.size();
  r->LatencyMedianUs = Percentile(latencies, 0.5);
  r->LatencyP99Us = Percentile(latencies, 0.99);
}

RunResult RunStream(const std::string& self, const RunPlan& plan, double margin)
{
  RunResult r;
  int port = ProgramProcess::FreePort();
  // The peer connects within the first second; the run lasts past the window.
  int runMs = static_cast<int>((plan.Warmup + plan.Window + margin) * 1000);
  std::vector<std::string> args;
  if (plan.Bare)
  {
    args = {FpsText(plan.Fps), std::to_string(port)};
  }
  else
  {
    args = {FpsText(plan.Fps), "s", std::to_string(port)};
  }
  Child child;
  if (!child.Start(self, plan.Bare ? "--child-bare" : "--child-program", runMs, args, plan.Where,
                   plan.KeepArrivals ? RunLog::POSE_TIMES : 0))
  {
    r.Error = "cannot start the child";
    return r;
  }
  BenchPeer peer;
  if (plan.KeepArrivals)
  {
    peer.KeepArrivals(static_cast<size_t>((plan.Warmup + plan.Window + 2) * plan.Fps) + 64);
  }
  if (plan.Echo)
  {
    peer.EchoEachMessage();
  }
  if (!peer.Connect(port, 10.0))
  {
    r.Error = "the peer could not connect";
    child.Wait(runMs / 1000.0 + 10);
    return r;
  }
  peer.Start();
  SleepSeconds(plan.Warmup);
  Snapshot a = Take(child, peer);
  SleepSeconds(plan.Window);
  Snapshot b = Take(child, peer);
  bool ended = child.Wait(runMs / 1000.0 + 10);
  peer.Stop();

  double seconds = static_cast<double>(b.Ns - a.Ns) / 1e9;
  r.Produced = static_cast<double>(b.Poses - a.Poses) / seconds;
  r.Delivered = static_cast<double>(b.Messages - a.Messages) / seconds;
  r.Invalid = peer.Invalid();
  if (a.Cpu >= 0 && b.Cpu >= 0)
  {
    r.CpuPercent = 100.0 * (b.Cpu - a.Cpu) / seconds;
  }
  r.RssStartKb = a.RssKb;
  r.RssEndKb = b.RssKb;
  r.PeakRssKb = child.MaxRssKb;
  r.AllocationFrames = b.Poses - a.Poses;
  r.AllocationEchoes = b.Echoed - a.Echoed;
  r.Allocations = b.Allocations - a.Allocations;
  if (r.AllocationFrames > 0)
  {
    r.AllocationsPerFrame =
        static_cast<double>(r.Allocations) / static_cast<double>(r.AllocationFrames);
  }
  r.ExitMs = child.ExitAfterRunMs();
  if (plan.KeepArrivals)
  {
    Analyse(child, peer.Arrivals(), a.Ns, b.Ns, &r);
  }
  bool exitedWell = WIFEXITED(child.Status) && WEXITSTATUS(child.Status) == 0;
  bool inRun = child.Log->RunStartNs.load() + static_cast<uint64_t>(runMs) * 1000000ULL >= b.Ns;
  r.Ok = ended && exitedWell && inRun && b.Messages > a.Messages;
  if (!ended)
  {
    r.Error = "the child did not end";
  }
  else if (!exitedWell)
  {
    r.Error = "the child ended with status " + std::to_string(child.Status);
  }
  else if (!inRun)
  {
    r.Error = "the window outlasted the run";
  }
  else if (!r.Ok)
  {
    r.Error = "no message in the window";
  }
  if (!r.Ok)
  {
    ++FailedRuns;
  }
  return r;
}

// ---------------------------------------------------------------- exit states

enum ExitState {
  EXIT_NO_PEER,
  EXIT_PEER_NEVER_READS,
  EXIT_PEER_GONE,
  EXIT_CLIENT_RETRYING,
  EXIT_CLIENT_CONNECTED,
  EXIT_STATES
};

const char* ExitStateName(int state)
{
  switch (state)
  {
    case EXIT_NO_PEER:
      return "server, no client";
    case EXIT_PEER_NEVER_READS:
      return "server, peer never reads (send blocked)";
    case EXIT_PEER_GONE:
      return "server, peer gone (connection lost)";
    case EXIT_CLIENT_RETRYING:
      return "client, retrying a refused port";
    case EXIT_CLIENT_CONNECTED:
      return "client, connected and sending";
  }
  return "";
}

double RunExitState(const std::string& self, int state, double runSeconds)
{
  int port = ProgramProcess::FreePort();
  int runMs = static_cast<int>(runSeconds * 1000);
  std::vector<std::string> args;
  int listener = -1;
  if (state == EXIT_CLIENT_CONNECTED)
  {
    listener = Loopback::Listen(port);
  }
  if (state == EXIT_CLIENT_RETRYING || state == EXIT_CLIENT_CONNECTED)
  {
    args = {"2000", "c", "127.0.0.1", std::to_string(port)};
  }
  else
  {
    args = {"2000", "s", std::to_string(port)};
  }
  Child child;
  if (!child.Start(self, "--child-program", runMs, args, CONSOLE_NULL, 0))
  {
    return NAN;
  }
  BenchPeer peer;
  if (state == EXIT_PEER_NEVER_READS)
  {
    peer.NeverRead();
  }
  if (state == EXIT_PEER_NEVER_READS || state == EXIT_PEER_GONE)
  {
    peer.Connect(port, 10.0);
  }
  else if (state == EXIT_CLIENT_CONNECTED)
  {
    peer.Accept(listener, 10.0);
  }
  peer.Start();
  if (state == EXIT_PEER_GONE)
  {
    SleepSeconds(runSeconds / 4);
    peer.Stop();
  }
  bool ended = child.Wait(runSeconds + 10);
  peer.Stop();
  if (listener >= 0)
  {
    ::close(listener);
  }
  bool exitedWell = WIFEXITED(child.Status) && WEXITSTATUS(child.Status) == 0;
  if (!ended || !exitedWell)
  {
    ++FailedRuns;
    return NAN;
  }
  return child.ExitAfterRunMs();
}

// ---------------------------------------------------------------- the shipped binary

struct ShippedResult
{
  double CpuPercent;
  long PeakRssKb;
};

// ---------------------------------------------------------------- the table

std::string Number(double value, int decimals)
{
  if (std::isnan(value))
  {
    return "n/a";
  }
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

struct Row
{
  std::string Figure;
  std::string Program;
  std::string Bare;
  std::string Ratio;
  std::string Target;
  std::string Met;
};

std::string Ratio(double program, double bare, int decimals = 2)
{
  if (std::isnan(program) || std::isnan(bare) || bare == 0)
  {
    return "";
  }
  return Number(program / bare, decimals);
}

std::string Met(bool known, bool met)
{
  return known ? (met ? "yes" : "NO") : "";
}

void PrintTable(const std::vector<Row>& rows)
{
  const char* headings[6] = {"figure", "program", "bare loop", "program/bare", "target", "met"};
  size_t width[6];
  for (int c = 0; c < 6; ++c)
  {
    width[c] = std::strlen(headings[c]);
  }
  for (const Row& row : rows)
  {
    const std::string* cells[6] = {&row.Figure, &row.Program, &row.Bare,
                                   &row.Ratio,  &row.Target,  &row.Met};
    for (int c = 0; c < 6; ++c)
    {
      width[c] = std::max(width[c], cells[c]->size());
    }
  }
  auto line = [&](const std::string* cells[6]) {
    std::string text = "|";
    for (int c = 0; c < 6; ++c)
    {
      std::string cell = *cells[c];
      text += " " + cell + std::string(width[c] - cell.size(), ' ') + " |";
    }
    std::printf("%s\n", text.c_str());
  };
  std::string head[6];
  for (int c = 0; c < 6; ++c)
  {
    head[c] = headings[c];
  }
  const std::string* headCells[6] = {&head[0], &head[1], &head[2], &head[3], &head[4], &head[5]};
  line(headCells);
  std::string rule[6];
  for (int c = 0; c < 6; ++c)
  {
    rule[c] = std::string(width[c], '-');
  }
  const std::string* ruleCells[6] = {&rule[0], &rule[1], &rule[2], &rule[3], &rule[4], &rule[5]};
  line(ruleCells);
  for (const Row& row : rows)
  {
    const std::string* cells[6] = {&row.Figure, &row.Program, &row.Bare,
                                   &row.Ratio,  &row.Target,  &row.Met};
    line(cells);
  }
}

void Progress(const char* what)
{
  std::fprintf(stderr, "posestream_e2e_bench: %s\n", what);
}

int RunBenchmark(bool quick, double cpuSeconds, const std::string& only)
{
  auto wanted = [&](const char* part) { return only.empty() || only == part; };
  std::string self = SelfPath();
  Durations d;
  if (quick)
  {
    d = {0.2, 0.4, 0.6, 0.2, cpuSeconds > 0 ? cpuSeconds : 0.6, 0.4, 0.4, 1, 0.5};
  }
  else
  {
    d = {0.5, 1.0, 10.0, 2.0, cpuSeconds > 0 ? cpuSeconds : 20.0, 2.0, 1.0, 5, 0.7};
  }
  const float fast = 2000.0f;  // interval 0

  // The machine is shared: the program and the bare loop take turns, and the
  // best round of each counts.
  RunResult fastNull, bareFastNull, fastFile, bareFastFile;
  struct FastCase
  {
    const char* Title;
    Console Output;
    RunResult* Program;
    RunResult* Bare;
  };
  const FastCase fastCases[] = {
      {"interval 0, console to /dev/null", CONSOLE_NULL, &fastNull, &bareFastNull},
      {"interval 0, console to files", CONSOLE_FILES, &fastFile, &bareFastFile}};
  for (const FastCase& c : fastCases)
  {
    if (!wanted("interval0"))
    {
      break;
    }
    Progress(c.Title);
    for (int round = 0; round < d.FastRounds; ++round)
    {
      KeepBest(
          c.Program,
          RunStream(self, {false, fast, c.Output, d.Warmup, d.FastWindow, false, false}, d.Margin));
      KeepBest(c.Bare, RunStream(self, {true, fast, c.Output, d.Warmup, d.FastWindow, false, false},
                                 d.Margin));
    }
  }
  RunResult period, barePeriod;
  if (wanted("period"))
  {
    Progress("100 frames/s: period and latency");
    period = RunStream(self, {false, 100.0f, CONSOLE_NULL, d.Warmup, d.PeriodWindow, true, false},
                       d.Margin);
    barePeriod = RunStream(
        self, {true, 100.0f, CONSOLE_NULL, d.Warmup, d.PeriodWindow, true, false}, d.Margin);
  }

  RunResult cpu, bareCpu;
  ShippedResult shipped = {NAN, -1};
  double idleCpu = NAN;
  if (wanted("cpu"))
  {
    Progress("30 frames/s: CPU time (program, bare loop and the shipped executable at once)");
    // Three children at about half a percent of a core each do not disturb
    // one another; the shipped executable runs its fixed 100 s and is ended.
    int shippedPort = ProgramProcess::FreePort();
    Child shippedChild;
    BenchPeer shippedPeer;
    bool started = shippedChild.Start(POSESTREAM_PROGRAM, nullptr, 0,
                                      {"30", "s", std::to_string(shippedPort)}, CONSOLE_NULL, 0);
    bool connected = started && shippedPeer.Connect(shippedPort, 10.0);
    shippedPeer.Start();
    // And one that has nothing to do: a long pause, no client.
    Child idleChild;
    int idleRunMs = static_cast<int>((d.CpuWarmup + d.CpuWindow + d.Margin) * 1000);
    bool idleStarted =
        idleChild.Start(self, "--child-program", idleRunMs,
                        {"0.1", "s", std::to_string(ProgramProcess::FreePort())}, CONSOLE_NULL, 0);
    RunResult* results[2] = {&cpu, &bareCpu};
    std::vector<std::thread> runs;
    for (int i = 0; i < 2; ++i)
    {
      runs.emplace_back([&, i]() {
        *results[i] = RunStream(
            self, {i == 1, 30.0f, CONSOLE_NULL, d.CpuWarmup, d.CpuWindow, false, false}, d.Margin);
      });
    }
    if (connected)
    {
      SleepSeconds(d.CpuWarmup);
      double before = shippedChild.CpuSeconds();
      double idleBefore = idleChild.CpuSeconds();
      SleepSeconds(d.CpuWindow);
      double after = shippedChild.CpuSeconds();
      double idleAfter = idleChild.CpuSeconds();
      shipped.CpuPercent = 100.0 * (after - before) / d.CpuWindow;
      shipped.PeakRssKb = shippedChild.StatusKb("VmHWM:");
      if (idleStarted && idleBefore >= 0 && idleAfter >= 0)
      {
        idleCpu = 100.0 * (idleAfter - idleBefore) / d.CpuWindow;
      }
    }
    if (idleStarted && !idleChild.Wait(d.CpuWindow + 10))
    {
      ++FailedRuns;
    }
    for (std::thread& run : runs)
    {
      run.join();
    }
    shippedChild.Kill();
    shippedPeer.Stop();
  }

  RunResult allocation;
  if (wanted("alloc"))
  {
    Progress("allocations: 1000 frames/s, the peer sending a TRANSFORM back for each frame");
    allocation = RunStream(
        self, {false, 1000.0f, CONSOLE_NULL, d.Warmup, d.AllocWindow, false, true}, d.Margin);
  }

  double exitMs[EXIT_STATES];
  if (wanted("exit"))
  {
    Progress("exit after the end of the run, in each state");
  }
  for (int state = 0; state < EXIT_STATES; ++state)
  {
    exitMs[state] = wanted("exit") ? RunExitState(self, state, d.ExitRun) : NAN;
  }

  // ------------------------------------------------------------ rows
  std::vector<Row> rows;
  auto fps = [](const RunResult& r, double value) {
    return r.Ok ? Number(value, 0) : "failed: " + r.Error;
  };
  auto add = [&](const std::string& figure, const std::string& program, const std::string& bare,
                 const std::string& ratio, const std::string& target, const std::string& met) {
    rows.push_back({figure, program, bare, ratio, target, met});
  };

  add("frames/s produced, interval 0, console /dev/null", fps(fastNull, fastNull.Produced),
      fps(bareFastNull, bareFastNull.Produced), Ratio(fastNull.Produced, bareFastNull.Produced), "",
      "");
  add("frames/s delivered, interval 0, console /dev/null", fps(fastNull, fastNull.Delivered),
      fps(bareFastNull, bareFastNull.Delivered), Ratio(fastNull.Delivered, bareFastNull.Delivered),
      ">= 18000, >= 0.9 x bare",
      Met(fastNull.Ok && bareFastNull.Ok,
          fastNull.Delivered >= 18000 && fastNull.Delivered >= 0.9 * bareFastNull.Delivered));
  add("  delivered / produced", Number(100 * fastNull.Delivered / fastNull.Produced, 1) + " %",
      Number(100 * bareFastNull.Delivered / bareFastNull.Produced, 1) + " %", "", ">= 95 %",
      Met(fastNull.Ok, fastNull.Delivered >= 0.95 * fastNull.Produced));
  add("frames/s produced, interval 0, console to files", fps(fastFile, fastFile.Produced),
      fps(bareFastFile, bareFastFile.Produced), Ratio(fastFile.Produced, bareFastFile.Produced), "",
      "");
  add("frames/s delivered, interval 0, console to files", fps(fastFile, fastFile.Delivered),
      fps(bareFastFile, bareFastFile.Delivered), Ratio(fastFile.Delivered, bareFastFile.Delivered),
      ">= 0.9 x bare",
      Met(fastFile.Ok && bareFastFile.Ok, fastFile.Delivered >= 0.9 * bareFastFile.Delivered));
  add("  delivered / produced", Number(100 * fastFile.Delivered / fastFile.Produced, 1) + " %",
      Number(100 * bareFastFile.Delivered / bareFastFile.Produced, 1) + " %", "", "", "");
  uint64_t invalid =
      fastNull.Invalid + fastFile.Invalid + period.Invalid + cpu.Invalid + allocation.Invalid;
  uint64_t bareInvalid =
      bareFastNull.Invalid + bareFastFile.Invalid + barePeriod.Invalid + bareCpu.Invalid;
  add("invalid messages received, all runs", std::to_string(invalid), std::to_string(bareInvalid),
      "", "0", Met(true, invalid == 0));

  // The frame's own work: the time one frame takes at interval 0.
  double workMs = fastNull.Ok ? 1000.0 / fastNull.Produced : NAN;
  add("inter-arrival mean at 100 frames/s (ms)", Number(period.MeanMs, 3),
      Number(barePeriod.MeanMs, 3), Ratio(period.MeanMs, barePeriod.MeanMs, 3),
      "10 + work (" + Number(workMs, 3) + ") +- 0.3",
      Met(period.Ok && !std::isnan(workMs), std::fabs(period.MeanMs - (10.0 + workMs)) <= 0.3));
  add("inter-arrival std-dev at 100 frames/s (ms)", Number(period.StdMs, 3),
      Number(barePeriod.StdMs, 3), Ratio(period.StdMs, barePeriod.StdMs), "<= 0.2",
      Met(period.Ok, period.StdMs <= 0.2));
  add("  the same without the gaps more than 1 ms off (ms)", Number(period.TrimmedStdMs, 3),
      Number(barePeriod.TrimmedStdMs, 3), Ratio(period.TrimmedStdMs, barePeriod.TrimmedStdMs), "",
      "");
  add("  gaps more than 1 ms off the mean (of all gaps)",
      std::to_string(period.LateOrEarly) + " (of " + std::to_string(period.Intervals) + ")",
      std::to_string(barePeriod.LateOrEarly) + " (of " + std::to_string(barePeriod.Intervals) + ")",
      "", "", "");
  add("latency pose -> peer, median (us)", Number(period.LatencyMedianUs, 1),
      Number(barePeriod.LatencyMedianUs, 1),
      Ratio(period.LatencyMedianUs, barePeriod.LatencyMedianUs), "<= 80",
      Met(period.LatencySamples > 0, period.LatencyMedianUs <= 80));
  add("latency pose -> peer, p99 (us)", Number(period.LatencyP99Us, 1),
      Number(barePeriod.LatencyP99Us, 1), Ratio(period.LatencyP99Us, barePeriod.LatencyP99Us),
      "<= 250", Met(period.LatencySamples > 0, period.LatencyP99Us <= 250));
  add("  latency samples (unmatched poses)",
      std::to_string(period.LatencySamples) + " (" + std::to_string(period.Unmatched) + ")",
      std::to_string(barePeriod.LatencySamples) + " (" + std::to_string(barePeriod.Unmatched) + ")",
      "", "", "");
  add("CPU at 30 frames/s, peer connected (% of a core)", Number(cpu.CpuPercent, 3),
      Number(bareCpu.CpuPercent, 3), Ratio(cpu.CpuPercent, bareCpu.CpuPercent), "<= 0.6",
      Met(cpu.Ok, cpu.CpuPercent <= 0.6));
  add("  the same, shipped executable", Number(shipped.CpuPercent, 3), "",
      Ratio(shipped.CpuPercent, bareCpu.CpuPercent), "<= 0.6",
      Met(!std::isnan(shipped.CpuPercent), shipped.CpuPercent <= 0.6));
  add("CPU with nothing to do: 0.1 frames/s, no client (% of a core)", Number(idleCpu, 3), "", "",
      "", "");
  add("  measured over (s)", Number(d.CpuWindow, 0), Number(d.CpuWindow, 0), "", ">= 20",
      Met(true, d.CpuWindow >= 20));
  add("heap allocations per frame, steady (send + receive)",
      Number(allocation.AllocationsPerFrame, 3), "", "", "0",
      Met(allocation.Ok, allocation.Allocations == 0));
  add("  window: frames sent / matrices sent back / allocations",
      std::to_string(allocation.AllocationFrames) + " / " +
          std::to_string(allocation.AllocationEchoes) + " / " +
          std::to_string(allocation.Allocations),
      "", "", "", "");
  long peak = std::max({fastNull.PeakRssKb, fastFile.PeakRssKb, period.PeakRssKb, cpu.PeakRssKb,
                        allocation.PeakRssKb});
  long barePeak = std::max(
      {bareFastNull.PeakRssKb, bareFastFile.PeakRssKb, barePeriod.PeakRssKb, bareCpu.PeakRssKb});
  add("peak resident memory, all runs (MB)", Number(peak / 1024.0, 2), Number(barePeak / 1024.0, 2),
      Ratio(peak, barePeak), "<= 8", Met(peak > 0, peak <= 8 * 1024));
  add("  the same, shipped executable at 30 frames/s (MB)", Number(shipped.PeakRssKb / 1024.0, 2),
      "", "", "<= 8", Met(shipped.PeakRssKb > 0, shipped.PeakRssKb <= 8 * 1024));
  add("  resident memory growth over the 30 frames/s window (kB)",
      cpu.RssStartKb >= 0 ? std::to_string(cpu.RssEndKb - cpu.RssStartKb) : "n/a",
      bareCpu.RssStartKb >= 0 ? std::to_string(bareCpu.RssEndKb - bareCpu.RssStartKb) : "n/a", "",
      "0 (flat)", Met(cpu.RssStartKb >= 0, cpu.RssEndKb == cpu.RssStartKb));
  double worstExit = NAN;
  struct Named
  {
    const char* Name;
    double Ms;
  };
  std::vector<Named> exits = {{"interval 0, peer reading", fastNull.ExitMs},
                              {"interval 0, console to files", fastFile.ExitMs},
                              {"100 frames/s, peer reading", period.ExitMs},
                              {"30 frames/s, peer reading", cpu.ExitMs},
                              {"1000 frames/s, peer sending back", allocation.ExitMs}};
  for (int state = 0; state < EXIT_STATES; ++state)
  {
    exits.push_back({ExitStateName(state), exitMs[state]});
  }
  bool allKnown = true;
  for (const Named& e : exits)
  {
    if (std::isnan(e.Ms))
    {
      allKnown = false;
    }
    else if (std::isnan(worstExit) || e.Ms > worstExit)
    {
      worstExit = e.Ms;
    }
  }
  add("exit after the end of the run, worst state (ms)", Number(worstExit, 1), "", "", "<= 100",
      Met(allKnown, worstExit <= 100));
  for (const Named& e : exits)
  {
    add(std::string("  ") + e.Name, Number(e.Ms, 1), "", "", "<= 100",
        Met(!std::isnan(e.Ms), e.Ms <= 100));
  }

  long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  std::printf("posestream end-to-end benchmark (%ld cores%s)\n", cores, quick ? ", quick run" : "");
  PrintTable(rows);
  if (FailedRuns > 0)
  {
    std::printf("%d run(s) failed: their child did not start, connect, end or exit with 0\n",
                FailedRuns.load());
  }
  std::fflush(stdout);
  return FailedRuns > 0 ? 1 : 0;
}
}  // namespace

int main(int argc, char** argv)
{
  if (argc >= 4 &&
      (std::strcmp(argv[1], "--child-program") == 0 || std::strcmp(argv[1], "--child-bare") == 0))
  {
    ChildLog = RunLog::Attach(std::atoi(argv[2]));
    if (!ChildLog)
    {
      return 3;
    }
    CountingAllocator::CountAlwaysInto(&ChildLog->Allocations);
    int runMs = std::atoi(argv[3]);
    if (std::strcmp(argv[1], "--child-program") == 0)
    {
      // The program's command line follows, with this binary as its path.
      argv[3] = argv[0];
      return RunProgramMode(ChildLog, runMs, argc - 3, argv + 3);
    }
    if (argc != 6)
    {
      return 2;
    }
    return RunBareMode(ChildLog, runMs, static_cast<float>(std::atof(argv[4])), std::atoi(argv[5]));
  }

  bool quick = false;
  double cpuSeconds = 0;
  std::string only;
  for (int i = 1; i < argc; ++i)
  {
    if (std::strcmp(argv[i], "--quick") == 0)
    {
      quick = true;
    }
    else if (std::strcmp(argv[i], "--cpu-seconds") == 0 && i + 1 < argc)
    {
      cpuSeconds = std::atof(argv[++i]);
    }
    else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
    {
      only = argv[++i];
    }
    else
    {
      std::fprintf(stderr, "usage: %s [--quick] [--cpu-seconds N] [--only PART]\n", argv[0]);
      return 2;
    }
  }
  return RunBenchmark(quick, cpuSeconds, only);
}
