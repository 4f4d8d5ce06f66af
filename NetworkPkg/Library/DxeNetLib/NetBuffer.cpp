// The network buffers. Every walk reaches views and blocks through NetBufViews and
// NetVectorBlocks, since the records are allocated longer than their declared one element.
#include <algorithm>

#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/NetBufferLib.h>

namespace {

void CheckBuf(const NET_BUF* Nbuf) {
  ASSERT(Nbuf != nullptr && Nbuf->Signature == kNetBufSignature);
}
void CheckVector(const NET_VECTOR* Vector) {
  ASSERT(Vector != nullptr && Vector->Signature == kNetVectorSignature);
}

UINTN RecordSize(UINT32 BlockOpNum) {
  return offsetof(NET_BUF, BlockOp) + UINTN{BlockOpNum} * sizeof(NET_BLOCK_OP);
}
UINTN VectorSize(UINT32 BlockCount) {
  return offsetof(NET_VECTOR, Blocks) + UINTN{BlockCount} * sizeof(NET_VECTOR_BLOCK);
}

void FreeVector(NET_VECTOR* Vector, bool CallFree) {
  NET_VECTOR_BLOCK* Blocks = NetVectorBlocks(Vector);
  if (Vector->Free == nullptr) {
    for (UINT32 Index = 0; Index < Vector->BlockCount; ++Index) {
      if (Blocks[Index].Data != nullptr) ReleasePool(Blocks[Index].Data);
    }
  } else {
    if ((Vector->Flags & kNetVectorOwnFirst) != 0 && Blocks[0].Data != nullptr) {
      ReleasePool(Blocks[0].Data);
    }
    if (CallFree) Vector->Free(Vector->FreeArg);
  }
  ReleasePool(Vector);
}

// The view at or after Index that holds packet offset Offset; Start is the packet offset of its
// first byte. Empty views are skipped.
UINT32 FindView(NET_BUF* Nbuf, UINT32 Offset, UINT32& Start) {
  const NET_BLOCK_OP* Ops = NetBufViews(Nbuf);
  UINT32 Cur = 0;
  for (UINT32 Index = 0; Index < Nbuf->BlockOpNum; ++Index) {
    if (Ops[Index].Size == 0) continue;
    if (Offset < Cur + Ops[Index].Size) {
      Start = Cur;
      return Index;
    }
    Cur += Ops[Index].Size;
  }
  Start = Cur;
  return Nbuf->BlockOpNum;
}

}  // namespace

NET_BUF* NetBufCreateRecord(UINT32 BlockCount, UINT32 BlockOpNum) {
  ASSERT(BlockOpNum >= 1);
  auto* Nbuf = static_cast<NET_BUF*>(AllocZeroPool(RecordSize(BlockOpNum)));
  if (Nbuf == nullptr) return nullptr;
  Nbuf->Signature = kNetBufSignature;
  Nbuf->RefCnt = 1;
  Nbuf->BlockOpNum = BlockOpNum;
  InitListHead(&Nbuf->Link);
  if (BlockCount != 0) {
    auto* Vector = static_cast<NET_VECTOR*>(AllocZeroPool(VectorSize(BlockCount)));
    if (Vector == nullptr) {
      ReleasePool(Nbuf);
      return nullptr;
    }
    Vector->Signature = kNetVectorSignature;
    Vector->RefCnt = 1;
    Vector->BlockCount = BlockCount;
    Nbuf->Vector = Vector;
  }
  return Nbuf;
}

NET_BUF* NetBufCreate(UINT32 Len) {
  ASSERT(Len > 0);
  NET_BUF* Nbuf = NetBufCreateRecord(1, 1);
  if (Nbuf == nullptr) return nullptr;
  auto* Data = static_cast<UINT8*>(AllocPool(Len));
  if (Data == nullptr) {
    ReleasePool(Nbuf->Vector);
    ReleasePool(Nbuf);
    return nullptr;
  }
  Nbuf->Vector->Len = Len;
  NetVectorBlocks(Nbuf->Vector)[0] = {Len, Data};
  NET_BLOCK_OP& Op = NetBufViews(Nbuf)[0];
  Op = {Data, Data + Len, Data, Data, 0};
  return Nbuf;
}

