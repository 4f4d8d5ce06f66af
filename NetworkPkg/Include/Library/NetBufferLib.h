// Packets as lists of views on shared, reference-counted data blocks: headers are added in room
// kept in front of the data and stripped by moving a view's head, packets are cut into slices that
// share the data, and memory that a caller owns is wrapped with a callback that gives it back.
//
// Reference counts are plain counters: a buffer and its vector are used at one task priority at a
// time. Lengths and offsets are bytes; FromHead chooses the packet's head (true) or tail (false).
#pragma once

#include <Base/Status.h>
#include <Library/ListLib.h>

inline constexpr UINT32 kNetBufSignature = MakeSignature("nbuf");
inline constexpr UINT32 kNetVectorSignature = MakeSignature("nvec");
inline constexpr UINT32 kNetProtocolDataSize = 64;

// Bit 0 of NET_VECTOR::Flags: block 0 was allocated here and is freed with the vector, even when
// the vector's other blocks belong to a caller.
inline constexpr UINT32 kNetVectorOwnFirst = 0x1;

struct EFI_IP4_HEADER;

using NET_VECTOR_FREE = void(EFIAPI*)(void* Arg);

// One view. BlockHead <= Head <= Tail <= BlockTail; Size == Tail - Head.
struct NET_BLOCK_OP {
  UINT8* BlockHead;
  UINT8* BlockTail;
  UINT8* Head;
  UINT8* Tail;
  UINT32 Size;
};

struct NET_VECTOR_BLOCK {
  UINT32 Len;
  UINT8* Data;
};

struct NET_EXT_FRAGMENT {
  UINT32 Len;
  UINT8* Data;
};

// Blocks holds BlockCount entries: reach them through NetVectorBlocks.
struct NET_VECTOR {
  UINT32 Signature;
  INTN RefCnt;
  NET_VECTOR_FREE Free;  // nullptr: the vector owns every block.
  void* FreeArg;
  UINT32 Flags;
  UINT32 Len;  // Bytes of data memory, head room included.
  UINT32 BlockCount;
  NET_VECTOR_BLOCK Blocks[1];
};

// BlockOp holds BlockOpNum entries: reach them through NetBufViews.
struct NET_BUF {
  UINT32 Signature;
  INTN RefCnt;
  LIST_NODE Link;  // The owner's lists.
  union {
    UINT8* RawHead;
    EFI_IP4_HEADER* Ip4;
  } Ip;
  UINT8* TransportHead;
  UINT8* ExtraHead;
  UINT8 ProtocolData[kNetProtocolDataSize];
  NET_VECTOR* Vector;
  UINT32 BlockOpNum;
  UINT32 TotalSize;
  NET_BLOCK_OP BlockOp[1];
};

inline NET_BLOCK_OP* NetBufViews(NET_BUF* Nbuf) {
  return reinterpret_cast<NET_BLOCK_OP*>(reinterpret_cast<UINT8*>(Nbuf) +
                                         offsetof(NET_BUF, BlockOp));
}
inline NET_VECTOR_BLOCK* NetVectorBlocks(NET_VECTOR* Vector) {
  return reinterpret_cast<NET_VECTOR_BLOCK*>(reinterpret_cast<UINT8*>(Vector) +
                                             offsetof(NET_VECTOR, Blocks));
}
inline NET_BUF* NetBufFromLink(LIST_NODE* Link) {
  return reinterpret_cast<NET_BUF*>(reinterpret_cast<UINT8*>(Link) - offsetof(NET_BUF, Link));
}
inline UINT32 NetBlockHeadRoom(const NET_BLOCK_OP& Op) {
  return static_cast<UINT32>(Op.Head - Op.BlockHead);
}
inline UINT32 NetBlockTailRoom(const NET_BLOCK_OP& Op) {
  return static_cast<UINT32>(Op.BlockTail - Op.Tail);
}

// A zeroed record with room for BlockOpNum views (at least 1); with BlockCount > 0 also a zeroed
// vector of that many blocks. nullptr when memory runs out.
NET_BUF* NetBufCreateRecord(UINT32 BlockCount, UINT32 BlockOpNum);

