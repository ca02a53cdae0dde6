/*
 * Runs the tested program as a child process, with its output caught in files of a temporary
 * directory, and watches it through /proc and the wait calls. Start and StartShortRun assemble an
 * argument list and an environment and hand both to Launch, which forks and executes. ChildPid and
 * Reaped are the state the rest depends on: WaitForEnd, WaitForExit and Kill can each collect the
 * child, and whichever does so sets Reaped, after which the pid is neither signalled nor waited
 * for again. Output, CountLines and WaitForLine read the files afresh at each call, so they work
 * both during the run and after it.
 */
#include "ProgramProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Loopback.h"
#include "MonotonicClock.h"

#ifndef POSESTREAM_BINARY
// execve does not search PATH, so this fallback, which has no slash, names a file in the current
// directory.
#define POSESTREAM_BINARY "posestream"
#endif
#ifndef POSESTREAM_TEST_RUN_BINARY
#define POSESTREAM_TEST_RUN_BINARY "posestream_test_run"
#endif

extern char** environ;

namespace
{
// True when the test runs the Windows build (see the header); read once.
bool OnWindows()
{
  // A local static is initialised once even if several threads arrive together. Changing the
  // variable later in the test has no effect.
  static const bool windows = [] {
    const char* value = std::getenv("POSESTREAM_TEST_ON");
    return value && std::strcmp(value, "windows") == 0;
  }();
  return windows;
}

#ifdef POSESTREAM_WINDOWS_LAUNCHER
const char* const WINDOWS_LAUNCHER = POSESTREAM_WINDOWS_LAUNCHER;
const char* const WINDOWS_BINARY = POSESTREAM_WINDOWS_BINARY;
const char* const WINDOWS_TEST_RUN_BINARY = POSESTREAM_WINDOWS_TEST_RUN_BINARY;
#else
const char* const WINDOWS_LAUNCHER = "";
const char* const WINDOWS_BINARY = "";
const char* const WINDOWS_TEST_RUN_BINARY = "";
#endif


}  // namespace

std::string ProgramLauncher()
{
  return OnWindows() ? WINDOWS_LAUNCHER : "";
}

bool ProgramProcess::CountsDescriptors()
{
  return !OnWindows();
}

bool ProgramProcess::CrLfLines()
{
  return OnWindows();
}

std::string ProgramProcess::ShippedPath()
{
  if (!OnWindows())
  {
    return POSESTREAM_BINARY;
  }
  // Wine shows the root of the Unix file system as drive Z:, so /opt/a.exe becomes Z:\opt\a.exe.
  std::string path = std::string("Z:") + WINDOWS_BINARY;
  for (char& c : path)
  {
    c = c == '/' ? '\\' : c;
  }
  return path;
}

ProgramProcess::ProgramProcess()
    : ChildPid(-1), Reaped(false), ExitStatus(-1), PipeChildEnd{-1, -1}, PipeReaderEnd{-1, -1}
{
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/posestream-test-XXXXXX";
  char* dir = ::mkdtemp(pattern);
  this->Directory = dir ? dir : "/tmp";
}

// The child is killed and reaped first, so that nothing still writes to the files when they go.
// The unlinks come before rmdir because it removes only an empty directory.
ProgramProcess::~ProgramProcess()
{
  if (this->ChildPid > 0 && !this->Reaped)
  {
    this->Kill();
  }
  ::unlink(this->PathOf(OUT).c_str());
  ::unlink(this->PathOf(ERR).c_str());
  ::unlink(this->StopPath().c_str());
  ::rmdir(this->Directory.c_str());
  for (int index = 0; index < 2; ++index)
  {
    if (this->PipeChildEnd[index] >= 0)
    {
      ::close(this->PipeChildEnd[index]);
    }
    if (this->PipeReaderEnd[index] >= 0)
    {
      ::close(this->PipeReaderEnd[index]);
    }
  }
}

std::string ProgramProcess::PathOf(Stream stream) const
{
  return this->Directory + (stream == OUT ? "/stdout" : "/stderr");
}

