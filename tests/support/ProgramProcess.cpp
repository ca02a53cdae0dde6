#include "ProgramProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "Loopback.h"

#ifndef POSESTREAM_BINARY
#define POSESTREAM_BINARY "posestream"
#endif

ProgramProcess::ProgramProcess() : ChildPid(-1), Reaped(false), ExitStatus(-1)
{
  char pattern[] = "/tmp/posestream-test-XXXXXX";
  char* dir = ::mkdtemp(pattern);
  this->Directory = dir ? dir : "/tmp";
}

ProgramProcess::~ProgramProcess()
{
  if (this->ChildPid > 0 && !this->Reaped)
  {
    this->Kill();
  }
  ::unlink(this->PathOf(OUT).c_str());
  ::unlink(this->PathOf(ERR).c_str());
  ::rmdir(this->Directory.c_str());
}

std::string ProgramProcess::PathOf(Stream stream) const
{
  return this->Directory + (stream == OUT ? "/stdout" : "/stderr");
}

void ProgramProcess::RedirectChild(bool keepStdout, bool keepStderr) const
{
  int in = ::open("/dev/null", O_RDONLY);
  int out = keepStdout ? ::open(this->PathOf(OUT).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                       : ::open("/dev/null", O_WRONLY);
  int err = keepStderr ? ::open(this->PathOf(ERR).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                       : ::open("/dev/null", O_WRONLY);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  // Only the three standard descriptors go on in the child.
  for (int fd = 3; fd < 1024; ++fd)
  {
    ::close(fd);
  }
}

bool ProgramProcess::Start(const std::vector<std::string>& args, bool keepStderr,
                           const std::string& programPath)
{
  std::string binary = POSESTREAM_BINARY;
  std::vector<std::string> argvStrings;
  argvStrings.push_back(programPath.empty() ? binary : programPath);
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());

  pid_t pid = ::fork();
  if (pid < 0)
  {
    return false;
  }
  if (pid == 0)
  {
    this->RedirectChild(true, keepStderr);
    std::vector<char*> argv;
    for (size_t i = 0; i < argvStrings.size(); ++i)
    {
      argv.push_back(const_cast<char*>(argvStrings[i].c_str()));
    }
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  this->ChildPid = pid;
  this->Reaped = false;
  return true;
}

bool ProgramProcess::StartFunction(int (*body)(void*), void* arg, bool keepStdout, bool keepStderr)
{
  // Whatever the test has buffered would otherwise be written twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0)
  {
    return false;
  }
  if (pid == 0)
  {
    this->RedirectChild(keepStdout, keepStderr);
    int status = body(arg);
    std::fflush(nullptr);
    ::_exit(status & 0xff);
  }
  this->ChildPid = pid;
  this->Reaped = false;
  return true;
}

std::string ProgramProcess::Output(Stream stream)
{
  std::ifstream file(this->PathOf(stream).c_str(), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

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
    int raw = 0;
    ::waitpid(this->ChildPid, &raw, 0);
    this->Reaped = true;
    this->ExitStatus = 128 + SIGKILL;
  }
}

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
  std::string dir = "/proc/" + std::to_string(this->ChildPid) + "/fd";
  std::string command = "ls " + dir + " 2>/dev/null | wc -l";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
  {
    return -1;
  }
  int count = -1;
  if (std::fscanf(pipe, "%d", &count) != 1)
  {
    count = -1;
  }
  ::pclose(pipe);
  return count;
}

long ProgramProcess::ResidentKilobytes()
{
  std::ifstream file(("/proc/" + std::to_string(this->ChildPid) + "/status").c_str());
  std::string line;
  while (std::getline(file, line))
  {
    if (line.compare(0, 6, "VmRSS:") == 0)
    {
      return std::strtol(line.c_str() + 6, nullptr, 10);
    }
  }
  return -1;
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
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int ProgramProcess::FreePort()
{
  // A port below the system's ephemeral range: there no connect can take it
  // before the caller binds it (the client-mode tests' immediate retries
  // run through thousands of local ports a second), nor a bind to port 0.
  // It is picked at random, and it is free when a bind to it succeeds.
  int ephemeralLow = 0;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  range >> ephemeralLow;
  const int span = 10000;
  thread_local std::minstd_rand pick(
      static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(Now() * 1e6) ^
      static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id())));
  for (int attempt = 0; ephemeralLow > span + 1024 && attempt < 100; ++attempt)
  {
    int port = ephemeralLow - 1 - static_cast<int>(pick() % span);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback::Address(port);
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    if (bound)
    {
      return port;
    }
  }
  // No room below the range: whatever port the system gives.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback::Address(0);
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
  {
    port = Loopback::LocalPort(fd);
  }
  ::close(fd);
  return port;
}

double ProgramProcess::Now()
{
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