void EFIAPI NetVectorRelease(void* Arg) {
  auto* Vector = static_cast<NET_VECTOR*>(Arg);
  CheckVector(Vector);
  ASSERT(Vector->RefCnt > 0);
  if (--Vector->RefCnt == 0) FreeVector(Vector, true);
}

void NetBufRelease(NET_BUF* Nbuf) {
  CheckBuf(Nbuf);
  ASSERT(Nbuf->RefCnt > 0);
  if (--Nbuf->RefCnt != 0) return;
  NetVectorRelease(Nbuf->Vector);
  ReleasePool(Nbuf);
}

void NetBufReleaseAfterIpSec(NET_BUF* Nbuf) {
  CheckBuf(Nbuf);
  ASSERT(Nbuf->RefCnt > 0);
  ASSERT(Nbuf->Vector->RefCnt > 0);
  if (--Nbuf->RefCnt != 0) return;
  NET_VECTOR* Vector = Nbuf->Vector;
  if (--Vector->RefCnt == 0) {
    NET_VECTOR_BLOCK* Blocks = NetVectorBlocks(Vector);
    if ((Vector->Flags & kNetVectorOwnFirst) != 0 && Blocks[0].Data != nullptr) {
      ReleasePool(Blocks[0].Data);
    }
    ReleasePool(Vector);
  }
  ReleasePool(Nbuf);
}

NET_BUF* NetBufCloneShared(NET_BUF* Nbuf) {
  CheckBuf(Nbuf);
  auto* Clone = static_cast<NET_BUF*>(AllocPool(RecordSize(Nbuf->BlockOpNum)));
  if (Clone == nullptr) return nullptr;
  CopyMem(Clone, Nbuf, RecordSize(Nbuf->BlockOpNum));
  Clone->RefCnt = 1;
  InitListHead(&Clone->Link);
  Clone->ExtraHead = nullptr;
  ++Nbuf->Vector->RefCnt;
  return Clone;
}

NET_BUF* NetBufReplicate(NET_BUF* Nbuf, UINT32 HeadSpace) {
  CheckBuf(Nbuf);
  NET_BUF* Copy = NetBufCreate(Nbuf->TotalSize + HeadSpace);
  if (Copy == nullptr) return nullptr;
  CopyMem(Copy->ProtocolData, Nbuf->ProtocolData, kNetProtocolDataSize);
  NetBufReserveHeadRoom(Copy, HeadSpace);
  if (Nbuf->TotalSize != 0) {
    UINT8* Dest = NetBufGrow(Copy, Nbuf->TotalSize, false);
    NetBufCopyBytes(Nbuf, 0, Nbuf->TotalSize, Dest);
  }
  return Copy;
}

UINT8* NetBufByteAt(NET_BUF* Nbuf, UINT32 Offset, UINT32* Index) {
  CheckBuf(Nbuf);
  if (Offset >= Nbuf->TotalSize) return nullptr;
  UINT32 Start = 0;
  const UINT32 View = FindView(Nbuf, Offset, Start);
  if (Index != nullptr) *Index = View;
  return NetBufViews(Nbuf)[View].Head + (Offset - Start);
}

void NetBufAttachBlockView(NET_BUF* Nbuf, UINT8* Data, UINT32 Len, UINT32 Index) {
  CheckBuf(Nbuf);
  ASSERT(Index < Nbuf->BlockOpNum);
  NetBufViews(Nbuf)[Index] = {Data, Data + Len, Data, Data + Len, Len};
}

