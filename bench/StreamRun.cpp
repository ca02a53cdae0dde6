/*
 * Takes one child process from start to end and turns the difference of two snapshots into rates.
 * Start launches the child and connects the peer, Measure takes a snapshot on each side of a
 * sleep, and Finish ends the child, adds the whole-run figures and decides whether the run failed.
 * Measure leaves its result and both snapshots in Last, LastFrom and LastTo, from which Finish
 * works, so only the latest window is reported. Poses and allocations come from the log shared
 * with the child, the rest from the peer, the process and the CPUs.
 */
#include "StreamRun.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "BenchPeer.h"
#include "Loopback.h"
#include "MonotonicClock.h"
#include "PoseOracle.h"
#include "ProgramProcess.h"
#include "RunLog.h"

namespace
{
// %g drops trailing zeros, so 100.0f becomes "100" and 59.5f becomes "59.5".
std::string FpsText(float fps)
{
  char text[32];
  std::snprintf(text, sizeof(text), "%g", static_cast<double>(fps));
  return text;
}

// Nearest rank, without interpolation: for five values p = 0.5 gives index 2 and p = 0.99 gives
// int(3.96 + 0.5) = 4, the largest. The vector is taken by value, so sorting leaves the caller's
// order alone.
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

// The inter-arrival gaps and the pose-to-peer latencies of the window.
void Analyse(const RunLog& log, const std::vector<BenchPeer::Arrival>& arrivals, uint64_t from,
             uint64_t to, StreamRun::Result* r)
{
  // Filled on the first call and kept for later runs, as the table does not depend on the run.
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
      // Stepped from the previous angle; multiplying n by the step may round differently and miss
      // the exact float comparison below.
      angle = PoseOracle::NextAngle(angle, PoseOracle::POSITION_STEP);
    }
  }
  std::vector<double> gaps, latencies;
  uint64_t previous = 0;
  long last = -1;
  const long kept = static_cast<long>(log.PoseTimeLimit.load());
  for (const BenchPeer::Arrival& a : arrivals)
  {
    // Which frame of the run this pose is: the same as the last one or one
    // of the next few (a sender that lags sends the latest pose).
    long first = last < 0 ? 0 : last;
    // The first pose is looked up in the whole table. After that only 64 frames are tried, so with
    // last = 1000 frames 1000 to 1063, which keeps a position that recurs much later from being
    // taken for this one.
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
    // Arrivals before the window still move `last` and `previous`, so the first gap inside it is
    // measured from the arrival just before it.
    if (a.Ns < from || a.Ns > to)
    {
      last = frame >= 0 ? frame : last;
      previous = a.Ns;
      continue;
    }
    if (previous)
    {
      gaps.push_back(static_cast<double>(a.Ns - previous) / 1e6);
    }
    previous = a.Ns;
    // An unmatched pose has already counted for its gap but gives no latency, and `last` stays
    // where it was.
    if (frame < 0)
    {
      ++r->Unmatched;
      continue;
    }
    last = frame;
    // A stamp of 0 means none was noted. The comparison that follows also keeps the unsigned
    // subtraction from wrapping.
    uint64_t poseNs = frame < kept ? log.PoseNs[frame].load() : 0;
    if (poseNs && a.Ns >= poseNs)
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
    // Gaps of 9, 10 and 14 ms have a mean of 11, so two are counted as off: the one exactly 1 ms
    // away is not. The deviation divides by the number of gaps, not by one less.
    for (double g : gaps)
    {
      squares += (g - mean) * (g - mean);
      r->GapsOff += std::fabs(g - mean) > 1.0 ? 1 : 0;
    }
    r->GapMeanMs = mean;
    r->GapStdMs = std::sqrt(squares / static_cast<double>(gaps.size()));
    r->Gaps = gaps.size();
  }
  r->LatencySamples = latencies.size();
  r->LatencyMedianUs = Percentile(latencies, 0.5);
  r->LatencyP99Us = Percentile(latencies, 0.99);
}

void Fail(BenchContext* context, StreamRun::Result* r, const std::string& error)
{
  r->Ok = false;
  r->Error = error;
  ++context->FailedRuns;
}
}  // namespace

StreamRun::StreamRun(BenchContext* context, const Plan& plan)
    : Context(context),
      Settings(plan),
      Port(Loopback::FreePort()),
      // The run is ended after its last window (EndRun); its run time only
      // bounds a run whose peer is slow to connect.
      RunMs(static_cast<int>(
          (context->Durations.Warmup + plan.Window + context->Durations.Margin) * 1000)),
      Log(nullptr),
      LogDescriptor(-1),
      Started(false)
{}

// Also runs after Finish, where the peer has been stopped once already.
StreamRun::~StreamRun()
{
  if (this->Child.Running())
  {
    ::kill(this->Child.Pid(), SIGCONT);
    this->Child.Kill();
  }
  this->Peer.Stop();
  RunLog::Release(this->Log, this->LogDescriptor);
}

