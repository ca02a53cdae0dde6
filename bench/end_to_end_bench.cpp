// posestream_e2e_bench: runs the program against a reading peer on 127.0.0.1
// and prints one table of what it delivers and what it costs, beside the
// same figures of the floor: a loop that does the program's work and no
// more (bench/BareLoop: the program's own pose arithmetic, its console
// lines, its wire bytes, two threads with the simplest hand-off). Every run
// checks that the floor's standard output, standard error and wire bytes
// are the program's (ByteIdentity); if not, every row that compares the two
// fails. Otherwise it asserts nothing: the table is the result.
//
// How it measures: the program (its benchmark build) and the floor run as
// children through ProgramProcess, pinned to two CPUs, with the peer on a
// third (see CoreSet). Every figure comes from rounds in which the program
// and the floor run one after the other; each ratio is taken within a round
// and told as min / median / max over the rounds, and also as the median
// over the rounds of each mode the machine was in (told by the floor's own
// figure in the round, see ModeSplit). CPU time is the scheduler's
// per-thread account in nanoseconds. With --baseline, another benchmark
// build of the program runs in the same rounds, for a before/after
// comparison of two builds.
//
// Usage: posestream_e2e_bench [--quick] [--only PART] [--programs N[,N...]]
//                             [--baseline PATH]
// PART is one of interval0, period, cpu, alloc, exit, or scale: N programs
// at 100 frames/s at once, then N floors (200 unless --programs says; a
// list runs each count), which only runs when asked for. PATH (or the
// environment's POSESTREAM_BENCH_BASELINE) is another build's
// posestream_bench_program.
#include <unistd.h>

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
  const bool baseline = context.HasBaseline();
  table->Add({"invalid messages received, all runs", std::to_string(invalid[0] + invalid[3]),
              std::to_string(invalid[1]), "", "", "0",
              Table::Met(true, invalid[0] + invalid[1] + invalid[2] + invalid[3] == 0),
              baseline ? std::to_string(invalid[2]) : "", ""});
  const long* peak = context.PeakResidentKb;
  auto mb = [](long kb) { return kb > 0 ? Table::Number(kb / 1024.0, 2) : std::string("n/a"); };
  table->Add({"peak resident memory, all runs (MB)", mb(peak[0]), mb(peak[1]),
              peak[0] > 0 && peak[1] > 0 ? Table::Number(static_cast<double>(peak[0]) / peak[1], 2)
                                         : "",
              "", "<= 8", Table::Met(peak[0] > 0, peak[0] <= 8 * 1024),
              baseline ? mb(peak[2]) : "", ""});
  table->Add(Table::Own("  the same, shipped executable at 30 frames/s (MB)", mb(peak[3]), "<= 8",
                        Table::Met(peak[3] > 0, peak[3] <= 8 * 1024)));
}

// The check that the floor did the program's work, and the rounds with the
// machine's mode in each.
void PrintNotes(const BenchContext& context,
                const std::vector<std::unique_ptr<BenchPart>>& parts, const std::string& only)
{
  if (!context.IdentityNotes.empty())
  {
    std::printf("\nThe floor against the program, byte for byte:\n\n");
    for (const std::string& note : context.IdentityNotes)
    {
      std::printf("- %s\n", note.c_str());
    }
  }
  for (const std::unique_ptr<BenchPart>& part : parts)
  {
    if (only.empty() ? part->ByDefault() : only == part->Name())
    {
      std::printf("%s", part->RoundList().c_str());
    }
  }
}

int RunBenchmark(bool quick, const std::string& only, const std::vector<int>& programs,
                 const std::string& baseline)
{
  BenchContext context;
  context.Durations = quick ? BenchDurations::Quick() : BenchDurations::Full();
  context.ProgramBinary = POSESTREAM_BENCH_PROGRAM;
  context.FloorBinary = POSESTREAM_FLOOR;
  context.ShippedBinary = POSESTREAM_PROGRAM;
  context.BaselineBinary = baseline;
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

  Table table(context.HasBaseline());
  for (const std::unique_ptr<BenchPart>& part : parts)
  {
    if (only.empty() ? part->ByDefault() : only == part->Name())
    {
      part->Run(&context);
      part->AddRows(context, &table);
    }
  }
  // Every run that compares the program with the floor checks the floor.
  if (context.IdentityNotes.empty() && only != "alloc" && only != "exit")
  {
    IntervalZeroPart::CheckFloor(&context);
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
  if (context.HasBaseline())
  {
    std::printf("baseline: %s\n", context.BaselineBinary.c_str());
  }
  if (!context.FloorIdentical)
  {
    table.FailComparisons("the floor's bytes are not the program's");
  }
  table.Print();
  PrintNotes(context, parts, only);
  if (!context.FloorIdentical)
  {
    std::printf("the floor's output or wire bytes differ from the program's (see above)\n");
  }
  if (context.FailedRuns > 0)
  {
    std::printf("%d run(s) failed: their child did not start, connect, end or exit with 0\n",
                context.FailedRuns);
  }
  std::fflush(stdout);
  return context.FailedRuns > 0 || !context.FloorIdentical ? 1 : 0;
}

// "100,200,300": the counts, each above 0; empty when the text is not such
// a list.
std::vector<int> Counts(const char* text)
{
  std::vector<int> counts;
  const char* at = text;
  while (*at)
  {
    char* end = nullptr;
    long n = std::strtol(at, &end, 10);
    if (end == at || n <= 0 || n > 100000 || (*end != ',' && *end != '\0'))
    {
      return {};
    }
    counts.push_back(static_cast<int>(n));
    at = *end == ',' ? end + 1 : end;
  }
  return counts;
}
}  // namespace

int main(int argc, char** argv)
{
  bool quick = false;
  std::string only;
  std::vector<int> programs = {200};
  const char* fromEnvironment = std::getenv("POSESTREAM_BENCH_BASELINE");
  std::string baseline = fromEnvironment ? fromEnvironment : "";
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
    else if (std::strcmp(argv[i], "--programs") == 0 && i + 1 < argc &&
             !Counts(argv[i + 1]).empty())
    {
      programs = Counts(argv[++i]);
    }
    else if (std::strcmp(argv[i], "--baseline") == 0 && i + 1 < argc)
    {
      baseline = argv[++i];
    }
    else
    {
      std::fprintf(stderr,
                   "usage: %s [--quick] [--only interval0|period|cpu|alloc|exit|scale] "
                   "[--programs N[,N...]] [--baseline PATH]\n",
                   argv[0]);
      return 2;
    }
  }
  if (!baseline.empty() && ::access(baseline.c_str(), X_OK) != 0)
  {
    std::fprintf(stderr, "%s: the baseline %s is not an executable\n", argv[0], baseline.c_str());
    return 2;
  }
  return RunBenchmark(quick, only, programs, baseline);
}