void NetBufAttachBlock(NET_BUF* Nbuf, UINT8* Data, UINT32 Len, UINT32 Index) {
  CheckBuf(Nbuf);
  ASSERT(Index < Nbuf->BlockOpNum);
  ASSERT(Index < Nbuf->Vector->BlockCount);
  NetVectorBlocks(Nbuf->Vector)[Index] = {Len, Data};
  NetBufAttachBlockView(Nbuf, Data, Len, Index);
}

NET_BUF* NetBufSlice(NET_BUF* Nbuf, UINT32 Offset, UINT32 Len, UINT32 HeadSpace) {
  CheckBuf(Nbuf);
  if (Len == 0 || Offset > Nbuf->TotalSize || Len > Nbuf->TotalSize - Offset) return nullptr;

  NET_BLOCK_OP* Ops = NetBufViews(Nbuf);
  UINT32 Cur = 0;
  const UINT32 First = FindView(Nbuf, Offset, Cur);
  const UINT32 FirstSkip = Offset - Cur;
  UINT32 FirstLen = Cur + Ops[First].Size - Offset;
  UINT32 Last = First;
  UINT32 LastLen = 0;
  if (Len <= FirstLen) {
    FirstLen = LastLen = Len;
  } else {
    Cur += Ops[First].Size;
    for (Last = First + 1; Last < Nbuf->BlockOpNum; ++Last) {
      if (Offset + Len <= Cur + Ops[Last].Size) break;
      Cur += Ops[Last].Size;
    }
    LastLen = Offset + Len - Cur;
  }
  ASSERT(Last >= First);

  NET_BUF* Slice = NetBufCreateRecord(1, Last - First + 2);
  if (Slice == nullptr) return nullptr;
  UINT8* Room = nullptr;
  if (HeadSpace != 0) {
    Room = static_cast<UINT8*>(AllocPool(HeadSpace));
    if (Room == nullptr) {
      ReleasePool(Slice->Vector);
      ReleasePool(Slice);
      return nullptr;
    }
  }
  NET_VECTOR* Vector = Slice->Vector;
  Vector->Free = NetVectorRelease;
  Vector->FreeArg = Nbuf->Vector;
  Vector->Flags = kNetVectorOwnFirst;
  Vector->Len = HeadSpace;
  ++Nbuf->Vector->RefCnt;

  NET_BLOCK_OP* SliceOps = NetBufViews(Slice);
  NetBufAttachBlock(Slice, Room, HeadSpace, 0);
  SliceOps[0].Head += HeadSpace;
  SliceOps[0].Size = 0;

  UINT32 Index = 1;
  NetBufAttachBlockView(Slice, Ops[First].Head + FirstSkip, FirstLen, Index++);
  for (UINT32 Middle = First + 1; Middle < Last; ++Middle) {
    NetBufAttachBlockView(Slice, Ops[Middle].Head, Ops[Middle].Size, Index++);
  }
  if (Last != First) NetBufAttachBlockView(Slice, Ops[Last].Head, LastLen, Index++);

  Slice->TotalSize = Len;
  CopyMem(Slice->ProtocolData, Nbuf->ProtocolData, kNetProtocolDataSize);
  return Slice;
}

namespace {

// The header gathered from the front of the fragments. The fragment that crosses its end is cut
// in place, and put back with Restore.
struct GatheredHeader {
  UINT32 Copied = 0;
  UINT32 Consumed = 0;  // Fragments wholly copied.
  NET_EXT_FRAGMENT Saved{};
  UINT32 SavedIndex = 0;

