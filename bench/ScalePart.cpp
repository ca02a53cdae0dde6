#include "ScalePart.h"

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CheckedReader.h"
#include "Loopback.h"
#include "MonotonicClock.h"
#include "ProgramProcess.h"

namespace
{
// A program keeps its rate when it delivers at least this many of its
// 100 frames/s (each period is 10 ms plus the frame's own work).
const double KEPT_RATE = 95.0;

struct Stream
{
  std::unique_ptr<ProgramProcess> Program;
  int Socket = -1;
  CheckedReader Reader;
  uint64_t WindowStartValid = 0;
  long long WindowStartCpuNs = -1;
};

// Reads whatever has arrived on every connection until the deadline.
void ReadUntil(int poller, std::vector<Stream>* streams, uint64_t deadline)
{
  epoll_event events[64];
  unsigned char bytes[65536];
  for (uint64_t now = MonotonicClock::NowNanoseconds(); now < deadline;
       now = MonotonicClock::NowNanoseconds())
  {
    int leftMs = static_cast<int>((deadline - now) / MonotonicClock::NANOSECONDS_PER_MILLISECOND) + 1;
    int n = ::epoll_wait(poller, events, 64, leftMs);
    for (int i = 0; i < n; ++i)
    {
      Stream& stream = (*streams)[events[i].data.u32];
      ssize_t got = ::recv(stream.Socket, bytes, sizeof(bytes), MSG_DONTWAIT);
      if (got > 0)
      {
        stream.Reader.Feed(bytes, static_cast<size_t>(got));
      }
      else if (got == 0)
      {
        ::epoll_ctl(poller, EPOLL_CTL_DEL, stream.Socket, nullptr);
      }
    }
  }
}
}  // namespace

void ScalePart::Run(BenchContext* context)
{
  // A descriptor for each connection, beside the benchmark's own.
  rlimit files;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max)
  {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  this->WithBaseline = context->HasBaseline();
  for (int count : this->Counts)
  {
    std::vector<Crowd> crowds(3);
    for (StreamRun::Subject who : StreamRun::Compared(*context))
    {
      const char* names[3] = {"programs", "floors", "baselines"};
      std::fprintf(stderr, "posestream_e2e_bench: %d %s at 100 frames/s at once\n", count,
                   names[who]);
      const std::string& binary = who == StreamRun::FLOOR      ? context->FloorBinary
                                  : who == StreamRun::BASELINE ? context->BaselineBinary
                                                               : context->ProgramBinary;
      crowds[who] = RunCrowd(context, binary, count);
    }
    this->Crowds.push_back(crowds);
  }
}

ScalePart::Crowd ScalePart::RunCrowd(BenchContext* context, const std::string& binary, int count)
{
  Crowd crowd;
  const double warmup = context->Durations.Scale.Warmup;
  const double window = context->Durations.Scale.Window;
  // Every start and connection is done well within the run time; the
  // runs are ended after the window.
  const int runMs = static_cast<int>((warmup + window) * 1000) + 60000 + count * 50;

  std::vector<Stream> streams(static_cast<size_t>(count));
  std::vector<int> ports;
  for (Stream& stream : streams)
  {
    const int port = Loopback::FreePort();
    stream.Program.reset(new ProgramProcess());
    stream.Program->SetCpus(context->Cores.All());
    ProgramProcess::ShortRun run;
    run.RunTimeMs = runMs;
    run.KeepStdout = run.KeepStderr = false;
    run.Binary = binary;
    if (stream.Program->StartShortRun({"100", "s", std::to_string(port)}, run))
    {
      ++crowd.Started;
    }
    ports.push_back(port);
  }
  int poller = ::epoll_create1(EPOLL_CLOEXEC);
  for (size_t i = 0; i < streams.size(); ++i)
  {
    streams[i].Socket = Loopback::Connect(ports[i], 30.0);
    if (streams[i].Socket >= 0)
    {
      epoll_event event = {};
      event.events = EPOLLIN;
      event.data.u32 = static_cast<uint32_t>(i);
      ::epoll_ctl(poller, EPOLL_CTL_ADD, streams[i].Socket, &event);
      ++crowd.Connected;
    }
  }

  ReadUntil(poller, &streams,
            MonotonicClock::NowNanoseconds() + static_cast<uint64_t>(warmup * 1e9));
  const uint64_t start = MonotonicClock::NowNanoseconds();
  for (Stream& stream : streams)
  {
    stream.WindowStartValid = stream.Reader.Valid();
    stream.WindowStartCpuNs = stream.Program->CpuNanoseconds();
  }
  ReadUntil(poller, &streams, start + static_cast<uint64_t>(window * 1e9));
  const uint64_t end = MonotonicClock::NowNanoseconds();
  crowd.WindowSeconds = static_cast<double>(end - start) / 1e9;
  for (Stream& stream : streams)
  {
    const double delivered =
        static_cast<double>(stream.Reader.Valid() - stream.WindowStartValid) / crowd.WindowSeconds;
    const long long cpuNs = stream.Program->CpuNanoseconds();
    crowd.Delivered.Add(stream.Socket >= 0 ? delivered : 0.0);
    crowd.BelowRate += stream.Socket < 0 || delivered < KEPT_RATE ? 1 : 0;
    if (cpuNs >= 0 && stream.WindowStartCpuNs >= 0)
    {
      crowd.CpuPercent.Add(100.0 * static_cast<double>(cpuNs - stream.WindowStartCpuNs) / 1e9 /
                           crowd.WindowSeconds);
    }
    long kb = stream.Program->ResidentKilobytes();
    crowd.ResidentMb.Add(kb > 0 ? kb / 1024.0 : NAN);
    crowd.Invalid += stream.Reader.Invalid();
  }
  for (Stream& stream : streams)
  {
    stream.Program->Kill();
    if (stream.Socket >= 0)
    {
      ::close(stream.Socket);
    }
  }
  ::close(poller);
  if (crowd.Connected < count)
  {
    context->FailedRuns += count - crowd.Connected;
  }
  return crowd;
}

