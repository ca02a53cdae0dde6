// The bytes that the program sends for a frame, pinned: the simulator's first
// two frames as it packs them, byte for byte (a 58-byte header: version 1,
// TRANSFORM, "Tracker", time stamp 0, body size 48, CRC-64 of the body; then
// twelve big-endian floats, the rotation column by column and the position),
// and the cells of those frames against the motion's first poses. The second
// frame's rotation is not symmetric, so it also pins the column order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "AcquisitionTrackingSimulator.h"
#include "CheckedReader.h"
#include "ConsoleCapture.h"
#include "Eventually.h"
#include "PoseOracle.h"
#include "Thread.h"
#include "WireBytes.h"

namespace
{
using wire::Bytes;

// CRC-64/ECMA-182 bit by bit (polynomial 0x42F0E1EBA9EA3693, not reflected,
// initial value 0, no final XOR): an oracle independent of the table-driven
// routine that packs the message, which every peer checks.
uint64_t ReferenceCrc64(const unsigned char* data, size_t length)
{
  const uint64_t polynomial = 0x42F0E1EBA9EA3693ULL;
  uint64_t crc = 0;
  for (size_t i = 0; i < length; ++i)
  {
    crc ^= static_cast<uint64_t>(data[i]) << 56;
    for (int bit = 0; bit < 8; ++bit)
    {
      crc = (crc & 0x8000000000000000ULL) ? (crc << 1) ^ polynomial : crc << 1;
    }
  }
  return crc;
}

TEST(TransformMessageTest, ReferenceCrcHasThePublishedCheckValue)
{
  const char text[] = "123456789";
  EXPECT_EQ(0x6C40DF5F0B497347ULL,
            ReferenceCrc64(reinterpret_cast<const unsigned char*>(text), sizeof(text) - 1));
}

std::string Hex(const Bytes& bytes)
{
  std::string text;
  char byte[8];
  for (size_t i = 0; i < bytes.size(); ++i)
  {
    std::snprintf(byte, sizeof(byte), "0x%02X,%s", bytes[i], i % 12 == 11 ? "\n" : " ");
    text += byte;
  }
  return text;
}

// The common header of every frame, up to the CRC.
const unsigned char HEADER[50] = {
    0x00, 0x01,                                                                    // version
    0x54, 0x52, 0x41, 0x4E, 0x53, 0x46, 0x4F, 0x52, 0x4D, 0x00, 0x00, 0x00,        // TRANSFORM
    0x54, 0x72, 0x61, 0x63, 0x6B, 0x65, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // Tracker
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                      //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                // time stamp
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30,                                // body size
};

// CRC and body of frames 0 and 1, as the program packs them. The cells are
// the motion's first poses (frame 1: -0.988609, 0.0988095, -0.113525 in
// column 0; 49.0033, 9.93347, 0 as the position), to the bit that the
// library's quaternion routine gives.
const unsigned char GOLDEN[2][56] = {
    {
        0x01, 0xFB, 0x69, 0xF3, 0xB0, 0x73, 0x75, 0xD9,                          // CRC
        0xBF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // column 0
        0x00, 0x00, 0x00, 0x00, 0x3E, 0x12, 0x49, 0x24, 0x3F, 0x7D, 0x5F, 0xD1,  // column 1
        0x00, 0x00, 0x00, 0x00, 0x3F, 0x7D, 0x5F, 0xD1, 0xBE, 0x12, 0x49, 0x20,  // column 2
        0x42, 0x48, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // position
    },
    {
        0xFA, 0xAF, 0x4C, 0xAA, 0xD0, 0x25, 0xA0, 0x9E,                          // CRC
        0xBF, 0x7D, 0x15, 0x84, 0x3D, 0xCA, 0x5C, 0x9E, 0xBD, 0xE8, 0x7F, 0xFA,  // column 0
        0xBD, 0xCA, 0x5C, 0x9E, 0x3E, 0x12, 0x49, 0x24, 0x3F, 0x7C, 0x1B, 0xC6,  // column 1
        0x3D, 0xE8, 0x7F, 0xFA, 0x3F, 0x7C, 0x1B, 0xC6, 0xBE, 0x06, 0x9F, 0x38,  // column 2
        0x42, 0x44, 0x03, 0x69, 0x41, 0x1E, 0xEF, 0x7B, 0x00, 0x00, 0x00, 0x00,  // position
    },
};

class IdleConsumer : public Thread
{
protected:
  void Process() override {}
};

class FrameSimulator : public AcquisitionTrackingSimulator
{
public:
  ~FrameSimulator() override {}
};

// The frame that one run of the simulator's worker packs first.
Bytes FirstFrameOfARun()
{
  IdleConsumer consumer;  // the simulator stores frames only for a consumer
  FrameSimulator simulator;
  simulator.SetPostProcessThread(&consumer);
  simulator.SetFrameRate(0.1f);  // one frame, then a pause that Stop ends
  simulator.Run();
  unsigned char frame[256];
  char type[13] = "";
  int size = -1;
  Eventually(
      [&]() {
        size = simulator.CopyFrame(0, frame, sizeof(frame), type);
        return size >= 0;
      },
      30.0);
  simulator.Stop();
  return size < 0 ? Bytes() : Bytes(frame, frame + size);
}

// Runs in a process of its own, where no pose has been computed yet (the
// motion's two angles belong to the whole program): frames 0 and 1 come
// from two runs of the worker, one frame each. Exits with the number of
// faults, each described on standard error.
void CheckFirstFrames()
{
  int faults = 0;
  ConsoleCapture quiet(ConsoleCapture::DISCARD);
  for (int n = 0; n < 2; ++n)
  {
    Bytes frame = FirstFrameOfARun();
    Bytes golden = wire::Concat(Bytes(HEADER, HEADER + sizeof(HEADER)),
                                Bytes(GOLDEN[n], GOLDEN[n] + sizeof(GOLDEN[n])));
    if (frame != golden)
    {
      std::fprintf(stderr, "frame %d is\n%s\nand should be\n%s\n", n, Hex(frame).c_str(),
                   Hex(golden).c_str());
      ++faults;
    }
    if (frame.size() != 106)
    {
      std::fprintf(stderr, "frame %d has %zu bytes\n", n, frame.size());
      std::exit(faults + 1);
    }
    if (wire::GetBigEndian(frame.data() + wire::CRC_AT, 8) !=
        ReferenceCrc64(frame.data() + wire::HEADER_SIZE, 48))
    {
      std::fprintf(stderr, "frame %d: the CRC is not the CRC-64 of the body\n", n);
      ++faults;
    }
    CheckedReader::Message message;
    CheckedReader::Parse(frame.data(), frame.size(), &message);
    const char* fault = PoseOracle::FirstPoseFault(n, message.Matrix);
    if (fault)
    {
      std::fprintf(stderr, "frame %d: %s\n", n, fault);
      ++faults;
    }
  }
  std::exit(faults);
}

TEST(TransformMessageTest, FirstFramesAreTheirGoldenBytes)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckFirstFrames(), testing::ExitedWithCode(0), "");
}
}  // namespace