  void Restore(NET_EXT_FRAGMENT* ExtFragment, UINT32 ExtNum) const {
    if (SavedIndex < ExtNum) ExtFragment[SavedIndex] = Saved;
  }
};

GatheredHeader GatherHeader(NET_EXT_FRAGMENT* ExtFragment, UINT32 ExtNum, UINT8* Header,
                            UINT32 HeadLen) {
  GatheredHeader Cut;
  Cut.SavedIndex = ExtNum;
  for (UINT32 Index = 0; Index < ExtNum && Cut.Copied < HeadLen; ++Index) {
    const UINT32 Left = HeadLen - Cut.Copied;
    if (ExtFragment[Index].Len <= Left) {
      CopyMem(Header + Cut.Copied, ExtFragment[Index].Data, ExtFragment[Index].Len);
      Cut.Copied += ExtFragment[Index].Len;
      ++Cut.Consumed;
    } else {
      CopyMem(Header + Cut.Copied, ExtFragment[Index].Data, Left);
      Cut.Copied += Left;
      Cut.Saved = ExtFragment[Index];
      Cut.SavedIndex = Index;
      ExtFragment[Index].Data += Left;
      ExtFragment[Index].Len -= Left;
    }
  }
  return Cut;
}

// The first block (head space, then the gathered header) and the fragments not wholly copied.
void AttachFragments(NET_BUF* Nbuf, UINT8* FirstBlock, UINT32 HeadSpace, const GatheredHeader& Cut,
                     NET_EXT_FRAGMENT* ExtFragment, UINT32 ExtNum) {
  UINT32 Index = 0;
  if (FirstBlock != nullptr) {
    NetBufAttachBlock(Nbuf, FirstBlock, HeadSpace + Cut.Copied, 0);
    NET_BLOCK_OP& Op = NetBufViews(Nbuf)[0];
    Op.Head += HeadSpace;
    Op.Size = Cut.Copied;
    Index = 1;
  }
  UINT32 Total = Cut.Copied;
  for (UINT32 Fragment = Cut.Consumed; Fragment < ExtNum; ++Fragment) {
    NetBufAttachBlock(Nbuf, ExtFragment[Fragment].Data, ExtFragment[Fragment].Len, Index++);
    Total += ExtFragment[Fragment].Len;
  }
  Nbuf->TotalSize = Total;
  Nbuf->Vector->Len = Total + HeadSpace;
}

}  // namespace

NET_BUF* NetBufFromFragments(NET_EXT_FRAGMENT* ExtFragment, UINT32 ExtNum, UINT32 HeadSpace,
                             UINT32 HeadLen, NET_VECTOR_FREE ExtFree, void* Arg) {
  ASSERT((ExtFragment != nullptr) && (ExtNum > 0) && (ExtFree != nullptr));
  if (ExtFragment[0].Len >= HeadLen || ExtNum == 1) HeadLen = 0;

  UINT8* FirstBlock = nullptr;
  UINT32 BlockNum = ExtNum;
  if (HeadSpace != 0 || HeadLen != 0) {
    FirstBlock = static_cast<UINT8*>(AllocPool(HeadSpace + HeadLen));
    if (FirstBlock == nullptr) return nullptr;
    ++BlockNum;
  }

  GatheredHeader Cut;
  Cut.SavedIndex = ExtNum;
  if (HeadLen != 0) Cut = GatherHeader(ExtFragment, ExtNum, FirstBlock + HeadSpace, HeadLen);
  BlockNum -= Cut.Consumed;

  NET_BUF* Nbuf = NetBufCreateRecord(BlockNum, BlockNum);
  if (Nbuf == nullptr) {
    Cut.Restore(ExtFragment, ExtNum);
    if (FirstBlock != nullptr) ReleasePool(FirstBlock);
    return nullptr;
  }
  NET_VECTOR* Vector = Nbuf->Vector;
  Vector->Free = ExtFree;
  Vector->FreeArg = Arg;
  Vector->Flags = FirstBlock != nullptr ? kNetVectorOwnFirst : 0;
  AttachFragments(Nbuf, FirstBlock, HeadSpace, Cut, ExtFragment, ExtNum);
  Cut.Restore(ExtFragment, ExtNum);
  return Nbuf;
}

