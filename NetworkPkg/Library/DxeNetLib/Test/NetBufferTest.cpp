// The network buffers: room, views, slices over shared data, wrapped caller memory, checksums.
#include <array>
#include <numeric>
#include <vector>

#include <Host/DxeTest.h>
#include <Library/NetBufferLib.h>

namespace {

class NetBufferTest : public DxeTest {
 protected:
  // A packet of two views over Owned: Lens[0] bytes, then Lens[1] bytes.
  NET_BUF* Wrap(std::vector<UINT8>& Owned, std::array<UINT32, 2> Lens, UINT32 HeadSpace = 0,
                UINT32 HeadLen = 0) {
    Fragments = {{{Lens[0], Owned.data()}, {Lens[1], Owned.data() + Lens[0]}}};
    return NetBufFromFragments(Fragments.data(), 2, HeadSpace, HeadLen, Freed, &FreeCalls);
  }
  static void EFIAPI Freed(void* Arg) { ++*static_cast<int*>(Arg); }

  static std::vector<UINT8> Bytes(NET_BUF* Nbuf) {
    std::vector<UINT8> Out(Nbuf->TotalSize);
    EXPECT_EQ(NetBufCopyBytes(Nbuf, 0, Nbuf->TotalSize, Out.data()), Nbuf->TotalSize);
    return Out;
  }
  static std::vector<UINT8> Counting(UINTN Size) {
    std::vector<UINT8> Out(Size);
    std::iota(Out.begin(), Out.end(), UINT8{0});
    return Out;
  }