// One uncleared block of Len (> 0) bytes, all of it tail room.
NET_BUF* NetBufCreate(UINT32 Len);

// Drops one reference; the last frees the blocks (or gives them back through Free) and the record.
void EFIAPI NetVectorRelease(void* Vector);
void NetBufRelease(NET_BUF* Nbuf);

// A second record on the same vector, with the same views. ExtraHead is not carried over.
NET_BUF* NetBufCloneShared(NET_BUF* Nbuf);

// A private copy of the bytes with HeadSpace bytes of head room; header pointers are not copied.
NET_BUF* NetBufReplicate(NET_BUF* Nbuf, UINT32 HeadSpace);

// The byte at Offset and the index of its view; nullptr past the end.
UINT8* NetBufByteAt(NET_BUF* Nbuf, UINT32 Offset, UINT32* Index);

// Sets view Index (and, for AttachBlock, vector block Index) to the whole of Len bytes at Data.
void NetBufAttachBlock(NET_BUF* Nbuf, UINT8* Data, UINT32 Len, UINT32 Index);
void NetBufAttachBlockView(NET_BUF* Nbuf, UINT8* Data, UINT32 Len, UINT32 Index);

// Bytes Offset to Offset + Len - 1 as a packet that shares the data, with HeadSpace bytes of head
// room of its own. nullptr for an empty or out-of-range byte range.
NET_BUF* NetBufSlice(NET_BUF* Nbuf, UINT32 Offset, UINT32 Len, UINT32 HeadSpace);

// A packet over the caller's memory, which is the caller's again when ExtFree(Arg) runs at the
// last release. Unless the first fragment holds them all, the first HeadLen bytes are copied
// into one block behind HeadSpace bytes of head room. The table reads as before afterwards.
NET_BUF* NetBufFromFragments(NET_EXT_FRAGMENT* ExtFragment, UINT32 ExtNum, UINT32 HeadSpace,
                             UINT32 HeadLen, NET_VECTOR_FREE ExtFree, void* Arg);

// One entry per non-empty view.
// EFI_BUFFER_TOO_SMALL  *ExtNum entries are not enough; *ExtNum is unchanged.
EFI_STATUS NetBufToFragments(NET_BUF* Nbuf, NET_EXT_FRAGMENT* ExtFragment, UINT32* ExtNum);

// One packet over the data of every buffer linked on BufList, which stay the caller's.
NET_BUF* NetBufJoinList(LIST_NODE* BufList, NET_VECTOR_FREE ExtFree, void* Arg);

// Moves the empty window of a fresh single-block buffer Len bytes up.
void NetBufReserveHeadRoom(NET_BUF* Nbuf, UINT32 Len);

// Len (> 0) uninitialised bytes more at the head or tail, inside existing room: the first of
// them, or nullptr (and no change) when no view has the room.
UINT8* NetBufGrow(NET_BUF* Nbuf, UINT32 Len, bool FromHead);

void NetBlockOpShrink(NET_BLOCK_OP* BlockOp, UINT32 Len, bool FromHead);

// Removes up to Len bytes; returns how many.
UINT32 NetBufShrink(NET_BUF* Nbuf, UINT32 Len, bool FromHead);

// Copies up to Len bytes from Offset; returns how many.
UINT32 NetBufCopyBytes(NET_BUF* Nbuf, UINT32 Offset, UINT32 Len, UINT8* Dest);

// Ones'-complement sums, not complemented. A block's words are read in memory order.
UINT16 NetBlockSum16(const UINT8* Data, UINT32 Len);
UINT16 NetSum16Add(UINT16 A, UINT16 B);
UINT16 NetBufSum16(NET_BUF* Nbuf);

// Drops one reference of a buffer whose external data the IPsec driver took over: Free is never
// called, only a first block of the library's own is freed.
void NetBufReleaseAfterIpSec(NET_BUF* Nbuf);