// True means only that the fork succeeded. What fails later in the child shows up as its exit
// status: 126 when the niceness or the CPU set is refused, 127 when the program cannot be
// executed.
bool ProgramProcess::Launch(const std::string& binary, const std::vector<std::string>& argv,
                            const std::vector<std::string>& environment, bool keepStdout,
                            bool keepStderr, int niceness)
{
  // Everything the child needs is made before the fork: between fork and
  // exec a child of a threaded test may only make system calls.
  std::vector<char*> args;
  // The pointers lead into the strings of argv, which must stay unchanged until execve. The cast
  // is there because execve takes pointers to non-const characters, though it does not write to
  // them.
  for (const std::string& arg : argv)
  {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& entry : environment)
  {
    env.push_back(const_cast<char*>(entry.c_str()));
  }
  env.push_back(nullptr);
  const std::string outPath = keepStdout ? this->PathOf(OUT) : "/dev/null";
  const std::string errPath = keepStderr ? this->PathOf(ERR) : "/dev/null";
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  for (int cpu : this->Cpus)
  {
    CPU_SET(cpu, &cpus);
  }
  // With no CPUs chosen the child keeps the affinity that it inherits from the test.
  const bool pin = !this->Cpus.empty();
  // Whatever the test has buffered would otherwise be written twice.
  std::fflush(nullptr);

  pid_t pid = ::fork();
  if (pid < 0)
  {
    return false;
  }
  if (pid == 0)
  {
    int in = ::open("/dev/null", O_RDONLY);
    // The child itself creates the files, so they may not exist yet when Launch returns; readers
    // then find no lines. O_TRUNC makes a second launch by the same object start with empty files.
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Pipe 0 replaces standard output and pipe 1 standard error, overriding the files set just
    // above. dup2 clears close-on-exec on the copy, so the copy survives execve while the original
    // does not.
    for (int index = 0; index < 2; ++index)
    {
      if (this->PipeChildEnd[index] >= 0)
      {
        ::dup2(this->PipeChildEnd[index], 1 + index);
      }
    }
    // Only the three standard descriptors go on in the child.
    for (int fd = 3; fd < 1024; ++fd)
    {
      ::close(fd);
    }
    if (niceness > 0 && ::setpriority(PRIO_PROCESS, 0, niceness) != 0)
    {
      ::_exit(126);
    }
    if (pin && ::sched_setaffinity(0, sizeof(cpus), &cpus) != 0)
    {
      ::_exit(126);
    }
    ::execve(binary.c_str(), args.data(), env.data());
    ::_exit(127);
  }
  this->ChildPid = pid;
  this->Reaped = false;
  return true;
}

bool ProgramProcess::Start(const std::vector<std::string>& args, const ShippedRun& run)
{
  const std::string binary = OnWindows() ? WINDOWS_BINARY : POSESTREAM_BINARY;
  if (!run.Launcher.empty() && !run.ProgramPath.empty())
  {
    // A launcher takes the program's path for its argv[0].
    return false;
  }
  // ProgramPath changes only what the program sees as argv[0]; the file executed is still binary.
  std::vector<std::string> argv(1, run.ProgramPath.empty() ? binary : run.ProgramPath);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry)
  {
    environment.push_back(*entry);
  }
  // With launcher L, program P and arguments a b, the child's argv becomes L, P, a, b.
  if (!run.Launcher.empty())
  {
    // The launcher runs the program with its arguments.
    argv.insert(argv.begin(), run.Launcher);
    return this->Launch(run.Launcher, argv, environment, run.KeepStdout, run.KeepStderr,
                        run.Niceness);
  }
  return this->Launch(binary, argv, environment, run.KeepStdout, run.KeepStderr, run.Niceness);
}

