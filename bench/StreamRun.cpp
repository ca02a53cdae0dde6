#include "StreamRun.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "BenchPeer.h"
#include "MonotonicClock.h"
#include "PoseOracle.h"
#include "ProgramProcess.h"
#include "RunLog.h"

namespace
{
void SleepSeconds(double seconds)
{
  const uint64_t end = MonotonicClock::NowNanoseconds() + static_cast<uint64_t>(seconds * 1e9);
  for (uint64_t now = MonotonicClock::NowNanoseconds(); now < end;
       now = MonotonicClock::NowNanoseconds())
  {
    uint64_t left = end - now;
    timespec pause = {static_cast<time_t>(left / MonotonicClock::NANOSECONDS_PER_SECOND),
                      static_cast<long>(left % MonotonicClock::NANOSECONDS_PER_SECOND)};
    ::nanosleep(&pause, nullptr);
  }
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

struct Snapshot
{
  uint64_t Ns;
  uint64_t Poses;
  uint64_t Messages;
  uint64_t Allocations;
  uint64_t Echoed;
  long long CpuNs;
  long long IdleEntries;
  long ResidentKb;
};

Snapshot Take(ProgramProcess* child, const RunLog* log, const BenchPeer& peer,
              const CoreSet& cores)
{
  Snapshot s;
  s.Ns = MonotonicClock::NowNanoseconds();
  s.Poses = log ? log->Poses.load() : 0;
  s.Messages = peer.Messages();
  s.Allocations = log ? log->Allocations.load() : 0;
  s.Echoed = peer.Echoed();
  s.CpuNs = child->CpuNanoseconds();
  s.IdleEntries = cores.IdleEntries();
  s.ResidentKb = child->ResidentKilobytes();
  return s;
}

// The inter-arrival gaps and the pose-to-peer latencies of the window.
void Analyse(const RunLog& log, const std::vector<BenchPeer::Arrival>& arrivals, uint64_t from,
             uint64_t to, StreamRun::Result* r)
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
  const long kept = static_cast<long>(log.PoseTimeLimit.load());
  for (const BenchPeer::Arrival& a : arrivals)
  {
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
      last = frame >= 0 ? frame : last;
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

bool Fail(BenchContext* context, StreamRun::Result* r, const std::string& error)
{
  r->Ok = false;
  r->Error = error;
  ++context->FailedRuns;
  return false;
}
}  // namespace

const char* StreamRun::Name(Subject who)
{
  switch (who)
  {
    case PROGRAM:
      return "program";
    case FLOOR:
      return "PrintMatrix floor";
    case ONE_PIECE:
      return "one-piece loop";
    case SHIPPED:
      return "shipped executable";
  }
  return "";
}

StreamRun::Result StreamRun::Run(BenchContext* context, const Plan& plan)
{
  const BenchDurations& d = context->Durations;
  Result r;
  const int port = ProgramProcess::FreePort();
  // The run is ended right after the window (EndRun); its run time only
  // bounds a run whose peer is slow to connect.
  const int runMs = static_cast<int>((d.Warmup + plan.Window + d.Margin) * 1000);

  RunLog* log = nullptr;
  std::string logPath;
  int logDescriptor = -1;
  ProgramProcess child;
  child.SetCpus(context->Cores.Program());
  bool started;
  if (plan.Who == SHIPPED)
  {
    // Its own fixed run time: it is ended after the window.
    started = child.Start({FpsText(plan.Fps), "s", std::to_string(port)}, plan.ConsoleToFiles,
                          context->ShippedBinary, plan.ConsoleToFiles);
  }
  else
  {
    logDescriptor = RunLog::Create(&log, &logPath);
    if (logDescriptor < 0)
    {
      Fail(context, &r, "cannot make the run log");
      return r;
    }
    log->PoseTimeLimit.store(plan.KeepArrivals ? RunLog::POSE_TIMES : 0);
    ProgramProcess::ShortRun run;
    run.RunTimeMs = runMs;
    run.KeepStdout = plan.ConsoleToFiles;
    run.KeepStderr = plan.ConsoleToFiles;
    run.Environment = {std::string(RunLog::ENVIRONMENT) + "=" + logPath};
    std::vector<std::string> args;
    if (plan.Who == PROGRAM)
    {
      run.Binary = context->ProgramBinary;
      args = {FpsText(plan.Fps), "s", std::to_string(port)};
    }
    else
    {
      run.Binary = context->LoopBinary;
      args = {FpsText(plan.Fps), std::to_string(port),
              plan.Who == FLOOR ? "print-matrix" : "one-piece"};
    }
    started = child.StartShortRun(args, run);
  }

  BenchPeer peer;
  if (plan.KeepArrivals)
  {
    peer.KeepArrivals(static_cast<size_t>((d.Warmup + plan.Window + 2) * plan.Fps) + 64);
  }
  if (plan.Echo)
  {
    peer.EchoEachMessage();
  }
  if (!started)
  {
    Fail(context, &r, "cannot start the child");
  }
  else if (!peer.Connect(port, 10.0))
  {
    Fail(context, &r, "the peer could not connect");
    child.Kill();
  }
  else
  {
    peer.Start();
    SleepSeconds(d.Warmup);
    Snapshot a = Take(&child, log, peer, context->Cores);
    SleepSeconds(plan.Window);
    Snapshot b = Take(&child, log, peer, context->Cores);
    ProgramProcess::Ending ending;
    bool ended;
    if (plan.Who == SHIPPED)
    {
      child.Kill();
      ended = true;
      ending.Status = 0;
    }
    else
    {
      child.EndRun();
      ended = child.WaitForEnd(runMs / 1000.0 + 10, &ending);
      if (!ended)
      {
        child.Kill();
      }
    }
    peer.Stop();

    const double seconds = static_cast<double>(b.Ns - a.Ns) / 1e9;
    r.Produced = static_cast<double>(b.Poses - a.Poses) / seconds;
    r.Delivered = static_cast<double>(b.Messages - a.Messages) / seconds;
    if (a.CpuNs >= 0 && b.CpuNs >= 0)
    {
      r.CpuPercent = 100.0 * static_cast<double>(b.CpuNs - a.CpuNs) / 1e9 / seconds;
    }
    if (a.IdleEntries >= 0 && b.IdleEntries >= 0)
    {
      r.IdleEntriesPerSecond = static_cast<double>(b.IdleEntries - a.IdleEntries) / seconds;
    }
    r.Frames = b.Poses - a.Poses;
    r.Echoed = b.Echoed - a.Echoed;
    r.Allocations = b.Allocations - a.Allocations;
    r.ResidentStartKb = a.ResidentKb;
    r.ResidentEndKb = b.ResidentKb;
    r.Invalid = peer.Invalid();
    r.PeakResidentKb = plan.Who == SHIPPED ? b.ResidentKb : ending.PeakResidentKb;
    const uint64_t runEnd = log ? log->RunEndNs.load() : 0;
    if (runEnd && ending.AtNanoseconds >= runEnd)
    {
      r.ExitMs = static_cast<double>(ending.AtNanoseconds - runEnd) / 1e6;
    }
    if (plan.KeepArrivals && log)
    {
      Analyse(*log, peer.Arrivals(), a.Ns, b.Ns, &r);
    }
    r.Ok = true;
    if (!ended)
    {
      Fail(context, &r, "the child did not end");
    }
    else if (ending.Status != 0)
    {
      Fail(context, &r, "the child ended with status " + std::to_string(ending.Status));
    }
    else if (plan.Who != SHIPPED && (!runEnd || runEnd < b.Ns))
    {
      Fail(context, &r, "the window outlasted the run");
    }
    else if (b.Messages <= a.Messages)
    {
      Fail(context, &r, "no message in the window");
    }
  }
  context->Invalid[plan.Who] += r.Invalid;
  context->PeakResidentKb[plan.Who] = std::max(context->PeakResidentKb[plan.Who], r.PeakResidentKb);
  RunLog::Release(log, logDescriptor);
  return r;
}
