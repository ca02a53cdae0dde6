// Tests of CommandLine: every form of `<fps> s [port]` and
// `<fps> c <hostname> [port]` and every bad one, and the usage text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "CommandLine.h"

namespace
{

struct ParseCase
{
  std::vector<const char*> Args;  // after the program path
  bool Valid;
  bool ServerMode;
  const char* Hostname;
  int Port;
  float FrameRate;
};

std::string Describe(const std::vector<const char*>& args)
{
  std::string text = "posestream";
  for (const char* arg : args)
  {
    text += std::string(" '") + arg + "'";
  }
  return text;
}

TEST(CommandLineTest, ParsesEveryFormAndRejectsEveryBadOne)
{
  const float inf = std::numeric_limits<float>::infinity();
  const ParseCase cases[] = {
      // Too few arguments.
      {{}, false, false, "", 0, 0},
      {{"30"}, false, false, "", 0, 0},
      // The type is exactly "s" or "c".
      {{"30", "x"}, false, false, "", 0, 0},
      {{"30", "S"}, false, false, "", 0, 0},
      {{"30", "C", "host"}, false, false, "", 0, 0},
      {{"30", "server"}, false, false, "", 0, 0},
      {{"30", "client", "host"}, false, false, "", 0, 0},
      {{"30", ""}, false, false, "", 0, 0},
      {{"30", "s "}, false, false, "", 0, 0},
      // Server mode: 3 or 4 arguments.
      {{"30", "s"}, true, true, "", 18944, 30.0f},
      {{"30", "s", "12345"}, true, true, "", 12345, 30.0f},
      {{"30", "s", "12345", "extra"}, false, false, "", 0, 0},
      {{"30", "s", "localhost", "12345"}, false, false, "", 0, 0},
      // Client mode: 4 or 5 arguments.
      {{"30", "c"}, false, false, "", 0, 0},
      {{"30", "c", "localhost"}, true, false, "localhost", 18944, 30.0f},
      {{"30", "c", "192.168.0.7", "2000"}, true, false, "192.168.0.7", 2000, 30.0f},
      {{"30", "c", "localhost", "2000", "extra"}, false, false, "", 0, 0},
      {{"30", "c", "localhost", "2000", "a", "b"}, false, false, "", 0, 0},
      // The hostname is taken as it stands.
      {{"30", "c", " a host name "}, true, false, " a host name ", 18944, 30.0f},
      {{"30", "c", ""}, true, false, "", 18944, 30.0f},
      // Frame rates are read with atof and never rejected.
      {{"2.5", "s"}, true, true, "", 18944, 2.5f},
      {{"0.1", "s"}, true, true, "", 18944, 0.1f},
      {{"abc", "s"}, true, true, "", 18944, 0.0f},
      {{"30fps", "s"}, true, true, "", 18944, 30.0f},
      {{"1e3", "s"}, true, true, "", 18944, 1000.0f},
      {{"-5", "s"}, true, true, "", 18944, -5.0f},
      {{"0", "s"}, true, true, "", 18944, 0.0f},
      {{"inf", "s"}, true, true, "", 18944, inf},
      {{"", "s"}, true, true, "", 18944, 0.0f},
      // Ports are read with atoi and have no range check.
      {{"30", "s", "abc"}, true, true, "", 0, 30.0f},
      {{"30", "s", "-1"}, true, true, "", -1, 30.0f},
      {{"30", "s", "99999"}, true, true, "", 99999, 30.0f},
      {{"30", "s", "80http"}, true, true, "", 80, 30.0f},
      {{"30", "c", "host", "xyz"}, true, false, "host", 0, 30.0f},
  };
  for (const ParseCase& c : cases)
  {
    SCOPED_TRACE(Describe(c.Args));
    std::vector<const char*> argv = {"posestream"};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    argv.push_back(nullptr);
    CommandLine commandLine;
    int valid = commandLine.Parse(static_cast<int>(argv.size()) - 1, argv.data());
    EXPECT_EQ(c.Valid ? 1 : 0, valid);
    if (c.Valid && valid)
    {
      EXPECT_EQ(c.ServerMode, commandLine.ServerMode);
      EXPECT_EQ(c.Hostname, commandLine.Hostname);
      EXPECT_EQ(c.Port, commandLine.Port);
      EXPECT_EQ(c.FrameRate, commandLine.FrameRate);
    }
  }
}

// Rate texts that atof reads as values the simulator treats apart: not a
// number, infinities, and numbers beyond a float's range either way. The
// simulator's own table gives the interval of each value.
TEST(CommandLineTest, RateTextsBeyondAFloatAreReadAsAtofGivesThem)
{
  const float inf = std::numeric_limits<float>::infinity();
  const struct
  {
    const char* Text;
    bool NotANumber;
    float FrameRate;
  } rows[] = {
      {"nan", true, 0.0f},      {"-nan", true, 0.0f},   {"-inf", false, -inf},
      {"1e-30", false, 1e-30f}, {"1e30", false, 1e30f}, {"1e40", false, inf},
      {"1e-50", false, 0.0f},
  };
  for (const auto& row : rows)
  {
    const char* argv[] = {"posestream", row.Text, "s"};
    CommandLine commandLine;
    ASSERT_TRUE(commandLine.Parse(3, argv)) << row.Text;
    if (row.NotANumber)
    {
      EXPECT_TRUE(std::isnan(commandLine.FrameRate))
          << row.Text << " gave " << commandLine.FrameRate;
    }
    else
    {
      EXPECT_EQ(row.FrameRate, commandLine.FrameRate) << row.Text;
    }
  }
}

TEST(CommandLineTest, UsageShowsTheProgramPathRightBeforeFps)
{
  const std::string longPath = "/" + std::string(600, 'd') + "/posestream";
  for (const std::string& path :
       {std::string("./posestream"), std::string("/usr/local/bin/posestream"),
        std::string("posestream "), std::string("my dir/pose stream"), std::string(""), longPath})
  {
    SCOPED_TRACE("program path '" + path + "'");
    testing::internal::CaptureStderr();
    CommandLine::PrintUsage(path.c_str());
    std::string expected = "Invalid arguments!\n";
    expected += "Usage: " + path + "<fps> s [port]\n";
    expected += "Usage: " + path + "<fps> c <hostname> [port]\n";
    expected +=
        "    <fps>           : Frame rate (frames per second).\n"
        "    <type>          : 's': server mode / 'c': client mode\n"
        "    <hostname>      : <Client mode only> hostname\n"
        "    <port>          : Port # (default: 18944)\n";
    EXPECT_EQ(expected, testing::internal::GetCapturedStderr());
  }
}

}  // namespace
