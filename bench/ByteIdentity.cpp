#include "ByteIdentity.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string_view>

#include "AcquisitionTrackingSimulator.h"
#include "igtlTransformMessage.h"

namespace
{
const size_t MESSAGE = 106;
const size_t HEADER = 58;
// The body: the 3x4 pose, column by column, as big-endian floats.
const size_t BODY = 48;
// How much of each console file is compared.
const size_t FILE_PREFIX = 4u << 20;
// Fewer frames in common than this prove nothing.
const size_t LEAST_FRAMES = 100;
// The frames searched for those that the messages carry: more than any run
// makes before its first messages are kept.
const uint64_t FRAMES_SEARCHED = 4000000;
const char* const MODE_LINE = "this->Mode =  1\n";
const char* const POSE_RULE = "=============\n";

// The file's first bytes, mapped (not copied, so that the benchmark's own
// memory, which every child it forks starts with, stays as it was), cut to
// whole lines.
class Mapped
{
public:
  explicit Mapped(const std::string& path) : Data(nullptr), Size(0), Length(0)
  {
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || status.st_size <= 0)
    {
      if (descriptor >= 0)
      {
        ::close(descriptor);
      }
      return;
    }
    this->Length = std::min(FILE_PREFIX, static_cast<size_t>(status.st_size));
    void* at = ::mmap(nullptr, this->Length, PROT_READ, MAP_PRIVATE, descriptor, 0);
    ::close(descriptor);
    if (at == MAP_FAILED)
    {
      this->Length = 0;
      return;
    }
    this->Data = static_cast<const char*>(at);
    const void* last = ::memrchr(this->Data, '\n', this->Length);
    this->Size = last ? static_cast<size_t>(static_cast<const char*>(last) - this->Data) + 1 : 0;
  }
  ~Mapped()
  {
    if (this->Data)
    {
      ::munmap(const_cast<char*>(this->Data), this->Length);
    }
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;

  // The line that starts at `at`, with its newline.
  std::string_view Line(size_t at) const
  {
    const void* newline = std::memchr(this->Data + at, '\n', this->Size - at);
    const size_t end =
        newline ? static_cast<size_t>(static_cast<const char*>(newline) - this->Data) + 1
                : this->Size;
    return std::string_view(this->Data + at, end - at);
  }

  const char* Data;
  // Up to the end of the last whole line.
  size_t Size;

private:
  size_t Length;
};

std::set<std::string> Lines(const Mapped& text)
{
  // Lines that timing decides, and the ends of a connection.
  static const char* const LEFT_OUT[] = {"Irregluar size.", "Error : Connection Lost!",
                                         "Thread::WaitForTrigger: Wait"};
  std::set<std::string> lines;
  for (size_t at = 0; at < text.Size;)
  {
    std::string_view whole = text.Line(at);
    at += whole.size();
    std::string line(whole.substr(0, whole.size() - 1));
    // The port of a wait for a client is each run's own.
    const std::string waiting = "TransferOpenIGTLink: Waiting for client @ port #";
    if (line.compare(0, waiting.size(), waiting) == 0)
    {
      line = waiting + "P";
    }
    bool kept = true;
    for (const char* out : LEFT_OUT)
    {
      kept = kept && line != out;
    }
    if (kept)
    {
      lines.insert(line);
    }
  }
  return lines;
}

// The messages by the pose they carry (the body as sent), the first of each:
// the whole pose tells the frame (the position alone does not: over millions
// of frames two of them share one to the bit).
std::map<std::string, size_t> ByFrame(const std::vector<unsigned char>& bytes)
{
  std::map<std::string, size_t> frames;
  for (size_t at = 0; at + MESSAGE <= bytes.size(); at += MESSAGE)
  {
    std::string key(reinterpret_cast<const char*>(bytes.data() + at + HEADER), BODY);
    frames.insert({key, at});
  }
  return frames;
}
}  // namespace