void ScalePart::AddRows(const BenchContext&, Table* table) const
{
  // The largest count that every run of a subject kept its rate at.
  int kept[3] = {0, 0, 0};
  for (size_t c = 0; c < this->Counts.size(); ++c)
  {
    const int count = this->Counts[c];
    const std::vector<Crowd>& crowds = this->Crowds[c];
    auto each = [&](const std::function<std::string(const Crowd&)>& cell) {
      return std::vector<std::string>{cell(crowds[StreamRun::PROGRAM]),
                                      cell(crowds[StreamRun::FLOOR]),
                                      this->WithBaseline ? cell(crowds[StreamRun::BASELINE]) : ""};
    };
    for (int who = 0; who < 3; ++who)
    {
      const Crowd& crowd = crowds[static_cast<size_t>(who)];
      if (crowd.Connected == count && crowd.BelowRate == 0 && crowd.Invalid == 0)
      {
        kept[who] = std::max(kept[who], count);
      }
    }
    const std::string n = std::to_string(count);
    std::vector<std::string> under = each([](const Crowd& r) {
      return std::to_string(r.Started) + " / " + std::to_string(r.Connected) + " / " +
             std::to_string(r.BelowRate);
    });
    table->Add({n + " at 100 frames/s at once: started / connected / under " +
                    Table::Number(KEPT_RATE, 0) + " frames/s",
                under[0], under[1], "", "", "", "", under[2], ""});
    std::vector<std::string> delivered =
        each([](const Crowd& r) { return r.Delivered.Text(1); });
    table->Add({"  frames/s delivered per run, min / median / max", delivered[0], delivered[1], "",
                "", "", "", delivered[2], ""});
    std::vector<std::string> cpu = each([](const Crowd& r) { return r.CpuPercent.Text(3); });
    table->Add({"  CPU per run (% of a core), min / median / max", cpu[0], cpu[1], "", "", "", "",
                cpu[2], ""});
    std::vector<std::string> resident = each([](const Crowd& r) { return r.ResidentMb.Text(2); });
    table->Add({"  resident memory per run (MB), min / median / max", resident[0], resident[1], "",
                "", "", "", resident[2], ""});
    std::vector<std::string> invalid = each([](const Crowd& r) {
      return std::to_string(r.Invalid) + ", " + Table::Number(r.WindowSeconds, 1);
    });
    table->Add({"  invalid messages, window (s)", invalid[0], invalid[1], "", "", "0",
                Table::Met(true, crowds[StreamRun::PROGRAM].Invalid == 0), invalid[2], ""});
  }
  // A subject that kept the largest count might have kept more.
  const int largest = *std::max_element(this->Counts.begin(), this->Counts.end());
  auto most = [largest](int n) { return std::to_string(n) + (n == largest ? " or more" : ""); };
  const bool known = kept[StreamRun::FLOOR] > 0;
  const double ratio =
      known ? static_cast<double>(kept[StreamRun::PROGRAM]) / kept[StreamRun::FLOOR] : NAN;
  table->Add({"most at 100 frames/s that all kept their rate, of the counts run",
              most(kept[StreamRun::PROGRAM]), most(kept[StreamRun::FLOOR]),
              Table::Number(ratio, 2), "", ">= 0.8 x floor's", Table::Met(known, ratio >= 0.8),
              this->WithBaseline ? most(kept[StreamRun::BASELINE]) : "",
              this->WithBaseline && kept[StreamRun::BASELINE] > 0
                  ? Table::Number(static_cast<double>(kept[StreamRun::PROGRAM]) /
                                      kept[StreamRun::BASELINE],
                                  2)
                  : ""});
}