  std::array<NET_EXT_FRAGMENT, 2> Fragments{};
  int FreeCalls = 0;
};

TEST_F(NetBufferTest, HeadRoomIsReservedAndGrownInto) {
  NET_BUF* Nbuf = NetBufCreate(100);
  ASSERT_NE(Nbuf, nullptr);
  NET_BLOCK_OP& Op = NetBufViews(Nbuf)[0];
  EXPECT_EQ(Nbuf->TotalSize, 0u);
  EXPECT_EQ(NetBlockTailRoom(Op), 100u);
  NetBufReserveHeadRoom(Nbuf, 20);
  EXPECT_EQ(NetBlockHeadRoom(Op), 20u);
  EXPECT_EQ(NetBlockTailRoom(Op), 80u);
  EXPECT_EQ(NetBufGrow(Nbuf, 20, true), Op.BlockHead);
  EXPECT_EQ(NetBufGrow(Nbuf, 1, true), nullptr);  // No room left: nothing changes.
  EXPECT_EQ(Nbuf->TotalSize, 20u);
  EXPECT_NE(NetBufGrow(Nbuf, 80, false), nullptr);
  EXPECT_EQ(NetBufGrow(Nbuf, 1, false), nullptr);
  EXPECT_EQ(Nbuf->TotalSize, 100u);
  NetBufRelease(Nbuf);
}

TEST_F(NetBufferTest, ShrinkClipsToThePacketAndCrossesViews) {
  std::vector<UINT8> Data = Counting(30);
  NET_BUF* Nbuf = Wrap(Data, {10, 20});
  EXPECT_EQ(NetBufShrink(Nbuf, 0, true), 0u);
  EXPECT_EQ(NetBufShrink(Nbuf, 12, true), 12u);
  EXPECT_EQ(Bytes(Nbuf).front(), 12);
  EXPECT_EQ(NetBufShrink(Nbuf, 3, false), 3u);
  EXPECT_EQ(Bytes(Nbuf).back(), 26);
  EXPECT_EQ(NetBufShrink(Nbuf, 1000, false), 15u);
  EXPECT_EQ(Nbuf->TotalSize, 0u);
  NetBufRelease(Nbuf);
  EXPECT_EQ(FreeCalls, 1);
}

TEST_F(NetBufferTest, SlicesShareTheDataAndKeepTheSourceAlive) {
  std::vector<UINT8> Data = Counting(60);
  NET_BUF* Source = Wrap(Data, {20, 40});
  struct Case {
    UINT32 Offset, Len, Views;
  };
  for (const Case& Each : {Case{2, 10, 2}, Case{15, 30, 3}, Case{0, 60, 3}}) {
    NET_BUF* Slice = NetBufSlice(Source, Each.Offset, Each.Len, 60);
    ASSERT_NE(Slice, nullptr);
    EXPECT_EQ(Slice->BlockOpNum, Each.Views);
    const std::vector<UINT8> Got = Bytes(Slice);
    EXPECT_EQ(
        Got, std::vector<UINT8>(Data.begin() + Each.Offset, Data.begin() + Each.Offset + Each.Len));
    EXPECT_NE(NetBufGrow(Slice, 20, true), nullptr);  // Into the empty head-room view.
    NetBufRelease(Slice);
  }
  EXPECT_EQ(NetBufSlice(Source, 0, 0, 60), nullptr);
  EXPECT_EQ(NetBufSlice(Source, 50, 11, 60), nullptr);

  NET_BUF* Slice = NetBufSlice(Source, 10, 20, 60);
  NetBufRelease(Source);
  EXPECT_EQ(FreeCalls, 0);
  EXPECT_EQ(Bytes(Slice)[0], 10);
  NetBufRelease(Slice);
  EXPECT_EQ(FreeCalls, 1);
}

TEST_F(NetBufferTest, FragmentsGatherTheHeaderAndLeaveTheTableAsItWas) {
  std::vector<UINT8> Data = Counting(60);
  NET_BUF* Nbuf = Wrap(Data, {10, 50}, 8, 20);
  ASSERT_NE(Nbuf, nullptr);
  const NET_BLOCK_OP* Ops = NetBufViews(Nbuf);
  ASSERT_EQ(Nbuf->BlockOpNum, 2u);  // The first fragment is consumed by the header.
  EXPECT_EQ(Ops[0].Size, 20u);
  EXPECT_EQ(NetBlockHeadRoom(Ops[0]), 8u);
  EXPECT_EQ(Ops[1].Head, Data.data() + 20);
  EXPECT_EQ(Bytes(Nbuf), Data);
  EXPECT_EQ(Fragments[1].Data, Data.data() + 10);
  EXPECT_EQ(Fragments[1].Len, 50u);

  NET_EXT_FRAGMENT One[1];
  UINT32 Count = 1;
  EXPECT_EQ(NetBufToFragments(Nbuf, One, &Count), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Count, 1u);
  NET_EXT_FRAGMENT Two[2];
  Count = 2;
  EXPECT_EQ(NetBufToFragments(Nbuf, Two, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
  NetBufRelease(Nbuf);
  EXPECT_EQ(FreeCalls, 1);
}

TEST_F(NetBufferTest, CloneJoinAndReplicateSeeTheSameBytes) {
  std::vector<UINT8> Data = Counting(30);
  NET_BUF* Nbuf = Wrap(Data, {10, 20});
  Nbuf->ExtraHead = Data.data();
  NET_BUF* Clone = NetBufCloneShared(Nbuf);
  EXPECT_EQ(Clone->ExtraHead, nullptr);
  EXPECT_EQ(Nbuf->Vector->RefCnt, 2);

  NET_BUF* Copy = NetBufReplicate(Nbuf, 60);
  EXPECT_EQ(Bytes(Copy), Data);
  EXPECT_EQ(NetBlockHeadRoom(NetBufViews(Copy)[0]), 60u);

  LIST_NODE List;
  InitListHead(&List);
  InsertNodeAtTail(&List, &Nbuf->Link);
  InsertNodeAtTail(&List, &Copy->Link);
  int JoinFreed = 0;
  NET_BUF* Joined = NetBufJoinList(&List, Freed, &JoinFreed);
  std::vector<UINT8> Twice = Data;
  Twice.insert(Twice.end(), Data.begin(), Data.end());
  EXPECT_EQ(Bytes(Joined), Twice);
  NetBufRelease(Joined);
  EXPECT_EQ(JoinFreed, 1);

  NetBufRelease(Copy);
  NetBufRelease(Nbuf);
  EXPECT_EQ(FreeCalls, 0);
  NetBufRelease(Clone);
  EXPECT_EQ(FreeCalls, 1);
}

TEST_F(NetBufferTest, SumsFoldAndSwapAtOddOffsets) {
  const UINT8 Three[] = {0x01, 0x02, 0x03};
  EXPECT_EQ(NetBlockSum16(Three, 3), 0x0204);
  EXPECT_EQ(NetSum16Add(0xFFFF, 0x0002), 0x0002);
  std::vector<UINT8> Data(Three, Three + 3);
  NET_BUF* Nbuf = Wrap(Data, {1, 2});
  EXPECT_EQ(NetBufSum16(Nbuf), 0x0204);
  NetBufRelease(Nbuf);
}

TEST_F(NetBufferTest, ByteAtFindsTheViewAndStopsAtTheEnd) {
  std::vector<UINT8> Data = Counting(30);
  NET_BUF* Nbuf = Wrap(Data, {10, 20});
  UINT32 Index = 9;
  EXPECT_EQ(NetBufByteAt(Nbuf, 12, &Index), Data.data() + 12);
  EXPECT_EQ(Index, 1u);
  EXPECT_EQ(NetBufByteAt(Nbuf, 30, nullptr), nullptr);
  NetBufRelease(Nbuf);
}

TEST_F(NetBufferTest, FailedAllocationsLeakNothing) {
  std::vector<UINT8> Data = Counting(30);
  NET_BUF* Source = Wrap(Data, {10, 20});
  const UINTN Live = Memory.LiveCount();
  for (UINTN Successes = 0; Successes < 3; ++Successes) {
    Memory.FailAfter(Successes);
    NET_BUF* Made[] = {NetBufCreate(10), NetBufSlice(Source, 0, 30, 60),
                       NetBufReplicate(Source, 0)};
    Memory.StopFailing();
    for (NET_BUF* Each : Made) {
      if (Each != nullptr) NetBufRelease(Each);
    }
    EXPECT_EQ(Memory.LiveCount(), Live);
    EXPECT_EQ(Source->Vector->RefCnt, 1);
  }
  NetBufRelease(Source);
}

}  // namespace
