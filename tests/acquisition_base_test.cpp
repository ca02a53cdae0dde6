// Tests of AcquisitionBase: the circular frame buffer (sizing, the slot
// cycle, indices out of range, references that outlive their slot), the
// consumer's copy of a frame, and the base's default results.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "AcquisitionBase.h"
#include "igtlTransformMessage.h"

namespace
{

typedef AcquisitionBase::Frame Frame;

// Opens the producer's side of the buffer to the test.
class TestAcquisition : public AcquisitionBase
{
public:
  ~TestAcquisition() override {}

  using AcquisitionBase::CircularFrameId;
  using AcquisitionBase::GetCircularFrameBufferSize;
  using AcquisitionBase::PutFrameToBuffer;
  using AcquisitionBase::SetCircularFrameBufferSize;
};

// The local pointer is gone when this returns, so the caller's Frame holds the one reference to
// the message. The reference counts expected in the tests below build on that.
Frame NamedMessage(const char* name)
{
  igtl::TransformMessage::Pointer message = igtl::TransformMessage::New();
  message->SetDeviceName(name);
  return Frame(message.GetPointer());
}

// A slot that was never written holds its own fresh, never packed
// igtl::MessageBase: it looks like one just made.
void ExpectEmptyMessage(const Frame& frame)
{
  // A fatal failure leaves this helper before the null frame is dereferenced, but the calling test
  // goes on.
  ASSERT_TRUE(frame.IsNotNull());
  igtl::MessageBase::Pointer fresh = igtl::MessageBase::New();
  EXPECT_STREQ(fresh->GetDeviceType(), frame->GetDeviceType());
  EXPECT_STREQ(fresh->GetDeviceName(), frame->GetDeviceName());
  EXPECT_EQ(fresh->GetPackSize(), frame->GetPackSize());
}

TEST(AcquisitionBaseTest, NewBufferHasNoSlots)
{
  TestAcquisition acquisition;
  EXPECT_EQ(0, acquisition.GetCircularFrameBufferSize());
  // -1 stands for "nothing stored yet", so that the first store in the cycle lands in slot 0.
  EXPECT_EQ(-1, acquisition.CircularFrameId);
  EXPECT_TRUE(acquisition.GetFrameFromBuffer(0).IsNull());
}

TEST(AcquisitionBaseTest, SizingMakesDistinctEmptySlotsAndRefusesSizesBelowOne)
{
  TestAcquisition acquisition;
  EXPECT_EQ(0, acquisition.SetCircularFrameBufferSize(0));
  EXPECT_EQ(0, acquisition.SetCircularFrameBufferSize(-2));
  EXPECT_EQ(0, acquisition.GetCircularFrameBufferSize());

  ASSERT_EQ(3, acquisition.SetCircularFrameBufferSize(3));
  EXPECT_EQ(3, acquisition.GetCircularFrameBufferSize());
  // Holding all three references keeps the messages alive, so equal addresses could not come from
  // one being freed and its memory used again. Slot 2's is compared once more at the end of the
  // test.
  Frame slots[3];
  for (int i = 0; i < 3; ++i)
  {
    SCOPED_TRACE("slot " + std::to_string(i));
    slots[i] = acquisition.GetFrameFromBuffer(i);
    ExpectEmptyMessage(slots[i]);
  }
  EXPECT_NE(slots[0].GetPointer(), slots[1].GetPointer());
  EXPECT_NE(slots[1].GetPointer(), slots[2].GetPointer());
  EXPECT_NE(slots[0].GetPointer(), slots[2].GetPointer());

  // 3 is the first index past the end, and -1 is also what CircularFrameId holds before a store.
  // The two extremes would catch index arithmetic that overflows or wraps into the valid range.
  for (int index : {3, 4, -1, INT_MAX, INT_MIN})
  {
    EXPECT_TRUE(acquisition.GetFrameFromBuffer(index).IsNull()) << "index " << index;
  }

  // A refused size leaves the slots and the last slot written alone.
  Frame frame = NamedMessage("kept");
  // Two stores move the cycle to slot 1 and leave slot 2 with its message from the sizing. A
  // refused size that reset the cycle or remade the slots would then show in the checks below.
  acquisition.PutFrameToBuffer(frame);
  acquisition.PutFrameToBuffer(frame);
  for (int size : {0, -2})
  {
    EXPECT_EQ(0, acquisition.SetCircularFrameBufferSize(size));
    EXPECT_EQ(3, acquisition.GetCircularFrameBufferSize());
    EXPECT_EQ(1, acquisition.CircularFrameId);
    EXPECT_EQ(frame.GetPointer(), acquisition.GetFrameFromBuffer(1).GetPointer());
    EXPECT_EQ(slots[2].GetPointer(), acquisition.GetFrameFromBuffer(2).GetPointer());
  }
}

TEST(AcquisitionBaseTest, SlotsCycleAndEachStoreWritesItsTwoLines)
{
  TestAcquisition acquisition;
  ASSERT_EQ(3, acquisition.SetCircularFrameBufferSize(3));
  // The lines give the state before the store, so the id in them is one behind the slot returned.
  // The fourth store starts from id 2, and (2 + 1) % 3 brings it back to slot 0.
  const struct
  {
    const char* Name;
    int Slot;
    const char* Lines;
  } stores[] = {
      {"first", 0, "GetCircularFrameBufferSize() = 3\nCircularFrameId = -1\n"},
      {"second", 1, "GetCircularFrameBufferSize() = 3\nCircularFrameId = 0\n"},
      {"third", 2, "GetCircularFrameBufferSize() = 3\nCircularFrameId = 1\n"},
      {"fourth", 0, "GetCircularFrameBufferSize() = 3\nCircularFrameId = 2\n"},
  };
  Frame frames[4];
  for (int i = 0; i < 4; ++i)
  {
    SCOPED_TRACE(stores[i].Name);
    frames[i] = NamedMessage(stores[i].Name);
    // Captured afresh for each store, so that the comparison sees the two lines of this store
    // alone.
    testing::internal::CaptureStderr();
    EXPECT_EQ(stores[i].Slot, acquisition.PutFrameToBuffer(frames[i]));
    EXPECT_EQ(stores[i].Lines, testing::internal::GetCapturedStderr());
    EXPECT_EQ(stores[i].Slot, acquisition.CircularFrameId);
  }
  // The fourth frame has replaced the first in slot 0; the other two slots still hold what they
  // were given.
  EXPECT_EQ(frames[3].GetPointer(), acquisition.GetFrameFromBuffer(0).GetPointer());
  EXPECT_EQ(frames[1].GetPointer(), acquisition.GetFrameFromBuffer(1).GetPointer());
  EXPECT_EQ(frames[2].GetPointer(), acquisition.GetFrameFromBuffer(2).GetPointer());
}

TEST(AcquisitionBaseTest, ResizingToTheSameSizeKeepsTheFramesAndStartsAgainAtSlotZero)
{
  TestAcquisition acquisition;
  ASSERT_EQ(3, acquisition.SetCircularFrameBufferSize(3));
  Frame a = NamedMessage("a");
  Frame b = NamedMessage("b");
  acquisition.PutFrameToBuffer(a);
  acquisition.PutFrameToBuffer(b);

  // The same size is accepted and returned like a new one, but it resets the cycle without
  // emptying the slots. The next store therefore replaces a in slot 0 while b stays in slot 1.
  EXPECT_EQ(3, acquisition.SetCircularFrameBufferSize(3));
  EXPECT_EQ(-1, acquisition.CircularFrameId);
  EXPECT_EQ(a.GetPointer(), acquisition.GetFrameFromBuffer(0).GetPointer());
  EXPECT_EQ(b.GetPointer(), acquisition.GetFrameFromBuffer(1).GetPointer());
  Frame c = NamedMessage("c");
  EXPECT_EQ(0, acquisition.PutFrameToBuffer(c));
  EXPECT_EQ(c.GetPointer(), acquisition.GetFrameFromBuffer(0).GetPointer());

  // Another size releases the frames and makes new empty slots.
  EXPECT_EQ(2, acquisition.SetCircularFrameBufferSize(2));
  EXPECT_EQ(-1, acquisition.CircularFrameId);
  // The reference left is the test's own, so the old slots have let go of both frames. Frame a is
  // not checked, as c had already pushed it out.
  EXPECT_EQ(1, b->GetReferenceCount());
  EXPECT_EQ(1, c->GetReferenceCount());
  for (int i = 0; i < 2; ++i)
  {
    ExpectEmptyMessage(acquisition.GetFrameFromBuffer(i));
  }
  EXPECT_TRUE(acquisition.GetFrameFromBuffer(2).IsNull());
}

TEST(AcquisitionBaseTest, StoringIntoAGivenSlotChecksTheIndexAndLeavesTheCycleAlone)
{
  TestAcquisition acquisition;
  ASSERT_EQ(3, acquisition.SetCircularFrameBufferSize(3));
  Frame first = NamedMessage("first");
  acquisition.PutFrameToBuffer(first);
  Frame frame = NamedMessage("given");

  testing::internal::CaptureStderr();
  // This overload returns 1 for stored and 0 for refused, not a slot number. In the overload
  // without an index, 0 means success in slot 0, so the two results must not be tested alike.
  EXPECT_EQ(1, acquisition.PutFrameToBuffer(2, frame));
  for (int index : {3, -1, INT_MAX, INT_MIN})
  {
    EXPECT_EQ(0, acquisition.PutFrameToBuffer(index, frame)) << "index " << index;
  }
  // Unlike a store in the cycle, a store by index writes no lines, whether it is accepted or
  // refused.
  EXPECT_EQ("", testing::internal::GetCapturedStderr());

  // Still 0 from the first store, although slot 2 was written since: the next store in the cycle
  // would go to slot 1.
  EXPECT_EQ(0, acquisition.CircularFrameId);
  EXPECT_EQ(first.GetPointer(), acquisition.GetFrameFromBuffer(0).GetPointer());
  ExpectEmptyMessage(acquisition.GetFrameFromBuffer(1));
  EXPECT_EQ(frame.GetPointer(), acquisition.GetFrameFromBuffer(2).GetPointer());
  // Only slot 2 took a reference besides ours.
  EXPECT_EQ(2, frame->GetReferenceCount());
  // One frame may sit in two slots at once, here 1 and 2. The result 1 again means stored; index 2
  // gave the same.
  EXPECT_EQ(1, acquisition.PutFrameToBuffer(1, frame));
}

TEST(AcquisitionBaseTest, FrameTakenFromASlotOutlivesTheSlotAndTheBuffer)
{
  // On the heap, so that the test can destroy the buffer while it still holds a frame from it.
  TestAcquisition* acquisition = new TestAcquisition;
  ASSERT_EQ(3, acquisition->SetCircularFrameBufferSize(3));
  // The temporary Frame ends with this statement and leaves the slot as the sole owner. Taking the
  // frame out then makes the count 2: the slot's reference and the test's.
  acquisition->PutFrameToBuffer(NamedMessage("taken"));
  Frame taken = acquisition->GetFrameFromBuffer(0);
  ASSERT_TRUE(taken.IsNotNull());
  EXPECT_EQ(2, taken->GetReferenceCount());

  // Overwrite the slot: the frame lives on through the reference alone.
  acquisition->PutFrameToBuffer(0, NamedMessage("other"));
  EXPECT_EQ(1, taken->GetReferenceCount());
  EXPECT_STREQ("taken", taken->GetDeviceName());

  // The buffer lets go of its frames when it goes.
  Frame held = acquisition->GetFrameFromBuffer(0);
  EXPECT_EQ(2, held->GetReferenceCount());
  delete acquisition;
  EXPECT_EQ(1, held->GetReferenceCount());
  EXPECT_STREQ("other", held->GetDeviceName());
}

TEST(AcquisitionBaseTest, StoringIntoABufferWithoutSlotsStoresNothing)
{
  TestAcquisition acquisition;
  Frame frame = NamedMessage("nowhere");
  testing::internal::CaptureStderr();
  // The failure result has to be -1 here, because 0 would name slot 0. The two lines are written
  // even though nothing is stored.
  EXPECT_EQ(-1, acquisition.PutFrameToBuffer(frame));
  EXPECT_EQ("GetCircularFrameBufferSize() = 0\nCircularFrameId = -1\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(-1, acquisition.CircularFrameId);
  EXPECT_EQ(0, acquisition.GetCircularFrameBufferSize());
  // Still the test's reference alone: the refused store kept none.
  EXPECT_EQ(1, frame->GetReferenceCount());
}

TEST(AcquisitionBaseTest, CopyFrameCopiesOnlyAPackedFrameThatFits)
{
  TestAcquisition acquisition;
  ASSERT_EQ(3, acquisition.SetCircularFrameBufferSize(3));
  igtl::TransformMessage::Pointer packed = igtl::TransformMessage::New();
  packed->SetDeviceName("Tracker");
  // Packing builds the bytes that CopyFrame hands out; without it this slot would be refused like
  // slot 1 below.
  packed->Pack();
  ASSERT_EQ(1, acquisition.PutFrameToBuffer(0, Frame(packed.GetPointer())));
  // Slot 1 keeps the empty message of the sizing.

  const int size = packed->GetPackSize();
  // An OpenIGTLink header of 58 bytes plus a TRANSFORM body of 12 floats, 48 bytes, makes 106.
  ASSERT_EQ(106, size);
  unsigned char buffer[256];
  // The type name field of the message header has 12 characters; the last byte is for the
  // terminator.
  char typeName[13];

  // A known fill makes untouched bytes recognisable. The copy is told of exactly 106 bytes of
  // room, so buffer[106] must still hold 0xAB afterwards.
  std::memset(buffer, 0xAB, sizeof(buffer));
  EXPECT_EQ(size, acquisition.CopyFrame(0, buffer, size, typeName));
  EXPECT_EQ(0, std::memcmp(packed->GetPackPointer(), buffer, static_cast<size_t>(size)));
  EXPECT_EQ(0xAB, buffer[size]) << "copied beyond the frame";
  EXPECT_STREQ("TRANSFORM", typeName);

  const struct
  {
    const char* Name;
    int Index;
    int Size;
  } refused[] = {
      {"a buffer one byte short", 0, size - 1},
      {"a slot not written since the sizing", 1, sizeof(buffer)},
      {"index 3", 3, sizeof(buffer)},
      {"index -1", -1, sizeof(buffer)},
  };
  for (const auto& r : refused)
  {
    SCOPED_TRACE(r.Name);
    std::memset(buffer, 0xAB, sizeof(buffer));
    EXPECT_EQ(-1, acquisition.CopyFrame(r.Index, buffer, r.Size, typeName));
    EXPECT_EQ(0xAB, buffer[0]);
  }
}

TEST(AcquisitionBaseTest, BaseOperationsDefaultToZero)
{
  TestAcquisition acquisition;
  float values[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // One capture spans all five calls, so the empty text shows that none of them writes a line.
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, acquisition.Init());
  EXPECT_EQ(0, acquisition.StartScan());
  EXPECT_EQ(0, acquisition.PauseScan());
  EXPECT_EQ(0, acquisition.StopScan());
  EXPECT_EQ(0, acquisition.SetMatrix(values));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  // The base's scan calls leave the thread stopped at the end of the sequence.
  EXPECT_EQ(Thread::STATUS_STOPPED, acquisition.GetStatus());
}

}  // namespace
