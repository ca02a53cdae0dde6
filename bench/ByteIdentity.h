// ByteIdentity: checks that the floor does the program's work to the byte:
// its standard output (the poses, and the line that shows the mode), its
// wire bytes (each frame that both sent, compared whole) and the lines it
// writes on standard error (the same set of texts). The lines that show a
// wait for a peer stand anywhere among the poses, so standard output is
// compared with them taken out and their count compared; the lines of a
// connection's end (the peer leaving, a send that failed at the stop) and of
// a wait that timing decides are left out of the set.
// Threads: the benchmark's main thread.
#ifndef POSESTREAM_BENCH_BYTEIDENTITY_H_
#define POSESTREAM_BENCH_BYTEIDENTITY_H_

#include <string>
#include <vector>

class ByteIdentity
{
public:
  struct Outcome
  {
    bool Identical = false;
    // What was compared, or where the two differ.
    std::string Note;
  };

  // The first messages that each peer received, 106 bytes each.
  static Outcome Wire(const std::vector<unsigned char>& program,
                      const std::vector<unsigned char>& floor);
  // The console files of the two runs (their first megabytes).
  static Outcome StandardOutput(const std::string& programPath, const std::string& floorPath);
  static Outcome StandardError(const std::string& programPath, const std::string& floorPath);
};

#endif  // POSESTREAM_BENCH_BYTEIDENTITY_H_
