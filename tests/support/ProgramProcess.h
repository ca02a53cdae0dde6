// ProgramProcess: runs the built posestream program (the shipped executable,
// or the tests' short-run build of it) as a child process for an end-to-end
// test, with its standard output and standard error going to files of their
// own (so that the program never blocks on a full pipe), and lets the test
// wait for lines, read its descriptors and memory, end the run and reap it.
// POSESTREAM_TEST_ON=windows in the environment runs the Windows build's
// programs instead (the windows suite): through a launcher, by default the
// Wine of the build's own prefix; their lines end with CR LF, which Output
// gives as LF (an LF without its CR stays marked). Through a launcher argv[0]
// cannot be chosen, and EndRun makes the short run's stop file in place of
// SIGUSR1.
// Threads: the test's thread only (one object per thread).
#ifndef POSESTREAM_TESTS_SUPPORT_PROGRAMPROCESS_H_
#define POSESTREAM_TESTS_SUPPORT_PROGRAMPROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// The launcher that the runs below take by default: the Windows suite's
// Wine launcher, or "" (the program runs by itself).
std::string ProgramLauncher();

class ProgramProcess
{
public:
  ProgramProcess();
  // Kills the program if it still runs, and removes its output files.
  ~ProgramProcess();

  // Starts the shipped program, with its fixed run time, with these
  // arguments. Either output may be discarded (standard error grows fast in
  // client mode); a niceness above 0 lowers the child's priority. Returns
  // false on failure.
  struct ShippedRun
  {
    bool KeepStdout = true;
    bool KeepStderr = true;
    int Niceness = 0;
    // The program's argv[0]; empty for the program's path.
    std::string ProgramPath;
    // The program that runs the program (its path and arguments follow);
    // empty for none.
    std::string Launcher = ProgramLauncher();
  };
  bool Start(const std::vector<std::string>& args, const ShippedRun& run);
  bool Start(const std::vector<std::string>& args) { return this->Start(args, ShippedRun()); }

  // Starts the tests' build of the program (posestream_test_run: the same
  // libraries, entry point and run sequence) with a run time of runTimeMs.
  // Either output may be discarded; a niceness above 0 lowers the child's
  // priority (for a run at interval 0 beside other tests).
  struct ShortRun
  {
    int RunTimeMs;
    bool KeepStdout = true;
    bool KeepStderr = true;
    int Niceness = 0;
    // Redirections for a shell to apply before it execs the program, as a
    // user's shell would ("2>&-" closes standard error); empty for none.
    std::string ShellRedirections;
    // A standard stream that is a pipe rather than a file: FULL_PIPE is
    // filled to the brim before the program starts and never read, so that
    // the program's first write to it waits; CLOSED_PIPE has lost its reader
    // before the program starts, so that every write to it fails (EPIPE).
    enum Pipe { NO_PIPE, FULL_PIPE, CLOSED_PIPE };
    Pipe StdoutPipe = NO_PIPE;
    Pipe StderrPipe = NO_PIPE;
    // Another build of the program's entry point that takes its run time
    // the same way (the benchmark's), instead of posestream_test_run.
    std::string Binary;
    // Entries added to the program's environment ("NAME=value").
    std::vector<std::string> Environment;
    // As for the shipped run.
    std::string Launcher = ProgramLauncher();
  };
  // The shipped program's path as the program itself prints it (its
  // argv[0]): a Windows program under Wine sees its drive Z: path.
  static std::string ShippedPath();
  // True when the program ends its console lines with CR LF (the Windows
  // build); Output gives them with LF.
  static bool CrLfLines();
  bool StartShortRun(const std::vector<std::string>& args, const ShortRun& run);
  // Ends a short run's wait now (SIGUSR1): the program stops its workers and
  // exits as at the end of its run time. Send it only once the program has
  // written a line (its signal block is then in place).
  bool EndRun();

  pid_t Pid() const { return this->ChildPid; }