// The log must exist before the child starts, because its path travels in the child's environment,
// and the peer is set up before its thread starts. On failure Started stays false and Error holds
// the reason, which Measure and Finish pass on.
bool StreamRun::Start()
{
  const Plan& plan = this->Settings;
  this->Child.SetCpus(this->Context->Cores.Program());
  bool started;
  // This subject gets no run log, so Log stays null and the other methods have to test it.
  if (plan.Who == SHIPPED)
  {
    // Its own fixed run time: it is ended after the window.
    ProgramProcess::ShippedRun shipped;
    shipped.KeepStdout = plan.ConsoleToFiles;
    shipped.KeepStderr = plan.ConsoleToFiles;
    shipped.ProgramPath = this->Context->ShippedBinary;
    started = this->Child.Start({FpsText(plan.Fps), "s", std::to_string(this->Port)}, shipped);
  }
  else
  {
    std::string logPath;
    this->LogDescriptor = RunLog::Create(&this->Log, &logPath);
    if (this->LogDescriptor < 0)
    {
      this->Error = "cannot make the run log";
      return false;
    }
    this->Log->PoseTimeLimit.store(plan.KeepArrivals ? RunLog::POSE_TIMES : 0);
    ProgramProcess::ShortRun run;
    run.RunTimeMs = this->RunMs;
    run.KeepStdout = plan.ConsoleToFiles;
    run.KeepStderr = plan.ConsoleToFiles;
    run.Environment = {std::string(RunLog::ENVIRONMENT) + "=" + logPath};
    std::vector<std::string> args;
    if (plan.Who == PROGRAM)
    {
      run.Binary = this->Context->ProgramBinary;
      args = {FpsText(plan.Fps), "s", std::to_string(this->Port)};
    }
    else
    {
      run.Binary = this->Context->LoopBinary;
      args = {FpsText(plan.Fps), std::to_string(this->Port),
              plan.Who == FLOOR ? "print-matrix" : "one-piece"};
    }
    started = this->Child.StartShortRun(args, run);
  }
  if (plan.KeepArrivals)
  {
    // Room for the warm-up, the window and 2 s more: with 1 s, 10 s and 100 frames/s that is 13 *
    // 100 + 64 = 1364 arrivals.
    this->Peer.KeepArrivals(
        static_cast<size_t>((this->Context->Durations.Warmup + plan.Window + 2) * plan.Fps) + 64);
  }
  if (plan.Echo)
  {
    this->Peer.EchoEachMessage();
  }
  if (!started)
  {
    this->Error = "cannot start the child";
    return false;
  }
  if (!this->Peer.Connect(this->Port, 10.0))
  {
    this->Error = "the peer could not connect";
    this->Child.Kill();
    return false;
  }
  this->Peer.Start();
  this->Started = true;
  return true;
}

void StreamRun::Pause()
{
  if (this->Started)
  {
    ::kill(this->Child.Pid(), SIGSTOP);
  }
}

void StreamRun::Resume()
{
  if (this->Started)
  {
    ::kill(this->Child.Pid(), SIGCONT);
  }
}

StreamRun::Snapshot StreamRun::Take()
{
  Snapshot s;
  // The clock is read first and the counters after it, in the same order in both snapshots, so the
  // small delay largely cancels out. Without a log, poses and allocations read 0, not unknown.
  s.Ns = MonotonicClock::NowNanoseconds();
  s.Poses = this->Log ? this->Log->Poses.load() : 0;
  s.Messages = this->Peer.Messages();
  s.Allocations = this->Log ? this->Log->Allocations.load() : 0;
  s.Echoed = this->Peer.Echoed();
  s.CpuNs = this->Child.CpuNanoseconds();
  s.IdleEntries = this->Context->Cores.IdleEntries();
  s.ResidentKb = this->Child.ResidentKilobytes();
  return s;
}