ByteIdentity::Outcome ByteIdentity::Wire(const std::vector<unsigned char>& program,
                                         const std::vector<unsigned char>& floor)
{
  Outcome outcome;
  const std::map<std::string, size_t> programFrames = ByFrame(program);
  const std::map<std::string, size_t> floorFrames = ByFrame(floor);
  // The two runs connect after different numbers of frames, so the frames
  // that both sent may be few: each message is compared with the message of
  // its frame as the program makes it (its motion, packed anew), and the
  // frames sent by both are also compared with each other.
  size_t both = 0;
  for (const auto& frame : programFrames)
  {
    auto other = floorFrames.find(frame.first);
    if (other == floorFrames.end())
    {
      continue;
    }
    ++both;
    if (std::memcmp(program.data() + frame.second, floor.data() + other->second, MESSAGE) != 0)
    {
      outcome.Note = "wire: a frame's message differs (program's message " +
                     std::to_string(frame.second / MESSAGE) + ", floor's " +
                     std::to_string(other->second / MESSAGE) + ")";
      return outcome;
    }
  }
  igtl::TransformMessage::Pointer message;
  AcquisitionTrackingSimulator::Motion motion;
  igtl::Matrix4x4 matrix;
  size_t found[2] = {0, 0};
  // The poses not yet met; each one met is counted once, and taken out (two
  // frames of one pose have one message).
  std::map<std::string, size_t> unmet[2] = {programFrames, floorFrames};
  const std::vector<unsigned char>* bytes[2] = {&program, &floor};
  const char* names[2] = {"program", "floor"};
  for (uint64_t n = 0; n < FRAMES_SEARCHED && found[0] + found[1] < programFrames.size() +
                                                                        floorFrames.size();
       ++n)
  {
    AcquisitionTrackingSimulator::NextPose(&motion, matrix);
    // The pose as sent: the 3x4 part column by column, big-endian floats.
    unsigned char key[BODY];
    size_t next = 0;
    for (int column = 0; column < 4; ++column)
    {
      for (int row = 0; row < 3; ++row)
      {
        uint32_t word;
        std::memcpy(&word, &matrix[row][column], 4);
        for (int k = 0; k < 4; ++k)
        {
          key[next++] = static_cast<unsigned char>(word >> (24 - 8 * k));
        }
      }
    }
    const std::string pose(reinterpret_cast<const char*>(key), BODY);
    bool packed = false;
    for (int who = 0; who < 2; ++who)
    {
      auto entry = unmet[who].find(pose);
      if (entry == unmet[who].end())
      {
        continue;
      }
      if (!packed)
      {
        // A fresh message for each frame, packed once: the library's bytes
        // for the pose on either version, whatever way the two runs repack.
        message = igtl::TransformMessage::New();
        message->SetDeviceName("Tracker");
        message->SetTimeStamp(0, 0);
        message->SetMatrix(matrix);
        message->Pack();
        packed = true;
      }
      ++found[who];
      if (std::memcmp(bytes[who]->data() + entry->second, message->GetPackPointer(), MESSAGE) != 0)
      {
        outcome.Note = std::string("wire: the ") + names[who] + "'s message of frame " +
                       std::to_string(n) + " is not the program's message of that frame";
        return outcome;
      }
      unmet[who].erase(entry);
    }
  }
  outcome.Identical = found[0] >= LEAST_FRAMES && found[0] == programFrames.size() &&
                      found[1] >= LEAST_FRAMES && found[1] == floorFrames.size();
  outcome.Note = "wire: " + std::to_string(found[0]) + " of the program's " +
                 std::to_string(programFrames.size()) + " frames and " +
                 std::to_string(found[1]) + " of the floor's " +
                 std::to_string(floorFrames.size()) +
                 " are each the message that the program's motion gives for the frame " +
                 (outcome.Identical ? "(106 bytes)" : "(not all found: frames differ?)") + ", " +
                 std::to_string(both) + " sent by both identical";
  return outcome;
}

ByteIdentity::Outcome ByteIdentity::StandardOutput(const std::string& programPath,
                                                   const std::string& floorPath)
{
  Outcome outcome;
  const Mapped program(programPath);
  const Mapped floor(floorPath);
  const std::string_view mode(MODE_LINE);
  const std::string_view rule(POSE_RULE);
  // Line by line, the mode lines of each counted and passed over, until
  // either file's prefix ends.
  size_t p = 0, f = 0, programModes = 0, floorModes = 0, rules = 0, bytes = 0;
  for (;;)
  {
    while (p < program.Size && program.Line(p) == mode)
    {
      p += mode.size();
      ++programModes;
    }
    while (f < floor.Size && floor.Line(f) == mode)
    {
      f += mode.size();
      ++floorModes;
    }
    if (p >= program.Size || f >= floor.Size)
    {
      break;
    }
    const std::string_view a = program.Line(p);
    const std::string_view b = floor.Line(f);
    if (a != b)
    {
      outcome.Note = "standard output: differs after " + std::to_string(rules / 2) +
                     " poses: program \"" + std::string(a.substr(0, a.size() - 1)) +
                     "\", floor \"" + std::string(b.substr(0, b.size() - 1)) + "\"";
      return outcome;
    }
    rules += a == rule ? 1 : 0;
    bytes += a.size();
    p += a.size();
    f += b.size();
  }
  const size_t poses = rules / 2;
  outcome.Identical = poses >= LEAST_FRAMES && programModes == floorModes;
  outcome.Note = "standard output: the first " + std::to_string(poses) + " poses (" +
                 std::to_string(bytes) + " bytes) " +
                 (poses >= LEAST_FRAMES ? "identical" : "too few to compare") + ", " +
                 std::to_string(programModes) + " mode line(s) against " +
                 std::to_string(floorModes);
  return outcome;
}

ByteIdentity::Outcome ByteIdentity::StandardError(const std::string& programPath,
                                                  const std::string& floorPath)
{
  Outcome outcome;
  std::set<std::string> program = Lines(Mapped(programPath));
  std::set<std::string> floor = Lines(Mapped(floorPath));
  std::vector<std::string> onlyProgram, onlyFloor;
  std::set_difference(program.begin(), program.end(), floor.begin(), floor.end(),
                      std::back_inserter(onlyProgram));
  std::set_difference(floor.begin(), floor.end(), program.begin(), program.end(),
                      std::back_inserter(onlyFloor));
  outcome.Identical = onlyProgram.empty() && onlyFloor.empty() && !program.empty();
  if (outcome.Identical)
  {
    outcome.Note = "standard error: the same " + std::to_string(program.size()) + " line texts";
    return outcome;
  }
  outcome.Note = "standard error: " + std::to_string(onlyProgram.size()) + " text(s) only the program writes" +
                 (onlyProgram.empty() ? "" : " (\"" + onlyProgram.front() + "\")") + ", " +
                 std::to_string(onlyFloor.size()) + " only the floor" +
                 (onlyFloor.empty() ? "" : " (\"" + onlyFloor.front() + "\")");
  return outcome;
}
