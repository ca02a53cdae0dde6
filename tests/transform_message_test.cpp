// The TRANSFORM message as the simulator packs it and the transfer thread
// sends it: a 58-byte header and a 48-byte body of twelve big-endian floats
// (the upper three rows of the pose, column after column), with the CRC-64 of
// the body in the header. A peer decodes these bytes with any OpenIGTLink
// implementation, so every byte counts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "AcquisitionTrackingSimulator.h"
#include "Thread.h"
#include "igtlMath.h"
#include "igtlTransformMessage.h"

namespace
{
const size_t HEADER_SIZE = 58;
const size_t MESSAGE_SIZE = 106;
const size_t DEVICE_OFFSET = 14;
const size_t DEVICE_SIZE = 20;
const size_t CRC_OFFSET = 50;

typedef std::vector<unsigned char> Bytes;

// Packs a pose into a message with the fields the system sends: device name,
// time stamp 0 (a new message of the library leaves its time stamp
// uninitialised), matrix.
Bytes Pack(igtl::Matrix4x4& matrix, const char* device = "Tracker")
{
  igtl::TransformMessage::Pointer message = igtl::TransformMessage::New();
  message->SetDeviceName(device);
  message->SetTimeStamp(0, 0);
  message->SetMatrix(matrix);
  message->Pack();
  const unsigned char* bytes = static_cast<const unsigned char*>(message->GetPackPointer());
  return Bytes(bytes, bytes + message->GetPackSize());
}

void ExamplePose(igtl::Matrix4x4& matrix)
{
  igtl::IdentityMatrix(matrix);
  matrix[0][3] = 10.0f;
  matrix[1][3] = 20.0f;
  matrix[2][3] = 30.0f;
}

std::string Hex(const Bytes& bytes, size_t from, size_t to)
{
  std::string text;
  char byte[4];
  for (size_t i = from; i < to && i < bytes.size(); ++i)
  {
    std::snprintf(byte, sizeof(byte), "%02X ", bytes[i]);
    text += byte;
  }
  return text;
}

// CRC-64/ECMA-182 bit by bit (polynomial 0x42F0E1EBA9EA3693, not reflected,
// initial value 0, no final XOR): an oracle independent of the table-driven
// routine that packs the message.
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

uint64_t CrcField(const Bytes& message)
{
  uint64_t crc = 0;
  for (size_t i = CRC_OFFSET; i < CRC_OFFSET + 8; ++i)
  {
    crc = (crc << 8) | message[i];
  }
  return crc;
}

uint64_t BodyCrc(const Bytes& message)
{
  return ReferenceCrc64(message.data() + HEADER_SIZE, MESSAGE_SIZE - HEADER_SIZE);
}

TEST(TransformMessageTest, ExamplePosePacksToItsExactBytes)
{
  const Bytes expected = {
      0x00, 0x01,                                                                    // version
      0x54, 0x52, 0x41, 0x4E, 0x53, 0x46, 0x4F, 0x52, 0x4D, 0x00, 0x00, 0x00,        // TRANSFORM
      0x54, 0x72, 0x61, 0x63, 0x6B, 0x65, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // Tracker
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                      //
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                // time stamp
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30,                                // body size
      0xDC, 0xD2, 0x8E, 0x1F, 0x46, 0xE9, 0xE6, 0xF7,                                // CRC
      0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,        // column 0
      0x00, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,        // column 1
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00,        // column 2
      0x41, 0x20, 0x00, 0x00, 0x41, 0xA0, 0x00, 0x00, 0x41, 0xF0, 0x00, 0x00,        // position
  };
  ASSERT_EQ(MESSAGE_SIZE, expected.size());

  igtl::Matrix4x4 matrix;
  ExamplePose(matrix);
  Bytes packed = Pack(matrix);
  ASSERT_EQ(MESSAGE_SIZE, packed.size());
  for (size_t i = 0; i < MESSAGE_SIZE; ++i)
  {
    ASSERT_EQ(expected[i], packed[i]) << "first difference at byte " << i << "\npacked:   "
                                      << Hex(packed, 0, MESSAGE_SIZE) << "\nexpected: "
                                      << Hex(expected, 0, MESSAGE_SIZE);
  }
  // The oracle agrees with the table, so it can judge the other poses below.
  EXPECT_EQ(0xDCD28E1F46E9E6F7ULL, BodyCrc(packed));
}

TEST(TransformMessageTest, ReferenceCrcHasThePublishedCheckValue)
{
  const char text[] = "123456789";
  EXPECT_EQ(0x6C40DF5F0B497347ULL,
            ReferenceCrc64(reinterpret_cast<const unsigned char*>(text), sizeof(text) - 1));
}

// Every cell of a pose given the same value: each 4-byte group of the body
// must be the big-endian word, sign bit in the first byte.
struct CellCase
{
  const char* Name;
  float Value;
  unsigned char Word[4];
};

void PrintTo(const CellCase& c, std::ostream* os)
{
  *os << "cell value " << c.Value << (std::signbit(c.Value) ? " (sign set)" : "");
}

class CellEncodingTest : public ::testing::TestWithParam<CellCase>
{
};

TEST_P(CellEncodingTest, EveryCellTravelsAsItsBigEndianWord)
{
  const CellCase& c = GetParam();
  igtl::Matrix4x4 matrix;
  for (int row = 0; row < 4; ++row)
  {
    for (int column = 0; column < 4; ++column)
    {
      matrix[row][column] = c.Value;
    }
  }
  Bytes packed = Pack(matrix);
  ASSERT_EQ(MESSAGE_SIZE, packed.size());
  for (size_t cell = 0; cell < 12; ++cell)
  {
    size_t offset = HEADER_SIZE + 4 * cell;
    EXPECT_EQ(Hex(Bytes(c.Word, c.Word + 4), 0, 4), Hex(packed, offset, offset + 4))
        << "body float " << cell;
  }
  EXPECT_EQ(BodyCrc(packed), CrcField(packed));
}

INSTANTIATE_TEST_SUITE_P(Values, CellEncodingTest,
                         ::testing::Values(CellCase{"Zero", 0.0f, {0x00, 0x00, 0x00, 0x00}},
                                           CellCase{"MinusZero", -0.0f, {0x80, 0x00, 0x00, 0x00}},
                                           CellCase{"One", 1.0f, {0x3F, 0x80, 0x00, 0x00}},
                                           CellCase{"MinusOne", -1.0f, {0xBF, 0x80, 0x00, 0x00}},
                                           CellCase{"Half", 0.5f, {0x3F, 0x00, 0x00, 0x00}},
                                           CellCase{"MinusFifty", -50.0f, {0xC2, 0x48, 0x00, 0x00}},
                                           CellCase{"Fraction", 0.142857f, {0x3E, 0x12, 0x49, 0x1B}}),
                         [](const ::testing::TestParamInfo<CellCase>& info) {
                           return std::string(info.param.Name);
                         });

TEST(TransformMessageTest, ZeroBodyHasCrcZero)
{
  igtl::Matrix4x4 matrix;
  std::memset(matrix, 0, sizeof(matrix));
  Bytes packed = Pack(matrix);
  ASSERT_EQ(MESSAGE_SIZE, packed.size());
  EXPECT_EQ(Bytes(48, 0), Bytes(packed.begin() + HEADER_SIZE, packed.end()));
  EXPECT_EQ(Bytes(8, 0), Bytes(packed.begin() + CRC_OFFSET, packed.begin() + CRC_OFFSET + 8));
}

// Where each cell of the upper three rows stands in the body.
struct CellPlace
{
  int Row;
  int Column;
  size_t BodyOffset;
};

const CellPlace CELL_PLACES[12] = {
    {0, 0, 0},  {1, 0, 4},  {2, 0, 8},  {0, 1, 12}, {1, 1, 16}, {2, 1, 20},
    {0, 2, 24}, {1, 2, 28}, {2, 2, 32}, {0, 3, 36}, {1, 3, 40}, {2, 3, 44},
};

TEST(TransformMessageTest, OneCellChangesOnlyItsFourBytesAndTheCrc)
{
  igtl::Matrix4x4 matrix;
  ExamplePose(matrix);
  const Bytes base = Pack(matrix);
  ASSERT_EQ(MESSAGE_SIZE, base.size());

  for (const CellPlace& place : CELL_PLACES)
  {
    SCOPED_TRACE("cell [" + std::to_string(place.Row) + "][" + std::to_string(place.Column) + "]");
    igtl::Matrix4x4 changed;
    ExamplePose(changed);
    changed[place.Row][place.Column] = 7.5f;  // 40 F0 00 00, unlike any cell of the example
    Bytes packed = Pack(changed);
    ASSERT_EQ(MESSAGE_SIZE, packed.size());

    const size_t cell = HEADER_SIZE + place.BodyOffset;
    EXPECT_EQ("40 F0 00 00 ", Hex(packed, cell, cell + 4));
    for (size_t i = 0; i < MESSAGE_SIZE; ++i)
    {
      bool inCell = i >= cell && i < cell + 4;
      bool inCrc = i >= CRC_OFFSET && i < CRC_OFFSET + 8;
      if (!inCell && !inCrc)
      {
        EXPECT_EQ(base[i], packed[i]) << "byte " << i << " changed";
      }
    }
    EXPECT_NE(CrcField(base), CrcField(packed));
    EXPECT_EQ(BodyCrc(packed), CrcField(packed));
  }
}

TEST(TransformMessageTest, RepackingRebuildsTheSameBytes)
{
  // One message object repacked for every frame, as the simulator does.
  igtl::TransformMessage::Pointer message = igtl::TransformMessage::New();
  message->SetDeviceName("Tracker");
  message->SetTimeStamp(0, 0);
  igtl::Matrix4x4 matrix;
  ExamplePose(matrix);
  auto packNow = [&message, &matrix]() {
    message->SetMatrix(matrix);
    message->Pack();
    const unsigned char* bytes = static_cast<const unsigned char*>(message->GetPackPointer());
    return Bytes(bytes, bytes + message->GetPackSize());
  };

  const Bytes first = packNow();
  EXPECT_EQ(first, packNow()) << "packing twice without a change";
  matrix[1][3] = -3.25f;
  const Bytes other = packNow();
  EXPECT_NE(first, other);
  EXPECT_EQ(BodyCrc(other), CrcField(other));
  matrix[1][3] = 20.0f;
  EXPECT_EQ(first, packNow()) << "back to the first pose";
}

TEST(TransformMessageTest, BottomRowIsNotCarried)
{
  igtl::Matrix4x4 matrix;
  ExamplePose(matrix);
  const Bytes base = Pack(matrix);

  matrix[3][0] = 5.0f;
  matrix[3][1] = -3.0f;
  matrix[3][2] = std::numeric_limits<float>::quiet_NaN();
  matrix[3][3] = 9.0f;
  EXPECT_EQ(Hex(base, 0, MESSAGE_SIZE), Hex(Pack(matrix), 0, MESSAGE_SIZE));
}

struct DeviceNameCase
{
  const char* Label;
  const char* Name;
  const char* Field;  // the 20 bytes of the field, NULs included
};

void PrintTo(const DeviceNameCase& c, std::ostream* os)
{
  *os << "device name \"" << c.Name << "\"";
}

class DeviceNameTest : public ::testing::TestWithParam<DeviceNameCase>
{
};

TEST_P(DeviceNameTest, FieldHoldsAtMostTwentyCharactersAndTheRestIsUntouched)
{
  const DeviceNameCase& c = GetParam();
  igtl::Matrix4x4 matrix;
  ExamplePose(matrix);
  const Bytes reference = Pack(matrix, "Tracker");
  Bytes packed = Pack(matrix, c.Name);
  ASSERT_EQ(MESSAGE_SIZE, packed.size());

  const Bytes field(c.Field, c.Field + DEVICE_SIZE);
  EXPECT_EQ(Hex(field, 0, DEVICE_SIZE),
            Hex(packed, DEVICE_OFFSET, DEVICE_OFFSET + DEVICE_SIZE));
  // Nothing outside the field depends on the name: not the time stamp that
  // follows it, not the CRC, not the body.
  for (size_t i = 0; i < MESSAGE_SIZE; ++i)
  {
    if (i < DEVICE_OFFSET || i >= DEVICE_OFFSET + DEVICE_SIZE)
    {
      EXPECT_EQ(reference[i], packed[i]) << "byte " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, DeviceNameTest,
    ::testing::Values(
        DeviceNameCase{"Tracker", "Tracker", "Tracker\0\0\0\0\0\0\0\0\0\0\0\0\0"},
        DeviceNameCase{"Empty", "", "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"},
        DeviceNameCase{"Nineteen", "ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNOPQRS\0"},
        DeviceNameCase{"Twenty", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},
        DeviceNameCase{"TwentyFive", "ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRST"}),
    [](const ::testing::TestParamInfo<DeviceNameCase>& info) {
      return std::string(info.param.Label);
    });
// The frame as the simulator itself packs it, taken the way the transfer
// thread takes it (CopyFrame): the first pose of the run.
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

float BodyFloat(const unsigned char* bytes)
{
  uint32_t word = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
                  (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
  float value;
  std::memcpy(&value, &word, sizeof(value));
  return value;
}

TEST(SimulatorFrameTest, FirstFrameCarriesTheFirstPoseWithTimeStampZero)
{
  IdleConsumer consumer;  // the simulator fills its frame buffer only for a consumer
  FrameSimulator simulator;
  simulator.SetPostProcessThread(&consumer);
  simulator.SetFrameRate(0.1f);  // one frame, then a pause of ten seconds
  simulator.Run();
  unsigned char frame[1024];
  char type[13] = "";
  int size = -1;
  for (int attempt = 0; attempt < 3000 && size < 0; ++attempt)
  {
    size = simulator.CopyFrame(0, frame, sizeof(frame), type);
    if (size < 0)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  simulator.Stop();
  ASSERT_EQ(static_cast<int>(MESSAGE_SIZE), size) << "no frame in slot 0";
  EXPECT_STREQ("TRANSFORM", type);

  const Bytes bytes(frame, frame + MESSAGE_SIZE);
  EXPECT_EQ("00 01 54 52 41 4E 53 46 4F 52 4D 00 00 00 ", Hex(bytes, 0, DEVICE_OFFSET));
  EXPECT_EQ("54 72 61 63 6B 65 72 00 00 00 00 00 00 00 00 00 00 00 00 00 ",
            Hex(bytes, DEVICE_OFFSET, DEVICE_OFFSET + DEVICE_SIZE));
  EXPECT_EQ("00 00 00 00 00 00 00 00 ", Hex(bytes, 34, 42)) << "time stamp";
  EXPECT_EQ("00 00 00 00 00 00 00 30 ", Hex(bytes, 42, 50)) << "body size";
  EXPECT_EQ(BodyCrc(bytes), CrcField(bytes));

  // The first pose of a run, in body order (rotation by columns, position).
  const float firstPose[12] = {-1.0f, 0.0f,      0.0f,      0.0f,       0.142857f, 0.989743f,
                               0.0f,  0.989743f, -0.142857f, 50.0f, 0.0f,      0.0f};
  for (size_t i = 0; i < 12; ++i)
  {
    EXPECT_NEAR(firstPose[i], BodyFloat(frame + HEADER_SIZE + 4 * i), 1e-5) << "body float " << i;
  }
}
}  // namespace
