/*
 * Starts a number of program processes at once, connects one socket to each and reads all of them
 * from a single epoll loop on the calling thread. A warm-up pass is read first, then a baseline of
 * each stream's valid messages and CPU time is taken, and the same loop reads on through the
 * window. The differences become one value per program in the spreads and counters that AddRows
 * prints, so Run has to come first. Run adds to those counters without resetting them.
 */
#include "ScalePart.h"

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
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
  // Stays -1 when the connection fails; such a stream is never polled and counts as below the
  // rate.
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
    // Rounded up by one: with 0.4 ms left the division gives 0, and a timeout of 0 would make this
    // loop spin. The wait can therefore pass the deadline slightly, which is why Run measures the
    // window's real length.
    int leftMs = static_cast<int>((deadline - now) / MonotonicClock::NANOSECONDS_PER_MILLISECOND) + 1;
    int n = ::epoll_wait(poller, events, 64, leftMs);
    for (int i = 0; i < n; ++i)
    {
      // The event carries the stream's index, so the vector must keep its order once the sockets
      // are registered.
      Stream& stream = (*streams)[events[i].data.u32];
      // One read per event is enough: epoll is level-triggered here, so bytes left over are
      // reported again on the next wait, and a busy stream cannot hold up the others.
      ssize_t got = ::recv(stream.Socket, bytes, sizeof(bytes), MSG_DONTWAIT);
      // On end of stream the socket leaves the poller, since it would stay readable and wake every
      // wait at once. Run still closes the descriptor.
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
  std::fprintf(stderr, "posestream_e2e_bench: %d programs at 100 frames/s at once\n",
               this->Programs);
  // A descriptor for each connection, beside the benchmark's own.
  rlimit files;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max)
  {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  const double warmup = context->Durations.Scale.Warmup;
  const double window = context->Durations.Scale.Window;
  // Every start and connection is done well within the run time; the
  // programs are ended after the window.
  const int runMs = static_cast<int>((warmup + window) * 1000) + 60000 + this->Programs * 50;

  std::vector<Stream> streams(static_cast<size_t>(this->Programs));
  std::vector<int> ports;
  // All programs are started before any connection is tried. A port is stored even when a start
  // fails, which keeps ports[i] matched to streams[i].
  for (Stream& stream : streams)
  {
    const int port = Loopback::FreePort();
    stream.Program.reset(new ProgramProcess());
    stream.Program->SetCpus(context->Cores.All());
    ProgramProcess::ShortRun run;
    run.RunTimeMs = runMs;
    run.KeepStdout = run.KeepStderr = false;
    run.Binary = context->ProgramBinary;
    if (stream.Program->StartShortRun({"100", "s", std::to_string(port)}, run))
    {
      ++this->Started;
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
      ++this->Connected;
    }
  }

  // Messages read during the warm-up raise Valid() but fall out of the result through the baseline
  // taken next.
  ReadUntil(poller, &streams,
            MonotonicClock::NowNanoseconds() + static_cast<uint64_t>(warmup * 1e9));
  const uint64_t start = MonotonicClock::NowNanoseconds();
  for (Stream& stream : streams)
  {
    stream.WindowStartValid = stream.Reader.Valid();
    stream.WindowStartCpuNs = stream.Program->CpuNanoseconds();
  }
  // The deadline counts from `start`, so the time spent taking the baselines belongs to the
  // window.
  ReadUntil(poller, &streams, start + static_cast<uint64_t>(window * 1e9));
  const uint64_t end = MonotonicClock::NowNanoseconds();
  this->WindowSeconds = static_cast<double>(end - start) / 1e9;
  for (Stream& stream : streams)
  {
    const double delivered =
        static_cast<double>(stream.Reader.Valid() - stream.WindowStartValid) / this->WindowSeconds;
    const long long cpuNs = stream.Program->CpuNanoseconds();
    this->Delivered.Add(stream.Socket >= 0 ? delivered : 0.0);
    // The whole `||` expression is the condition of `?:`. Over exactly 10 s, 950 valid messages
    // give 95.0 and keep the rate, while 949 give 94.9 and do not.
    this->BelowRate += stream.Socket < 0 || delivered < KEPT_RATE ? 1 : 0;
    // A negative CPU time means unknown, and the program then adds no value. Otherwise 0.05 s of
    // CPU in a 10 s window gives 0.5 %.
    if (cpuNs >= 0 && stream.WindowStartCpuNs >= 0)
    {
      this->CpuPercent.Add(100.0 * static_cast<double>(cpuNs - stream.WindowStartCpuNs) / 1e9 /
                           this->WindowSeconds);
    }
    long kb = stream.Program->ResidentKilobytes();
    this->ResidentMb.Add(kb > 0 ? kb / 1024.0 : NAN);
    // Counted since the connection was made, warm-up included, unlike the delivered rate.
    this->Invalid += stream.Reader.Invalid();
  }
  // Nothing is killed until every program's figures are read, so the last one is still measured
  // under the full load.
  for (Stream& stream : streams)
  {
    stream.Program->Kill();
    if (stream.Socket >= 0)
    {
      ::close(stream.Socket);
    }
  }
  ::close(poller);
  if (this->Connected < this->Programs)
  {
    context->FailedRuns += this->Programs - this->Connected;
  }
}

void ScalePart::AddRows(const BenchContext&, Table* table) const
{
  const std::string n = std::to_string(this->Programs);
  table->Add({n + " programs at 100 frames/s at once: started / connected / under " +
                  Table::Number(KEPT_RATE, 0) + " frames/s",
              std::to_string(this->Started) + " / " + std::to_string(this->Connected) + " / " +
                  std::to_string(this->BelowRate),
              "", "", "", "", "0 under", Table::Met(this->Connected > 0, this->BelowRate == 0)});
  // These spreads hold one value per program, not one per round.
  table->Add({"  frames/s delivered per program, min / median / max", this->Delivered.Text(1), "",
              "", "", "", "", ""});
  table->Add({"  CPU per program (% of a core), min / median / max", this->CpuPercent.Text(3), "",
              "", "", "", "", ""});
  table->Add({"  resident memory per program (MB), min / median / max", this->ResidentMb.Text(2),
              "", "", "", "", "", ""});
  table->Add({"  invalid messages, window (s)",
              std::to_string(this->Invalid) + ", " + Table::Number(this->WindowSeconds, 1), "", "",
              "", "", "0", Table::Met(true, this->Invalid == 0)});
}
