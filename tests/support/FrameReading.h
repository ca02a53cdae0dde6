// ReadFrames: reads a test peer's stream of tracking frames, each judged as
// the program sends it, and reports the first fault as a test failure.
// Header-only, for the tests (it reports through googletest); the test's
// thread, with its peer.
#ifndef POSESTREAM_TESTS_SUPPORT_FRAMEREADING_H_
#define POSESTREAM_TESTS_SUPPORT_FRAMEREADING_H_

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CheckedReader.h"
#include "TestPeer.h"

// A test's own check of one frame, after the frame has passed as one that
// the program sends: its fault, or "" when the frame is right.
typedef std::function<std::string(const TestPeer::Message&)> FrameCheck;

// Reads `count` messages, waiting at most timeoutSeconds for each; each must
// be a frame as the program sends it (CheckedReader::Fault) and pass check.
// Returns how many were read and right: count, or, after a failure reported
// for the first message that did not come or was wrong, the number before it.
inline int ReadFrames(TestPeer& peer, int count, double timeoutSeconds,
                      const FrameCheck& check = nullptr)
{
  for (int read = 0; read < count; ++read)
  {
    TestPeer::Message m;
    if (!peer.ReadMessage(&m, timeoutSeconds))
    {
      ADD_FAILURE() << "the stream stopped after " << read << " messages";
      return read;
    }
    if (const char* fault = CheckedReader::Fault(m.Bytes.data(), m.Bytes.size()))
    {
      ADD_FAILURE() << "message " << read << ": " << fault;
      return read;
    }
    const std::string fault = check ? check(m) : std::string();
    if (!fault.empty())
    {
      ADD_FAILURE() << "message " << read << ": " << fault;
      return read;
    }
  }
  return count;
}

#endif  // POSESTREAM_TESTS_SUPPORT_FRAMEREADING_H_