bool ProgramProcess::StartShortRun(const std::vector<std::string>& args, const ShortRun& run)
{
  const std::string binary =
      run.Binary.empty() ? (OnWindows() ? WINDOWS_TEST_RUN_BINARY : POSESTREAM_TEST_RUN_BINARY)
                         : run.Binary;
  std::vector<std::string> argv(1, binary);
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string runTime = "POSESTREAM_RUN_TIME_MS=";
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry)
  {
    // The compared prefix includes the equals sign, so a longer variable name is not dropped by
    // mistake. An inherited entry has to go because getenv returns the first match and would hide
    // the value appended below.
    if (std::strncmp(*entry, runTime.c_str(), runTime.size()) != 0)
    {
      environment.push_back(*entry);
    }
  }
  environment.push_back(runTime + std::to_string(run.RunTimeMs));
  if (OnWindows())
  {
    // The Windows short run's early end (see EndRun).
    environment.push_back("POSESTREAM_STOP_FILE=" + this->StopPath());
  }
  environment.insert(environment.end(), run.Environment.begin(), run.Environment.end());
  // The pipes must exist before the fork for the child to inherit them. If one fails, the ends
  // already open stay in the members until the destructor closes them.
  if (!this->MakePipe(0, run.StdoutPipe) || !this->MakePipe(1, run.StderrPipe))
  {
    return false;
  }
  bool launched;
  if (!run.ShellRedirections.empty())
  {
    // sh -c 'exec "$0" "$@" REDIRECTIONS' [LAUNCHER] PROGRAM ARGS...
    if (!run.Launcher.empty())
    {
      argv.insert(argv.begin(), run.Launcher);
    }
    // The first word after the script becomes $0, so the program or its launcher goes there. Since
    // exec replaces the shell, ChildPid remains valid for signals and /proc. The redirections are
    // applied by the shell, after Launch has set up files and pipes, and so take precedence.
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + run.ShellRedirections});
    launched =
        this->Launch("/bin/sh", argv, environment, run.KeepStdout, run.KeepStderr, run.Niceness);
  }
  else if (!run.Launcher.empty())
  {
    argv.insert(argv.begin(), run.Launcher);
    launched = this->Launch(run.Launcher, argv, environment, run.KeepStdout, run.KeepStderr,
                            run.Niceness);
  }
  else
  {
    launched =
        this->Launch(binary, argv, environment, run.KeepStdout, run.KeepStderr, run.Niceness);
  }
  // Only the child writes the pipes.
  for (int index = 0; index < 2; ++index)
  {
    // Closed even when the launch failed. A write end kept here would stop a reader from ever
    // seeing end of file after the child exits.
    if (this->PipeChildEnd[index] >= 0)
    {
      ::close(this->PipeChildEnd[index]);
      this->PipeChildEnd[index] = -1;
    }
  }
  return launched;
}