  // Waits until the output (OUT: standard output, ERR: standard error) holds
  // `count` lines that contain `text`, or until the deadline; true if so.
  enum Stream { OUT, ERR };
  bool WaitForLine(Stream stream, const std::string& text, double timeoutSeconds, int count = 1);
  // The number of lines that contain `text` so far.
  int CountLines(Stream stream, const std::string& text);
  // The whole output so far.
  std::string Output(Stream stream);
  // The file that the output goes to (for reading it incrementally).
  std::string OutputPath(Stream stream) const { return this->PathOf(stream); }

  // Waits for the program to end; true when it ended before the deadline,
  // with its exit status (or 128 + signal) in status.
  bool WaitForExit(double timeoutSeconds, int* status);
  // SIGKILL, then reap.
  void Kill();
  bool Running();

  // Open descriptors and resident memory (kB) of the running program.
  int OpenDescriptors();
  // False when OpenDescriptors counts no handles of the program's own: under
  // Wine it counts Wine's host descriptors, which it opens and caches as it
  // goes.
  static bool CountsDescriptors();
  // Open descriptors of any process (this one too); -1 when unknown.
  static int OpenDescriptorsOf(pid_t pid);
  long ResidentKilobytes();
  // The most resident memory (kB) of the running program since its exec
  // (VmHWM): unlike the exit's ru_maxrss, it leaves out the pages that the
  // child shared with its parent between the fork and the exec.
  long PeakResidentKilobytes();
  // Resident memory may grow this much from a run's first seconds to its
  // last and still count as flat. ThreadSanitizer's own record of the
  // threads' events grows for a while after the start (about 1 MB here, then
  // flat); the program's does not.
#if defined(__SANITIZE_THREAD__)
  static constexpr long FLAT_RSS_MARGIN_KB = 8192;
#else
  static constexpr long FLAT_RSS_MARGIN_KB = 2048;
#endif
  // CPU time (user + system) used so far, in seconds.
  double CpuSeconds();
  // Write calls made so far (console lines and sends alike), or -1 when the
  // system does not tell.
  long WriteCalls();

  // The CPUs that programs started from now on may run on; empty for this
  // process's own set.
  void SetCpus(const std::vector<int>& cpus)
  {
    this->Cpus = cpus;
  }
  // CPU time of the running program's threads so far, from the scheduler's
  // per-thread account in nanoseconds (not clock ticks); -1 when unknown.
  long long CpuNanoseconds();
  // Waits for the program to end like WaitForExit, and tells when the end
  // was seen (MonotonicClock nanoseconds, within about a millisecond where
  // the kernel has process descriptors) and the program's peak resident
  // memory.
  struct Ending
  {
    int Status = -1;
    uint64_t AtNanoseconds = 0;
    long PeakResidentKb = -1;
  };
  bool WaitForEnd(double timeoutSeconds, Ending* ending);

  // Seconds on MonotonicClock: the one clock of every test deadline. Any
  // thread may call it.
  static double Now();

private:
  ProgramProcess(const ProgramProcess&);
  ProgramProcess& operator=(const ProgramProcess&);

  std::string PathOf(Stream stream) const;
  // The file whose making ends the Windows short run's wait.
  std::string StopPath() const;
  // Forks and executes binary with argv and envp; in the child standard
  // input comes from /dev/null, the outputs go to their files (or to
  // /dev/null), and every other descriptor is closed.
  bool Launch(const std::string& binary, const std::vector<std::string>& argv,
              const std::vector<std::string>& environment, bool keepStdout, bool keepStderr,
              int niceness);

  // Makes the pipe of a standard stream (0: output, 1: error) as `pipe`
  // asks; false on failure.
  bool MakePipe(int index, ShortRun::Pipe pipe);

  pid_t ChildPid;
  std::vector<int> Cpus;
  bool Reaped;
  int ExitStatus;
  std::string Directory;
  // The ends of the standard streams' pipes (-1: none): the child's end,
  // made its descriptor 1 or 2 and closed in the test after the fork, and
  // the reader's end, which the test keeps open, unread, until it goes.
  int PipeChildEnd[2];
  int PipeReaderEnd[2];
};

#endif  // POSESTREAM_TESTS_SUPPORT_PROGRAMPROCESS_H_