void StreamRun::Measure(double seconds, Result* window)
{
  *window = Result();
  if (!this->Started)
  {
    window->Error = this->Error;
    return;
  }
  const Snapshot a = this->Take();
  Sleep(seconds);
  const Snapshot b = this->Take();
  Result& r = *window;
  // Rates divide by the measured time, since the sleep can run longer than asked.
  const double elapsed = static_cast<double>(b.Ns - a.Ns) / 1e9;
  r.Produced = static_cast<double>(b.Poses - a.Poses) / elapsed;
  r.Delivered = static_cast<double>(b.Messages - a.Messages) / elapsed;
  // Unless both snapshots know the figure, it keeps its NaN; the idle entries are handled alike.
  if (a.CpuNs >= 0 && b.CpuNs >= 0)
  {
    r.CpuPercent = 100.0 * static_cast<double>(b.CpuNs - a.CpuNs) / 1e9 / elapsed;
  }
  if (a.IdleEntries >= 0 && b.IdleEntries >= 0)
  {
    r.IdleEntriesPerSecond = static_cast<double>(b.IdleEntries - a.IdleEntries) / elapsed;
  }
  r.Frames = b.Poses - a.Poses;
  r.Echoed = b.Echoed - a.Echoed;
  r.Allocations = b.Allocations - a.Allocations;
  r.ResidentStartKb = a.ResidentKb;
  r.ResidentEndKb = b.ResidentKb;
  r.Ok = b.Messages > a.Messages;
  r.Error = r.Ok ? "" : "no message in the window";
  this->Last = r;
  this->LastFrom = a;
  this->LastTo = b;
}

StreamRun::Result StreamRun::Finish()
{
  Result r = this->Last;
  ProgramProcess::Ending ending;
  bool ended = false;
  if (this->Started)
  {
    // A child left stopped by Pause could not act on the request to end.
    this->Resume();
    if (this->Settings.Who == SHIPPED)
    {
      // Ended by Kill below, so the status is set to 0 here to keep that from counting as a
      // failure. Its peak memory is only the value at the window's end.
      ending.Status = 0;
      ended = true;
      r.PeakResidentKb = this->LastTo.ResidentKb;
      this->Child.Kill();
    }
    else
    {
      this->Child.EndRun();
      ended = this->Child.WaitForEnd(this->RunMs / 1000.0 + 10, &ending);
      r.PeakResidentKb = ending.PeakResidentKb;
    }
  }
  // The peer is stopped after the child has ended and before its counts and arrivals are read,
  // because it fills them on its own thread.
  this->Peer.Stop();
  r.Invalid = this->Peer.Invalid();
  const uint64_t runEnd = this->Log ? this->Log->RunEndNs.load() : 0;
  // A zero stamp means the run's end was never noted, and ExitMs then stays NaN.
  if (runEnd && ending.AtNanoseconds >= runEnd)
  {
    r.ExitMs = static_cast<double>(ending.AtNanoseconds - runEnd) / 1e6;
  }
  if (this->Settings.KeepArrivals && this->Log && this->Started)
  {
    Analyse(*this->Log, this->Peer.Arrivals(), this->LastFrom.Ns, this->LastTo.Ns, &r);
  }
  // The first cause that applies is reported, so a run adds at most one to FailedRuns. A window is
  // also refused when it closed after the run's end stamp, say at 12.0 s when the run ended at
  // 11.5 s, as its tail measured no running program.
  if (!this->Started)
  {
    Fail(this->Context, &r, this->Error);
  }
  else if (!ended)
  {
    Fail(this->Context, &r, "the child did not end");
  }
  else if (ending.Status != 0)
  {
    Fail(this->Context, &r, "the child ended with status " + std::to_string(ending.Status));
  }
  else if (this->Settings.Who != SHIPPED && (!runEnd || runEnd < this->LastTo.Ns))
  {
    Fail(this->Context, &r, "the window outlasted the run");
  }
  else if (!r.Ok)
  {
    Fail(this->Context, &r, r.Error.empty() ? "no window" : r.Error);
  }
  const Subject who = this->Settings.Who;
  // Failed runs go into these totals too: invalid messages add up, peak memory keeps the largest.
  this->Context->Invalid[who] += r.Invalid;
  this->Context->PeakResidentKb[who] =
      std::max(this->Context->PeakResidentKb[who], r.PeakResidentKb);
  return r;
}

StreamRun::Result StreamRun::Run(BenchContext* context, const Plan& plan)
{
  StreamRun run(context, plan);
  if (run.Start())
  {
    Sleep(context->Durations.Warmup);
    Result window;
    run.Measure(plan.Window, &window);
  }
  // Called even when Start failed, because Finish is what records the failure. The local window
  // can be dropped, as Measure kept a copy in Last.
  return run.Finish();
}

void StreamRun::Sleep(double seconds)
{
  const uint64_t end = MonotonicClock::NowNanoseconds() + static_cast<uint64_t>(seconds * 1e9);
  // A signal can end nanosleep early, so the time left is worked out again on each pass. It is
  // split because the nanosecond field must stay below one second: 1.5 s becomes 1 s and 500000000
  // ns.
  for (uint64_t now = MonotonicClock::NowNanoseconds(); now < end;
       now = MonotonicClock::NowNanoseconds())
  {
    uint64_t left = end - now;
    timespec pause = {static_cast<time_t>(left / MonotonicClock::NANOSECONDS_PER_SECOND),
                      static_cast<long>(left % MonotonicClock::NANOSECONDS_PER_SECOND)};
    ::nanosleep(&pause, nullptr);
  }
}