EFI_STATUS NetBufToFragments(NET_BUF* Nbuf, NET_EXT_FRAGMENT* ExtFragment, UINT32* ExtNum) {
  CheckBuf(Nbuf);
  const NET_BLOCK_OP* Ops = NetBufViews(Nbuf);
  UINT32 Used = 0;
  for (UINT32 Index = 0; Index < Nbuf->BlockOpNum; ++Index) {
    if (Ops[Index].Size == 0) continue;
    if (Used >= *ExtNum) return EFI_BUFFER_TOO_SMALL;
    ExtFragment[Used++] = {Ops[Index].Size, Ops[Index].Head};
  }
  *ExtNum = Used;
  return EFI_SUCCESS;
}

NET_BUF* NetBufJoinList(LIST_NODE* BufList, NET_VECTOR_FREE ExtFree, void* Arg) {
  UINT32 Count = 0;
  for (LIST_NODE* Link = BufList->ForwardLink; Link != BufList; Link = Link->ForwardLink) {
    NET_BUF* Nbuf = NetBufFromLink(Link);
    CheckBuf(Nbuf);
    Count += Nbuf->BlockOpNum;
  }
  if (Count == 0) return nullptr;
  auto* Fragments = static_cast<NET_EXT_FRAGMENT*>(AllocPool(Count * sizeof(NET_EXT_FRAGMENT)));
  if (Fragments == nullptr) return nullptr;
  UINT32 Used = 0;
  for (LIST_NODE* Link = BufList->ForwardLink; Link != BufList; Link = Link->ForwardLink) {
    NET_BUF* Nbuf = NetBufFromLink(Link);
    const NET_BLOCK_OP* Ops = NetBufViews(Nbuf);
    for (UINT32 Index = 0; Index < Nbuf->BlockOpNum; ++Index) {
      if (Ops[Index].Size != 0) Fragments[Used++] = {Ops[Index].Size, Ops[Index].Head};
    }
  }
  NET_BUF* Joined = Used == 0 ? nullptr : NetBufFromFragments(Fragments, Used, 0, 0, ExtFree, Arg);
  ReleasePool(Fragments);
  return Joined;
}

void NetBufReserveHeadRoom(NET_BUF* Nbuf, UINT32 Len) {
  CheckBuf(Nbuf);
  ASSERT((Nbuf->BlockOpNum == 1) && (Nbuf->TotalSize == 0));
  ASSERT((Nbuf->Vector->Free == nullptr) && (Nbuf->Vector->Len >= Len));
  NET_BLOCK_OP& Op = NetBufViews(Nbuf)[0];
  Op.Head += Len;
  Op.Tail += Len;
  ASSERT(Op.Tail <= Op.BlockTail);
}

UINT8* NetBufGrow(NET_BUF* Nbuf, UINT32 Len, bool FromHead) {
  CheckBuf(Nbuf);
  ASSERT(Len > 0);
  NET_BLOCK_OP* Ops = NetBufViews(Nbuf);
  UINT32 Index = 0;
  UINT8* Result = nullptr;
  if (FromHead) {
    if (Nbuf->TotalSize != 0) {
      NetBufByteAt(Nbuf, 0, &Index);
      if (Index > 0 && NetBlockHeadRoom(Ops[Index]) < Len) --Index;
    }
    if (NetBlockHeadRoom(Ops[Index]) < Len) return nullptr;
    Ops[Index].Head -= Len;
    Result = Ops[Index].Head;
  } else {
    if (Nbuf->TotalSize != 0) {
      NetBufByteAt(Nbuf, Nbuf->TotalSize - 1, &Index);
      if (NetBlockTailRoom(Ops[Index]) < Len && Index < Nbuf->BlockOpNum - 1) ++Index;
    }
    if (NetBlockTailRoom(Ops[Index]) < Len) return nullptr;
    Result = Ops[Index].Tail;
    Ops[Index].Tail += Len;
  }
  Ops[Index].Size += Len;
  Nbuf->TotalSize += Len;
  return Result;
}

