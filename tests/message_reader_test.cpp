// MessageReader driven through an in-memory byte source: every kind of
// message a peer may send, each followed by a plain TRANSFORM, so that a
// reader that hands on a wrong matrix or leaves the stream at the wrong place
// shows it on the very next message.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "MemorySource.h"
#include "MessageReader.h"
#include "WireBytes.h"

namespace
{
using wire::Bytes;
using wire::Values;

// Matched as a whole line, final full stop included, so a reader that words the message
// differently fails the counts below.
const char VERSION_LINE[] = "Unsupported OpenIGTLink version.";

// Records every matrix handed on.
class RecordingSink : public MessageReader::MatrixSink
{
public:
  // Copies the twelve floats during the call, so the record does not depend on how long the reader
  // keeps the memory behind the pointer.
  void TakeMatrix(const float* matrix) override
  {
    Values values;
    std::memcpy(values.data(), matrix, sizeof(float) * 12);
    this->Matrices.push_back(values);
  }
  // In the order of the calls: the tests compare by index and take back() as the matrix of the
  // latest message.
  std::vector<Values> Matrices;
};

using wire::Concat;
using wire::Cut;
using wire::DECOY;
using wire::MatrixBody;
using wire::NEXT;
using wire::PutBigEndian;
using wire::Repeat;
using wire::TransformAfterExtendedHeader;
using wire::VALUES;

// A message from the peer "Peer"; a type of typeLength bytes may hold NULs.
Bytes Message(int version, const char* type, const Bytes& body, size_t typeLength = 0)
{
  // A typeLength of 0 means "up to the first NUL". For "TRANSFORM\0xy" strlen would stop at 9 and
  // lose the tail, so that case passes 12 to keep the bytes after the NUL.
  std::string name(type, typeLength ? typeLength : std::strlen(type));
  return wire::Message(version, name, "Peer", body);
}

// A complete message of 58 + 48 = 106 bytes, used as filler inside other bodies. A reader that
// stops too early in such a body finds a well-formed TRANSFORM there and hands on DECOY instead of
// NEXT, which gives the fault away.
Bytes Decoy()
{
  return Message(1, "TRANSFORM", MatrixBody(DECOY));
}

// One row of the table. Result also decides how the row is used: only a MESSAGE_READ row is
// followed by another message and takes part in the one-reader stream test. Matrix counts only
// where HandsOn is true.
struct ReadCase
{
  // Becomes part of the test's name in GoogleTest, so it must be unique and hold only letters,
  // digits and underscores.
  std::string Name;
  Bytes Stream;                  // the message under test, or what arrived of it
  MessageReader::Result Result;  // what ReadMessage returns
  bool HandsOn;                  // whether a matrix reaches the sink
  Values Matrix;                 // the matrix it hands on
  int VersionLines;              // "Unsupported OpenIGTLink version." lines written
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of ReadCase; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os)
{
  *os << c.Name << " (" << c.Stream.size() << " bytes)";
}

// Feeds both the parameterized test and the one-reader stream test, so a new row is covered by
// both if its message is whole. VersionLines is 1 for each version other than 1, even when the
// body is then cut, because the header alone decides it.
std::vector<ReadCase> ReadCases()
{
  const MessageReader::Result READ = MessageReader::Result::MESSAGE_READ;
  const Values none = {};
  Bytes wrongCrc = Message(1, "TRANSFORM", MatrixBody(VALUES));
  // The offsets are those of the 58-byte header: version 2, type 12 and device name 20 bytes put
  // the time stamp at 34; its 8 bytes are followed by the body size at 42 and the CRC at 50.
  for (size_t i = 34; i < 42; ++i)
    wrongCrc[i] = 0x5A;  // time stamp
  for (size_t i = 50; i < 58; ++i)
    wrongCrc[i] = 0xFF;  // CRC
  // 0x3F800000 is 1.0f. Read in the wrong byte order it becomes 0x0000803F, a tiny number close to
  // 0, so a missing swap cannot pass.
  const Bytes ones = Repeat(Bytes{0x3F, 0x80, 0x00, 0x00}, 12);
  Values allOnes;
  allOnes.fill(1.0f);
  Bytes hugeBody = Message(1, "IMAGE", Bytes(5000, 0x41));
  // The real size, 5000, sits in the low bytes of this big-endian field and must be cleared first.
  // With only the top byte set, the low 32 bits are 0, so a reader that narrowed the size to 32
  // bits would take the body for empty and report a whole message.
  for (size_t i = 42; i < 50; ++i)
    hugeBody[i] = 0;
  hugeBody[42] = 0x40;  // body size 2^62, of which 5000 bytes arrive
  // This is a body without its message header, so bytes 0 and 1 are the extended header's own size
  // field. Its length is 12 + 48 + 40 = 100.
  Bytes farExtended = TransformAfterExtendedHeader(12, VALUES, Bytes(40, 0));
  farExtended[0] = 0xFF;  // an extended header of 65535 bytes in a body of 100
  farExtended[1] = 0xFF;

  // Whole messages come first, then cut ones. The lengths sit on the limits: an extended header of
  // 12 and the matrix need 60 bytes, so 59 gives no matrix; the same 60 bytes in version 1 give
  // none either, as that version has no extended header. A whole TRANSFORM has 106 bytes, so 105
  // lacks just the last one.
  return {
      {"Version1Transform", Message(1, "TRANSFORM", MatrixBody(VALUES)), READ, true, VALUES, 0},
      {"Version2TransformOf48Bytes", Message(2, "TRANSFORM", MatrixBody(VALUES)), READ, true,
       VALUES, 1},
      {"Version0TransformOf48Bytes", Message(0, "TRANSFORM", MatrixBody(VALUES)), READ, true,
       VALUES, 1},
      {"Version2TransformWithExtendedHeaderAndMetadata",
       Message(2, "TRANSFORM", wire::Version2TransformBody(VALUES)), READ, true, VALUES, 1},
      {"Version2TransformWithoutMetadata",
       Message(2, "TRANSFORM", TransformAfterExtendedHeader(12, VALUES, {})), READ, true, VALUES,
       1},
      {"Version2TransformWithLongerExtendedHeader",
       Message(2, "TRANSFORM", TransformAfterExtendedHeader(20, VALUES, Decoy())), READ, true,
       VALUES, 1},
      {"Version3TransformWithExtendedHeader",
       Message(3, "TRANSFORM", TransformAfterExtendedHeader(12, VALUES, Decoy())), READ, true,
       VALUES, 1},
      {"Version2TransformMatrixAcrossTheScratchBoundary",
       Message(2, "TRANSFORM", TransformAfterExtendedHeader(4090, VALUES, Decoy())), READ, true,
       VALUES, 1},
      {"Version2TransformMatrixBeyondTheScratch",
       Message(2, "TRANSFORM", TransformAfterExtendedHeader(5000, VALUES, Decoy())), READ, true,
       VALUES, 1},
      {"Version2TransformExtendedHeaderTooShort",
       Message(2, "TRANSFORM", TransformAfterExtendedHeader(8, VALUES, Decoy())), READ, false, none,
       1},
      {"Version2TransformBodyShorterThanExtendedHeaderAndMatrix",
       Message(2, "TRANSFORM", Cut(TransformAfterExtendedHeader(12, VALUES, {}), 59)), READ, false,
       none, 1},
      {"Version2TransformExtendedHeaderBeyondTheBody", Message(2, "TRANSFORM", farExtended), READ,
       false, none, 1},
      {"Version1TransformOf60Bytes",
       Message(1, "TRANSFORM", TransformAfterExtendedHeader(12, VALUES, {})), READ, false, none, 0},
      {"Version1TransformOf47Bytes", Message(1, "TRANSFORM", Cut(MatrixBody(VALUES), 47)), READ,
       false, none, 0},
      {"Version1TransformWithoutBody", Message(1, "TRANSFORM", {}), READ, false, none, 0},
      {"Version1TransformLargerThanTheScratch", Message(1, "TRANSFORM", Repeat(Decoy(), 100)), READ,
       false, none, 0},
      {"Version1StatusHoldingATransform", Message(1, "STATUS", Decoy()), READ, false, none, 0},
      {"Version2StatusWithMetadata", Message(2, "STATUS", wire::Version2StatusBody()), READ, false,
       none, 1},
      {"ImageLargerThanTheScratch", Message(1, "IMAGE", Repeat(Decoy(), 100)), READ, false, none,
       0},
      {"HeaderOnlyQuery", Message(1, "GET_TRANS", {}), READ, false, none, 0},
      {"TypeNameOfTwelveCharacters", Message(1, "TRANSFORMXYZ", MatrixBody(VALUES)), READ, false,
       none, 0},
      {"TypeNameWithBytesAfterItsNul", Message(1, "TRANSFORM\0xy", MatrixBody(VALUES), 12), READ,
       true, VALUES, 0},
      {"WrongCrcOtherDeviceAndTimeStamp", wrongCrc, READ, true, VALUES, 0},
      {"BigEndianOneIsOne", Message(1, "TRANSFORM", ones), READ, true, allOnes, 0},

      {"NoBytes", {}, MessageReader::Result::HEADER_CUT, false, none, 0},
      {"HeaderCut", Cut(Decoy(), 30), MessageReader::Result::HEADER_CUT, false, none, 0},
      {"HeaderCutByOneByte", Cut(Decoy(), 57), MessageReader::Result::HEADER_CUT, false, none, 0},
      {"TransformBodyCut", Cut(Decoy(), 58 + 20), MessageReader::Result::BODY_CUT, false, none, 0},
      {"TransformBodyCutByOneByte", Cut(Decoy(), 105), MessageReader::Result::BODY_CUT, false, none,
       0},
      {"StatusBodyCut", Cut(Message(1, "STATUS", Bytes(100, 7)), 58 + 50),
       MessageReader::Result::BODY_CUT, false, none, 0},
      {"Version2TransformCutInItsMetadata",
       Cut(Message(2, "TRANSFORM", TransformAfterExtendedHeader(12, VALUES, Decoy())),
           58 + 12 + 48 + 10),
       MessageReader::Result::BODY_CUT, false, none, 1},
      {"HugeBodySizeCut", hugeBody, MessageReader::Result::BODY_CUT, false, none, 0},
  };
}

// For failure messages only: the stream rounds to six digits, so two matrices that Same() tells
// apart may print alike.
std::string Print(const Values& values)
{
  std::ostringstream text;
  for (float value : values)
  {
    text << value << " ";
  }
  return text.str();
}

// Bit for bit: a byte-order fault may still give a float near the right one.
bool Same(const Values& a, const Values& b)
{
  return std::memcmp(a.data(), b.data(), sizeof(float) * 12) == 0;
}

// GoogleTest builds a new fixture for each row, so every case starts with an unused reader and an
// empty sink.
class MessageReaderTest : public ::testing::TestWithParam<ReadCase>
{
protected:
  // On the heap, so that a read past its scratch buffer leaves the object and
  // the address sanitizer sees it.
  std::unique_ptr<MessageReader> Reader{new MessageReader()};
  RecordingSink Receiver;
};

TEST_P(MessageReaderTest, ReadsOneMessageAndLeavesTheStreamAtTheNext)
{
  const ReadCase& c = GetParam();
  const bool whole = c.Result == MessageReader::Result::MESSAGE_READ;
  // Nothing is appended to a cut message: the reader would take the added bytes for the missing
  // rest and the cut would disappear.
  MemorySource source(whole ? Concat(c.Stream, Message(1, "TRANSFORM", MatrixBody(NEXT)))
                            : c.Stream);

  ConsoleCapture errors;
  EXPECT_EQ(c.Result, this->Reader->ReadMessage(&source, &this->Receiver));
  EXPECT_EQ(c.VersionLines, errors.Err.CountExactLines(VERSION_LINE));
  // Must be an ASSERT, since the comparison below indexes element 0.
  ASSERT_EQ(c.HandsOn ? 1u : 0u, this->Receiver.Matrices.size());
  if (c.HandsOn)
  {
    EXPECT_TRUE(Same(c.Matrix, this->Receiver.Matrices[0]))
        << "handed on " << Print(this->Receiver.Matrices[0]) << "\nexpected  " << Print(c.Matrix);
  }
  if (!whole)
  {
    // Even a cut message is consumed to its last byte, including the 5000 that arrive of the 2^62
    // announced.
    EXPECT_EQ(0u, source.Left());
    return;
  }

  // The next message starts where this one ended.
  EXPECT_EQ(MessageReader::Result::MESSAGE_READ,
            this->Reader->ReadMessage(&source, &this->Receiver));
  ASSERT_EQ(c.HandsOn ? 2u : 1u, this->Receiver.Matrices.size());
  EXPECT_TRUE(Same(NEXT, this->Receiver.Matrices.back()))
      << "next message gave " << Print(this->Receiver.Matrices.back());
  // The capture still holds the lines of the first read, so an unchanged total shows that the
  // second read wrote none.
  EXPECT_EQ(c.VersionLines, errors.Err.CountExactLines(VERSION_LINE))
      << "the next message is version 1";
  EXPECT_EQ(0u, source.Left());
  // With the stream used up, a further read must report a cut header, not repeat the last message.
  EXPECT_EQ(MessageReader::Result::HEADER_CUT, this->Reader->ReadMessage(&source, &this->Receiver));
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageReaderTest, ::testing::ValuesIn(ReadCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           return info.param.Name;
                         });

// One reader for a whole connection: what one message leaves behind must not
// change how the next is read.
TEST(MessageReaderStreamTest, OneReaderReadsEveryKindOfMessageInARow)
{
  Bytes stream;
  std::vector<Values> expected;
  int versionLines = 0;
  size_t messages = 0;
  for (const ReadCase& c : ReadCases())
  {
    // A cut message would take the start of the next one as its missing bytes and shift everything
    // after it.
    if (c.Result != MessageReader::Result::MESSAGE_READ)
    {
      continue;
    }
    stream = Concat(stream, c.Stream);
    if (c.HandsOn)
    {
      expected.push_back(c.Matrix);
    }
    versionLines += c.VersionLines;
    // Counted apart from the matrices, because many whole messages hand on none.
    ++messages;
  }
  MemorySource source(stream);
  std::unique_ptr<MessageReader> reader(new MessageReader());
  RecordingSink receiver;

  ConsoleCapture errors;
  for (size_t i = 0; i < messages; ++i)
  {
    // Stops at the first failure: once a read goes wrong, the position of every later message is
    // in doubt.
    ASSERT_EQ(MessageReader::Result::MESSAGE_READ, reader->ReadMessage(&source, &receiver))
        << "message " << i;
  }
  EXPECT_EQ(0u, source.Left());
  EXPECT_EQ(versionLines, errors.Err.CountExactLines(VERSION_LINE));
  ASSERT_EQ(expected.size(), receiver.Matrices.size());
  for (size_t i = 0; i < expected.size(); ++i)
  {
    EXPECT_TRUE(Same(expected[i], receiver.Matrices[i]))
        << "matrix " << i << ": " << Print(receiver.Matrices[i]);
  }
}

// The second read uses a real sink to show that the first, with a null one, still consumed its
// whole body.
TEST(MessageReaderStreamTest, WithoutAReceiverTheMatrixIsReadAndDropped)
{
  MemorySource source(Concat(Message(1, "TRANSFORM", MatrixBody(VALUES)),
                             Message(1, "TRANSFORM", MatrixBody(NEXT))));
  MessageReader reader;
  RecordingSink receiver;
  EXPECT_EQ(MessageReader::Result::MESSAGE_READ, reader.ReadMessage(&source, nullptr));
  EXPECT_EQ(MessageReader::Result::MESSAGE_READ, reader.ReadMessage(&source, &receiver));
  // Exactly one: the matrix read without a sink must not be kept and delivered later.
  ASSERT_EQ(1u, receiver.Matrices.size());
  EXPECT_TRUE(Same(NEXT, receiver.Matrices[0]));
}
}  // namespace
