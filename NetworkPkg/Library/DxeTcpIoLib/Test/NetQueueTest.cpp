// The buffer queue and the list head removal.
#include <Host/DxeTest.h>
#include <Library/TcpIoLib.h>

namespace {

// Checks the queue's totals, ordered copying and flushing, and the removal of list heads. BufferOf
// turns text into a buffer, which then belongs to the queue until the flush releases it.
class NetQueueTest : public DxeTest {};

NET_BUF* BufferOf(std::string_view Text) {
  NET_BUF* const Nbuf = NetBufCreate(static_cast<UINT32>(Text.size() + 1));
  if (!Text.empty()) {
    UINT8* const Data = NetBufGrow(Nbuf, static_cast<UINT32>(Text.size()), false);
    std::copy(Text.begin(), Text.end(), Data);
  }
  return Nbuf;
}

TEST_F(NetQueueTest, CopiesAcrossBuffersInOrderAndFlushes) {
  NET_BUF_QUEUE Queue;
  NetQueueInit(&Queue);
  // The last literal becomes an empty view, since a string_view built from a pointer stops at the
  // first NUL; the sizes are 4 + 0 + 5 + 0 = 9.
  for (std::string_view Text : {"Key=", "", "Value", "\0"}) NetQueueAppend(&Queue, BufferOf(Text));
  EXPECT_EQ(Queue.BufNum, 4u);
  EXPECT_EQ(Queue.BufSize, 9u);

  char Text[16] = {};
  // Four bytes come from the first buffer, none from the empty one and two from the third.
  EXPECT_EQ(NetQueueCopyBytes(&Queue, 6, reinterpret_cast<UINT8*>(Text)), 6u);
  EXPECT_STREQ(Text, "Key=Va");
  EXPECT_EQ(NetQueueCopyBytes(&Queue, 100, reinterpret_cast<UINT8*>(Text)), 9u);
  EXPECT_STREQ(Text, "Key=Value");
  EXPECT_EQ(NetQueueCopyBytes(&Queue, 0, reinterpret_cast<UINT8*>(Text)), 0u);

  NetQueueFlush(&Queue);
  EXPECT_EQ(Queue.BufNum, 0u);
  EXPECT_EQ(Queue.BufSize, 0u);
  EXPECT_TRUE(IsListEmpty(&Queue.BufList));
}

TEST_F(NetQueueTest, TakeHeadUnlinksTheFirstNode) {
  LIST_NODE Head, A, B;
  InitListHead(&Head);
  EXPECT_EQ(NetListTakeHead(&Head), nullptr);
  InsertNodeAtTail(&Head, &A);
  InsertNodeAtTail(&Head, &B);
  EXPECT_EQ(NetListTakeHead(&Head), &A);
  EXPECT_EQ(A.ForwardLink, nullptr);
  EXPECT_EQ(GetFirstNode(&Head), &B);
}

}  // namespace