void NetBlockOpShrink(NET_BLOCK_OP* BlockOp, UINT32 Len, bool FromHead) {
  ASSERT((BlockOp != nullptr) && (BlockOp->Size >= Len));
  BlockOp->Size -= Len;
  if (FromHead) {
    BlockOp->Head += Len;
  } else {
    BlockOp->Tail -= Len;
  }
}

UINT32 NetBufShrink(NET_BUF* Nbuf, UINT32 Len, bool FromHead) {
  CheckBuf(Nbuf);
  if (Len == 0 || Nbuf->TotalSize == 0) return 0;
  Len = std::min(Len, Nbuf->TotalSize);
  Nbuf->TotalSize -= Len;
  NET_BLOCK_OP* Ops = NetBufViews(Nbuf);
  UINT32 Left = Len;
  for (UINT32 Step = 0; Step < Nbuf->BlockOpNum && Left != 0; ++Step) {
    NET_BLOCK_OP& Op = Ops[FromHead ? Step : Nbuf->BlockOpNum - 1 - Step];
    if (Op.Size == 0) continue;
    const UINT32 Cut = std::min(Left, Op.Size);
    NetBlockOpShrink(&Op, Cut, FromHead);
    Left -= Cut;
  }
  return Len;
}

UINT32 NetBufCopyBytes(NET_BUF* Nbuf, UINT32 Offset, UINT32 Len, UINT8* Dest) {
  CheckBuf(Nbuf);
  ASSERT(Dest);
  if (Len == 0 || Offset >= Nbuf->TotalSize) return 0;
  Len = std::min(Len, Nbuf->TotalSize - Offset);
  const NET_BLOCK_OP* Ops = NetBufViews(Nbuf);
  UINT32 Start = 0;
  UINT32 Index = FindView(Nbuf, Offset, Start);
  UINT32 Skip = Offset - Start;
  UINT32 Copied = 0;
  for (; Index < Nbuf->BlockOpNum && Copied < Len; ++Index) {
    if (Ops[Index].Size == 0) continue;
    const UINT32 Part = std::min(Ops[Index].Size - Skip, Len - Copied);
    CopyMem(Dest + Copied, Ops[Index].Head + Skip, Part);
    Copied += Part;
    Skip = 0;
  }
  return Copied;
}

UINT16 NetBlockSum16(const UINT8* Data, UINT32 Len) {
  UINT32 Sum = 0;
  UINT32 Index = 0;
  for (; Index + 1 < Len; Index += 2) Sum += UINT32{Data[Index]} | UINT32{Data[Index + 1]} << 8;
  if ((Len & 1) != 0) Sum += Data[Len - 1];
  while ((Sum >> 16) != 0) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return static_cast<UINT16>(Sum);
}

UINT16 NetSum16Add(UINT16 A, UINT16 B) {
  UINT32 Sum = UINT32{A} + B;
  if (Sum > 0xFFFF) Sum = (Sum & 0xFFFF) + 1;
  return static_cast<UINT16>(Sum);
}

UINT16 NetBufSum16(NET_BUF* Nbuf) {
  CheckBuf(Nbuf);
  const NET_BLOCK_OP* Ops = NetBufViews(Nbuf);
  UINT16 Total = 0;
  UINT32 Offset = 0;
  for (UINT32 Index = 0; Index < Nbuf->BlockOpNum; ++Index) {
    if (Ops[Index].Size == 0) continue;
    UINT16 Sum = NetBlockSum16(Ops[Index].Head, Ops[Index].Size);
    if ((Offset & 1) != 0) Sum = static_cast<UINT16>(Sum << 8 | Sum >> 8);
    Total = NetSum16Add(Total, Sum);
    Offset += Ops[Index].Size;
  }
  return Total;
}