bool ProgramProcess::MakePipe(int index, ShortRun::Pipe pipe)
{
  if (pipe == ShortRun::NO_PIPE)
  {
    return true;
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
  {
    return false;
  }
  this->PipeChildEnd[index] = ends[1];
  // With its only read end closed before the child starts, the child's writes to the pipe raise
  // SIGPIPE or fail with EPIPE.
  if (pipe == ShortRun::CLOSED_PIPE)
  {
    ::close(ends[0]);
    return true;
  }
  this->PipeReaderEnd[index] = ends[0];
  // Filled through a description of its own, so that the child's end keeps
  // blocking writes, as a shell's pipe has.
  const std::string path = "/proc/self/fd/" + std::to_string(ends[1]);
  int filler = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (filler < 0)
  {
    return false;
  }
  // Linux writes up to 4096 bytes to a pipe whole or, when non-blocking, not at all. A pipe of 64
  // KiB thus takes 16 blocks, and the 17th write fails with EAGAIN, which is how a full pipe is
  // recognised.
  const std::string block(4096, 'x');
  // Bounded: a pipe holds at most /proc/sys/fs/pipe-max-size (1 MiB here).
  for (int i = 0; i < 65536 && ::write(filler, block.data(), block.size()) > 0; ++i)
  {}
  bool full = errno == EAGAIN;
  ::close(filler);
  return full;
}

// The file holds pairs such as "syscw: 12", read until the wanted key. The result is -1 when the
// file cannot be read, for instance once the child has been reaped.
long ProgramProcess::WriteCalls()
{
  std::ifstream io("/proc/" + std::to_string(this->ChildPid) + "/io");
  std::string key;
  long value = 0;
  while (io >> key >> value)
  {
    if (key == "syscw:")
    {
      return value;
    }
  }
  return -1;
}

// Adds up the threads that exist at this moment; time used by threads that have ended is not
// included, whereas CpuSeconds counts it.
long long ProgramProcess::CpuNanoseconds()
{
  const std::string tasks = "/proc/" + std::to_string(this->ChildPid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir)
  {
    return -1;
  }
  long long total = 0;
  while (const dirent* entry = ::readdir(dir))
  {
    if (entry->d_name[0] == '.')
    {
      continue;
    }
    // The first field: time on a CPU, in nanoseconds.
    std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
    long long ns = 0;
    // A thread may end between the directory listing and this read; it then adds nothing.
    if (schedstat >> ns)
    {
      total += ns;
    }
  }
  ::closedir(dir);
  return total;
}

// On a timeout the child is left running and unreaped and ending is untouched, so the call can be
// repeated. It also returns false if the child was already collected by another method.
bool ProgramProcess::WaitForEnd(double timeoutSeconds, Ending* ending)
{
  if (this->ChildPid <= 0 || this->Reaped)
  {
    return false;
  }
  const uint64_t deadline =
      MonotonicClock::NowNanoseconds() + static_cast<uint64_t>(timeoutSeconds * 1e9);
  // A process descriptor becomes readable when the process ends, so poll wakes at once instead of
  // at the next look.
  int process = static_cast<int>(::syscall(SYS_pidfd_open, this->ChildPid, 0));
  bool ended = false;
  for (;;)
  {
    siginfo_t info;
    // With WNOHANG, waitid also returns 0 while the child still runs. Only si_pid tells the cases
    // apart, so it has to start as zero.
    std::memset(&info, 0, sizeof(info));
    // WNOWAIT leaves the child uncollected, so that wait4 below can still fetch its status and
    // resource usage.
    ended = ::waitid(P_PID, static_cast<id_t>(this->ChildPid), &info,
                     WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == this->ChildPid;
    const uint64_t now = MonotonicClock::NowNanoseconds();
    if (ended || now >= deadline)
    {
      break;
    }
    // The subtraction is unsigned and cannot wrap, because the loop has already ended if now
    // reached the deadline. The division rounds down: 0.4 ms left gives 0, and the added 1 keeps
    // poll from spinning with a zero timeout.
    const int leftMs =
        static_cast<int>((deadline - now) / MonotonicClock::NANOSECONDS_PER_MILLISECOND);
    if (process >= 0)
    {
      pollfd p = {process, POLLIN, 0};
      ::poll(&p, 1, leftMs + 1);
    }
    else
    {
      // No process descriptors on this kernel: look every millisecond.
      ::usleep(1000);
    }
  }
  // Taken before wait4, so the time spent on reaping is not counted in the run.
  const uint64_t seen = MonotonicClock::NowNanoseconds();
  if (process >= 0)
  {
    ::close(process);
  }
  if (!ended)
  {
    return false;
  }
  int raw = 0;
  rusage usage;
  std::memset(&usage, 0, sizeof(usage));
  ::wait4(this->ChildPid, &raw, 0, &usage);
  this->Reaped = true;
  // An exit code is kept as it is; death by a signal gives 128 plus its number, so SIGKILL (9)
  // reads as 137.
  this->ExitStatus = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  ending->Status = this->ExitStatus;
  ending->AtNanoseconds = seen;
  ending->PeakResidentKb = usage.ru_maxrss;
  return true;
}

std::string ProgramProcess::StopPath() const
{
  return this->Directory + "/stop";
}

// Only asks the run to end and does not wait; follow it with WaitForEnd or WaitForExit. A reaped
// child is refused because the system may have given its pid to another process.
bool ProgramProcess::EndRun()
{
  if (this->ChildPid <= 0 || this->Reaped)
  {
    return false;
  }
  if (OnWindows())
  {
    // Windows has no SIGUSR1 (and Wine takes it for its own use): the
    // Windows short run ends its wait when its stop file appears.
    const int made = ::open(this->StopPath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    return made >= 0 && ::close(made) == 0;
  }
  return ::kill(this->ChildPid, SIGUSR1) == 0;
}

std::string ProgramProcess::Output(Stream stream)
{
  std::ifstream file(this->PathOf(stream).c_str(), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  if (!CrLfLines())
  {
    return text.str();
  }
  // CR LF line ends as LF; an LF without its CR stays visible, so that an
  // exact comparison fails on it.
  const std::string raw = text.str();
  std::string lines;
  lines.reserve(raw.size());
  // For example, a CR LF b LF becomes a LF b [LF without CR] LF. A CR that no LF follows is kept.
  for (size_t i = 0; i < raw.size(); ++i)
  {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
    {
      continue;
    }
    if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r'))
    {
      lines += "[LF without CR]";
    }
    lines += raw[i];
  }
  return lines;
}

// Counts lines, not occurrences: a line holding the text twice counts once. A last line without
// its line end counts too, so a match may be on a line still being written.
int ProgramProcess::CountLines(Stream stream, const std::string& text)
{
  std::ifstream file(this->PathOf(stream).c_str(), std::ios::binary);
  std::string line;
  int count = 0;
  while (std::getline(file, line))
  {
    if (line.find(text) != std::string::npos)
    {
      ++count;
    }
  }
  return count;
}

// Looks before it checks the time, so even a zero timeout examines the file once. Each look reads
// the whole file again.
bool ProgramProcess::WaitForLine(Stream stream, const std::string& text, double timeoutSeconds,
                                 int count)
{
  double deadline = Now() + timeoutSeconds;
  for (;;)
  {
    if (this->CountLines(stream, text) >= count)
    {
      return true;
    }
    if (Now() > deadline)
    {
      return false;
    }
    ::usleep(20000);
  }
}

// Once the child is reaped, further calls return the stored status at once. On false, status is
// not written.
bool ProgramProcess::WaitForExit(double timeoutSeconds, int* status)
{
  if (this->ChildPid <= 0)
  {
    return false;
  }
  double deadline = Now() + timeoutSeconds;
  while (!this->Reaped)
  {
    int raw = 0;
    pid_t r = ::waitpid(this->ChildPid, &raw, WNOHANG);
    if (r == this->ChildPid)
    {
      this->Reaped = true;
      this->ExitStatus = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (Now() > deadline)
    {
      return false;
    }
    ::usleep(5000);
  }
  if (status)
  {
    *status = this->ExitStatus;
  }
  return true;
}

void ProgramProcess::Kill()
{
  if (this->ChildPid > 0 && !this->Reaped)
  {
    ::kill(this->ChildPid, SIGKILL);
    // This wait has no timeout: SIGKILL cannot be caught or ignored. Without it the child would
    // remain a zombie.
    int raw = 0;
    ::waitpid(this->ChildPid, &raw, 0);
    this->Reaped = true;
    this->ExitStatus = 128 + SIGKILL;
  }
}

// Finding the child ended also reaps it, after which WaitForEnd returns false. Do not poll with
// this when the Ending is needed.
bool ProgramProcess::Running()
{
  if (this->ChildPid <= 0 || this->Reaped)
  {
    return false;
  }
  int status = 0;
  return !this->WaitForExit(0.0, &status);
}

int ProgramProcess::OpenDescriptors()
{
  return OpenDescriptorsOf(this->ChildPid);
}

int ProgramProcess::OpenDescriptorsOf(pid_t pid)
{
  std::string path = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(path.c_str());
  if (!dir)
  {
    return -1;
  }
  int count = 0;
  // Skips the entries . and .. and counts the rest, each named by a descriptor's number.
  while (const dirent* entry = ::readdir(dir))
  {
    count += entry->d_name[0] != '.' ? 1 : 0;
  }
  ::closedir(dir);
  // In this process the directory's own descriptor is among them.
  return pid == ::getpid() ? count - 1 : count;
}

namespace
{
// A field of /proc/PID/status in kB ("VmRSS:"), or -1.
long StatusKilobytes(pid_t pid, const std::string& field)
{
  std::ifstream file(("/proc/" + std::to_string(pid) + "/status").c_str());
  std::string line;
  while (std::getline(file, line))
  {
    if (line.compare(0, field.size(), field) == 0)
    {
      // On "VmRSS:   1234 kB" strtol skips the blanks and stops before the unit, giving 1234. A
      // zombie has no such lines, so the result is then -1.
      return std::strtol(line.c_str() + field.size(), nullptr, 10);
    }
  }
  return -1;
}
}  // namespace

long ProgramProcess::ResidentKilobytes()
{
  return StatusKilobytes(this->ChildPid, "VmRSS:");
}

long ProgramProcess::PeakResidentKilobytes()
{
  return StatusKilobytes(this->ChildPid, "VmHWM:");
}

double ProgramProcess::CpuSeconds()
{
  std::ifstream file(("/proc/" + std::to_string(this->ChildPid) + "/stat").c_str());
  std::string stat;
  std::getline(file, stat);
  // Fields after the command name (which may hold blanks) start past ')'.
  size_t close = stat.rfind(')');
  if (close == std::string::npos)
  {
    return -1.0;
  }
  // Skips the parenthesis and the blank after it. In "42 (a b) S 1" the first field read is S,
  // which is field 3, hence the loop's starting number.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
  {
    if (i == 14)
      utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15)
      stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  // Fields 14 and 15 are user and system time in clock ticks; at 100 ticks a second, 200 and 50
  // give 2.5 seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double ProgramProcess::Now()
{
  // Deadlines here, in Loopback and in OutputScanner are sums on this clock, so compare them only
  // with further values of Now.
  return static_cast<double>(MonotonicClock::NowNanoseconds()) /
         static_cast<double>(MonotonicClock::NANOSECONDS_PER_SECOND);
}
