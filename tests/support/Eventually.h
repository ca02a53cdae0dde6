// Eventually: waits, with a deadline, for a condition that another thread
// or process brings about; Tail: the end of a long text for failure reports.
// Header-only; any thread (the predicate decides what it touches).
#ifndef POSESTREAM_TESTS_SUPPORT_EVENTUALLY_H_
#define POSESTREAM_TESTS_SUPPORT_EVENTUALLY_H_

#include <chrono>
#include <functional>
#include <string>
#include <thread>

// True as soon as predicate() is; false if it still is not after
// timeoutSeconds (the predicate is always asked once more at the deadline).
inline bool Eventually(const std::function<bool()>& predicate, double timeoutSeconds)
{
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeoutSeconds));
  for (;;)
  {
    if (predicate())
    {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline)
    {
      return predicate();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The last `length` characters of the text, marked as cut when they are.
inline std::string Tail(const std::string& text, size_t length)
{
  return text.size() <= length ? text : "..." + text.substr(text.size() - length);
}

#endif  // POSESTREAM_TESTS_SUPPORT_EVENTUALLY_H_
