// posestream_e2e_bench: runs the program against a reading peer on 127.0.0.1
// and prints one table of what it delivers and what it costs, beside the
// same figures of two reference loops of the same per-frame work: the
// PrintMatrix floor (the pose printed through igtl::PrintMatrix, as the
// program must print it: the program answers for its ratio to this one) and
// the one-piece loop (each line in one piece: the floor of the bytes). It
// asserts nothing: the table is the result.
//
// How it measures: the program (its benchmark build) and the loops run as
// children through ProgramProcess, pinned to two CPUs, with the peer on a
// third (see CoreSet). Every figure comes from rounds in which the program
// and the references run one after the other; each ratio is taken within a
// round and told as min / median / max over the rounds, so that a change of
// the machine's mode between rounds moves both sides of a ratio alike. CPU
// time is the scheduler's per-thread account in nanoseconds. The idle-state
// entries per second on the CPUs used tell which mode the machine was in.
//
// Usage: posestream_e2e_bench [--quick] [--only PART] [--programs N]
// PART is one of interval0, period, cpu, alloc, exit, or scale: N programs
// at 100 frames/s at once (200 unless --programs says), which only runs
// when asked for.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "AllocationPart.h"
#include "BenchContext.h"
#include "CpuPart.h"
#include "ExitPart.h"
#include "IntervalZeroPart.h"
#include "PeriodPart.h"
#include "RateRounds.h"
#include "ScalePart.h"
#include "Table.h"

namespace
{
// The figures of every run of the parts that ran.
void AddRunWideRows(const BenchContext& context, Table* table)
{
  const uint64_t* invalid = context.Invalid;
  table->Add({"invalid messages received, all runs", std::to_string(invalid[0] + invalid[3]),
              std::to_string(invalid[1]), std::to_string(invalid[2]), "", "", "0",
              Table::Met(true, invalid[0] + invalid[3] == 0)});
  const long* peak = context.PeakResidentKb;
  auto mb = [](long kb) { return kb > 0 ? Table::Number(kb / 1024.0, 2) : std::string("n/a"); };
  table->Add({"peak resident memory, all runs (MB)", mb(peak[0]), mb(peak[1]), mb(peak[2]),
              peak[0] > 0 && peak[1] > 0 ? Table::Number(static_cast<double>(peak[0]) / peak[1], 2)
                                         : "",
              "", "<= 8", Table::Met(peak[0] > 0, peak[0] <= 8 * 1024)});
  table->Add({"  the same, shipped executable at 30 frames/s (MB)", mb(peak[3]), "", "", "", "",
              "<= 8", Table::Met(peak[3] > 0, peak[3] <= 8 * 1024)});
}

int RunBenchmark(bool quick, const std::string& only, int programs)
{
  BenchContext context;
  context.Durations = quick ? BenchDurations::Quick() : BenchDurations::Full();
  context.ProgramBinary = POSESTREAM_BENCH_PROGRAM;
  context.LoopBinary = POSESTREAM_BARE_LOOP;
  context.ShippedBinary = POSESTREAM_PROGRAM;
  // Before any thread starts: the peer's threads inherit the CPU.
  context.Cores.PinToPeer();

  RateRounds rates;
  std::vector<std::unique_ptr<BenchPart>> parts;
  parts.emplace_back(new IntervalZeroPart());
  parts.emplace_back(new PeriodPart(&rates));
  parts.emplace_back(new CpuPart(&rates));
  parts.emplace_back(new AllocationPart());
  parts.emplace_back(new ExitPart());
  parts.emplace_back(new ScalePart(programs));

  Table table;
  for (const std::unique_ptr<BenchPart>& part : parts)
  {
    if (only.empty() ? part->ByDefault() : only == part->Name())
    {
      part->Run(&context);
      part->AddRows(context, &table);
    }
  }
  if (only != "scale")
  {
    AddRunWideRows(context, &table);
  }

  char date[32];
  std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof(date), "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  if (only == "scale")
  {
    std::printf("posestream end-to-end benchmark, %s%s: the programs on every CPU allowed (%zu)\n",
                date, quick ? ", quick run" : "", context.Cores.All().size());
  }
  else
  {
    std::printf("posestream end-to-end benchmark, %s%s: CPUs %s; %d round(s) at interval 0, %d "
                "at each steady rate\n",
                date, quick ? ", quick run" : "", context.Cores.Describe().c_str(),
                context.Durations.IntervalZero.Rounds, context.Durations.Rates.Rounds);
  }
  table.Print();
  if (context.FailedRuns > 0)
  {
    std::printf("%d run(s) failed: their child did not start, connect, end or exit with 0\n",
                context.FailedRuns);
  }
  std::fflush(stdout);
  return context.FailedRuns > 0 ? 1 : 0;
}
}  // namespace

int main(int argc, char** argv)
{
  bool quick = false;
  std::string only;
  int programs = 200;
  for (int i = 1; i < argc; ++i)
  {
    if (std::strcmp(argv[i], "--quick") == 0)
    {
      quick = true;
    }
    else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
    {
      only = argv[++i];
    }
    else if (std::strcmp(argv[i], "--programs") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0)
    {
      programs = std::atoi(argv[++i]);
    }
    else
    {
      std::fprintf(stderr,
                   "usage: %s [--quick] [--only interval0|period|cpu|alloc|exit|scale] "
                   "[--programs N]\n",
                   argv[0]);
      return 2;
    }
  }
  return RunBenchmark(quick, only, programs);
}
