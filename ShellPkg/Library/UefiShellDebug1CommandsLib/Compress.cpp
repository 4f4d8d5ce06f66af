// LZ77 over an 8 KiB window, whose matches come from a suffix trie of the window's strings, with a
// one-step lazy choice between a literal and a match; then static Huffman codes for each block of
// items, with code lengths of at most 16 bits.
//
// Trie nodes are 16-bit numbers: 0 is none, 1-8191 internal nodes from a free list, 8192 + b the
// root of the strings that begin with byte b, and a leaf is its string's text position
// (8192-16383). A node's position has bit 15 set while its update is pending.
#include "Compress.h"

#include <Library/AllocationLib.h>
#include <Support/PoolPtr.h>

namespace {

using Node = INT16;

constexpr INT32 kWindowBits = 13;
constexpr INT32 kWindow = 1 << kWindowBits;
constexpr INT32 kLongestMatch = 256;
constexpr INT32 kShortestMatch = 3;
constexpr INT32 kCharCount = 510;
constexpr INT32 kPositionCount = 14;
constexpr INT32 kLengthCount = 19;
constexpr INT32 kSmallCount =
    kLengthCount;  // The larger of the position and code-length alphabets.
constexpr INT32 kCharCountBits = 9;
constexpr INT32 kLengthCountBits = 5;
constexpr INT32 kPositionCountBits = 4;
constexpr INT32 kLongestCode = 16;
constexpr INT32 kHashEnd = 3 * kWindow + (kWindow / 512 + 1) * 255;
constexpr UINT16 kPending = 0x8000;
constexpr UINTN kFirstBlockSize = 16384;
constexpr UINTN kSmallestBlockSize = 4096;
constexpr UINTN kHeaderSize = 8;

struct Work {
  UINT8 Text[2 * kWindow + kLongestMatch];
  UINT8 Level[kWindow + 256];
  UINT8 ChildCount[kWindow + 256];
  UINT16 Position[kWindow + 256];
  Node Parent[2 * kWindow];
  INT32 Previous[2 * kWindow];
  INT32 Next[kHashEnd + 1];
  // The Huffman stage.
  UINT16 CharFrequency[2 * kCharCount - 1];
  UINT16 PositionFrequency[2 * kPositionCount - 1];
  UINT16 LengthFrequency[2 * kLengthCount - 1];
  UINT8 CharLength[kCharCount];
  UINT16 CharCode[kCharCount];
  UINT8 SmallLength[kSmallCount];
  UINT16 SmallCode[kSmallCount];
  UINT16 Left[2 * kCharCount - 1];
  UINT16 Right[2 * kCharCount - 1];
  INT16 Heap[kCharCount + 1];
  UINT16 LengthCount[kLongestCode + 1];
};

class Encoder {
 public:
  Encoder(Work& State, UINT8* Block, UINTN BlockSize, const UINT8* Source, UINT64 SourceSize,
          UINT8* Destination, UINT64 Room)
      : W(State),
        mBlock(Block),
        mBlockSize(BlockSize),
        mSource(Source),
        mSourceSize(SourceSize),
        mDestination(Destination),
        mRoom(Room) {}

  // Returns the size of the whole image.
  UINT64 Run() {
    mCursor = 0;
    PutUint32(0);
    PutUint32(0);
    InitTrie();
    StartCoding();
    mRemaining = ReadInput(&W.Text[kWindow], kWindow + kLongestMatch);
    mMatchLength = 0;
    mPos = kWindow;
    InsertString();
    ClipMatch();
    while (mRemaining > 0) {
      const INT32 LastLength = mMatchLength;
      const INT32 LastPosition = mMatchPosition;
      Advance();
      ClipMatch();
      if (mMatchLength > LastLength || LastLength < kShortestMatch) {
        RecordToken(W.Text[mPos - 1], 0);
        continue;
      }
      RecordToken(LastLength + (256 - kShortestMatch),
                  static_cast<UINT32>((mPos - LastPosition - 2) & (kWindow - 1)));
      for (INT32 Count = LastLength - 1; Count > 0; --Count) Advance();
      ClipMatch();
    }
    SendBlock();
    PutBits(7, 0);
    PutByte(0);
    const UINT64 Compressed = mCursor - kHeaderSize;
    mCursor = 0;
    PutUint32(static_cast<UINT32>(Compressed));
    PutUint32(static_cast<UINT32>(mConsumed));
    return Compressed + kHeaderSize;
  }

 private:
  // Output: every byte is counted, and stored while there is room.
  void PutByte(UINT8 Byte) {
    if (mCursor < mRoom) mDestination[mCursor] = Byte;
    ++mCursor;
  }
  void PutUint32(UINT32 Value) {
    for (UINTN Index = 0; Index < 4; ++Index) PutByte(static_cast<UINT8>(Value >> (8 * Index)));
  }
  // Most significant bit first; Count is at most 16.
  void PutBits(INT32 Count, UINT32 Value) {
    if (Count < mFreeBits) {
      mPending |= Value << (mFreeBits -= Count);
      return;
    }
    Count -= mFreeBits;
    PutByte(static_cast<UINT8>(mPending | Value >> Count));
    if (Count < 8) {
      mFreeBits = 8 - Count;
      mPending = Value << mFreeBits;
      return;
    }
    Count -= 8;
    PutByte(static_cast<UINT8>(Value >> Count));
    mFreeBits = 8 - Count;
    mPending = Value << mFreeBits;
  }

  UINTN ReadInput(UINT8* Target, UINTN Count) {
    const UINT64 Left = mSourceSize - mConsumed;
    const UINTN Taken = static_cast<UINTN>(Left < Count ? Left : Count);
    __builtin_memcpy(Target, mSource + mConsumed, Taken);
    mConsumed += Taken;
    return Taken;
  }

  void ClipMatch() {
    if (mMatchLength > static_cast<INT32>(mRemaining))
      mMatchLength = static_cast<INT32>(mRemaining);
  }

  static INT32 Hash(INT32 Parent, UINT8 Byte) {
    return Parent + (Byte << (kWindowBits - 9)) + 2 * kWindow;
  }

  void InitTrie() {
    for (INT32 Root = kWindow; Root < kWindow + 256; ++Root) {
      W.Level[Root] = 1;
      W.Position[Root] = 0;
    }
    for (INT32 Leaf = kWindow; Leaf < 2 * kWindow; ++Leaf) W.Parent[Leaf] = 0;
    mAvailable = 1;
    for (INT32 Index = 1; Index < kWindow - 1; ++Index) W.Next[Index] = Index + 1;
    W.Next[kWindow - 1] = 0;
    for (INT32 Index = 2 * kWindow; Index <= kHashEnd; ++Index) W.Next[Index] = 0;
  }

  INT32 Child(INT32 Parent, UINT8 Byte) {
    INT32 Found = W.Next[Hash(Parent, Byte)];
    // The sentinel ends the walk at none.
    W.Parent[0] = static_cast<Node>(Parent);
    while (W.Parent[Found] != Parent) Found = W.Next[Found];
    return Found;
  }

  void MakeChild(INT32 Parent, UINT8 Byte, INT32 Child) {
    const INT32 Head = Hash(Parent, Byte);
    const INT32 Old = W.Next[Head];
    W.Next[Head] = Child;
    W.Next[Child] = Old;
    W.Previous[Old] = Child;
    W.Previous[Child] = Head;
    W.Parent[Child] = static_cast<Node>(Parent);
    ++W.ChildCount[Parent];
  }

  // A new internal node takes Old's place at the depth of the current match.
  void Split(INT32 Old) {
    const INT32 New = mAvailable;
    mAvailable = W.Next[New];
    W.ChildCount[New] = 0;
    INT32 Link = W.Previous[Old];
    W.Previous[New] = Link;
    W.Next[Link] = New;
    Link = W.Next[Old];
    W.Next[New] = Link;
    W.Previous[Link] = New;
    W.Parent[New] = W.Parent[Old];
    W.Level[New] = static_cast<UINT8>(mMatchLength);
    W.Position[New] = static_cast<UINT16>(mPos);
    MakeChild(New, W.Text[mMatchPosition + mMatchLength], Old);
    MakeChild(New, W.Text[mPos + mMatchLength], mPos);
  }

  // Inserts the string at the current position and finds its longest match in the window.
  void InsertString() {
    INT32 Parent = 0;
    INT32 Current = 0;
    if (mMatchLength >= 4) {
      ResumeLastMatch(Parent, Current);
    } else if (!StartAtRoot(Parent, Current)) {
      return;
    }
    if (Descend(Parent, Current)) ReplaceLeaf(Parent, Current);
  }

  // The last match, one byte on, is still in the trie: the search starts from there, and the
  // nodes above it take the current position.
  void ResumeLastMatch(INT32& Parent, INT32& Current) {
    --mMatchLength;
    Current = (mMatchPosition + 1) | kWindow;
    while ((Parent = W.Parent[Current]) == 0) Current = W.Next[Current];
    while (W.Level[Parent] >= mMatchLength) {
      Current = Parent;
      Parent = W.Parent[Parent];
    }
    INT32 Up = Parent;
    while ((W.Position[Up] & kPending) != 0) {
      W.Position[Up] = static_cast<UINT16>(mPos);
      Up = W.Parent[Up];
    }
    if (Up < kWindow) W.Position[Up] = static_cast<UINT16>(mPos | kPending);
  }

  // The root's child under the second byte; false when there is none and the new leaf is linked
  // there.
  bool StartAtRoot(INT32& Parent, INT32& Current) {
    Parent = W.Text[mPos] + kWindow;
    const UINT8 Byte = W.Text[mPos + 1];
    if ((Current = Child(Parent, Byte)) == 0) {
      MakeChild(Parent, Byte, mPos);
      mMatchLength = 1;
      return false;
    }
    mMatchLength = 2;
    return true;
  }

  // Follows the string down from Current, splitting an edge where it differs or linking the new
  // leaf where a child is missing; true when it matched a whole leaf.
  bool Descend(INT32& Parent, INT32& Current) {
    for (;;) {
      INT32 Depth = 0;
      if (Current >= kWindow) {
        Depth = kLongestMatch;
        mMatchPosition = Current;
      } else {
        Depth = W.Level[Current];
        mMatchPosition = W.Position[Current] & ~kPending;
      }
      if (mMatchPosition >= mPos) mMatchPosition -= kWindow;
      while (mMatchLength < Depth) {
        if (W.Text[mPos + mMatchLength] != W.Text[mMatchPosition + mMatchLength]) {
          Split(Current);
          return false;
        }
        ++mMatchLength;
      }
      if (mMatchLength >= kLongestMatch) return true;
      W.Position[Current] = static_cast<UINT16>(mPos);
      Parent = Current;
      const UINT8 Byte = W.Text[mPos + mMatchLength];
      if ((Current = Child(Parent, Byte)) == 0) {
        MakeChild(Parent, Byte, mPos);
        return false;
      }
      ++mMatchLength;
    }
  }

  // A match of the longest length: the new leaf replaces the old one.
  void ReplaceLeaf(INT32 Parent, INT32 Old) {
    INT32 Link = W.Previous[Old];
    W.Previous[mPos] = Link;
    W.Next[Link] = mPos;
    Link = W.Next[Old];
    W.Next[mPos] = Link;
    W.Previous[Link] = mPos;
    W.Parent[mPos] = static_cast<Node>(Parent);
    W.Parent[Old] = 0;
    W.Next[Old] = mPos;
  }

  // Removes the string that has just left the window.
  void RemoveString() {
    if (W.Parent[mPos] == 0) return;
    INT32 Before = W.Previous[mPos];
    INT32 After = W.Next[mPos];
    W.Next[Before] = After;
    W.Previous[After] = Before;
    const INT32 Parent = W.Parent[mPos];
    W.Parent[mPos] = 0;
    if (Parent >= kWindow) return;
    // Counts are bytes and wrap as bytes.
    --W.ChildCount[Parent];
    if (W.ChildCount[Parent] > 1) return;
    INT32 Start = W.Position[Parent] & ~kPending;
    if (Start >= mPos) Start -= kWindow;
    INT32 Newest = Start;
    INT32 Up = W.Parent[Parent];
    INT32 Seen = 0;
    while (((Seen = W.Position[Up]) & kPending) != 0) {
      Seen &= ~kPending;
      if (Seen >= mPos) Seen -= kWindow;
      if (Seen > Newest) Newest = Seen;
      W.Position[Up] = static_cast<UINT16>(Newest | kWindow);
      Up = W.Parent[Up];
    }
    if (Up < kWindow) {
      if (Seen >= mPos) Seen -= kWindow;
      if (Seen > Newest) Newest = Seen;
      W.Position[Up] = static_cast<UINT16>(Newest | kWindow | kPending);
    }
    // The one child left takes the parent's place.
    const INT32 Only = Child(Parent, W.Text[Start + W.Level[Parent]]);
    Before = W.Previous[Only];
    After = W.Next[Only];
    W.Next[Before] = After;
    W.Previous[After] = Before;
    Before = W.Previous[Parent];
    W.Next[Before] = Only;
    W.Previous[Only] = Before;
    After = W.Next[Parent];
    W.Previous[After] = Only;
    W.Next[Only] = After;
    W.Parent[Only] = W.Parent[Parent];
    W.Parent[Parent] = 0;
    W.Next[Parent] = mAvailable;
    mAvailable = Parent;
  }

  void Advance() {
    --mRemaining;
    if (++mPos == 2 * kWindow) {
      __builtin_memmove(&W.Text[0], &W.Text[kWindow], kWindow + kLongestMatch);
      mRemaining += ReadInput(&W.Text[kWindow + kLongestMatch], kWindow);
      mPos = kWindow;
    }
    RemoveString();
    InsertString();
  }

  void StartCoding() {
    for (UINT16& Frequency : W.CharFrequency) Frequency = 0;
    for (UINT16& Frequency : W.PositionFrequency) Frequency = 0;
    mBlockIndex = 0;
    mFlagMask = 0;
    mFreeBits = 8;
    mPending = 0;
  }

  void RecordToken(UINT32 Symbol, UINT32 Position) {
    if ((mFlagMask >>= 1) == 0) {
      mFlagMask = 0x80;
      if (mBlockIndex >= mBlockSize - 24) {
        SendBlock();
        mBlockIndex = 0;
      }
      mFlagIndex = mBlockIndex++;
      mBlock[mFlagIndex] = 0;
    }
    mBlock[mBlockIndex++] = static_cast<UINT8>(Symbol);
    ++W.CharFrequency[Symbol];
    if (Symbol < 256) return;
    mBlock[mFlagIndex] |= mFlagMask;
    mBlock[mBlockIndex++] = static_cast<UINT8>(Position >> 8);
    mBlock[mBlockIndex++] = static_cast<UINT8>(Position);
    INT32 Bits = 0;
    for (UINT32 Rest = Position; Rest != 0; Rest >>= 1) ++Bits;
    ++W.PositionFrequency[Bits];
  }

  // Huffman codes.
  void SiftDown(INT32 Index) {
    const INT32 Moving = W.Heap[Index];
    INT32 Child = 0;
    while ((Child = 2 * Index) <= mHeapSize) {
      if (Child < mHeapSize && mFrequency[W.Heap[Child]] > mFrequency[W.Heap[Child + 1]]) ++Child;
      if (mFrequency[Moving] <= mFrequency[W.Heap[Child]]) break;
      W.Heap[Index] = W.Heap[Child];
      Index = Child;
    }
    W.Heap[Index] = static_cast<INT16>(Moving);
  }

  void CountDepths(INT32 Symbol, INT32 Depth) {
    if (Symbol < mSymbolCount) {
      ++W.LengthCount[Depth < kLongestCode ? Depth : kLongestCode];
      return;
    }
    CountDepths(W.Left[Symbol], Depth + 1);
    CountDepths(W.Right[Symbol], Depth + 1);
  }

  void MakeLengths(INT32 Root, UINT8* Lengths, const UINT16* Order) {
    for (UINT16& Count : W.LengthCount) Count = 0;
    CountDepths(Root, 0);
    UINT32 Sum = 0;
    for (INT32 Depth = kLongestCode; Depth > 0; --Depth) {
      Sum += static_cast<UINT32>(W.LengthCount[Depth]) << (kLongestCode - Depth);
    }
    // Depths beyond the longest code were counted as 16: move leaves up until the code is whole.
    while (Sum != UINT32{1} << kLongestCode) {
      --W.LengthCount[kLongestCode];
      for (INT32 Depth = kLongestCode - 1; Depth > 0; --Depth) {
        if (W.LengthCount[Depth] != 0) {
          --W.LengthCount[Depth];
          W.LengthCount[Depth + 1] += 2;
          break;
        }
      }
      --Sum;
    }
    for (INT32 Depth = kLongestCode; Depth > 0; --Depth) {
      for (INT32 Count = W.LengthCount[Depth]; Count > 0; --Count) {
        Lengths[*Order++] = static_cast<UINT8>(Depth);
      }
    }
  }

  void MakeCodes(INT32 Count, const UINT8* Lengths, UINT16* Codes) {
    UINT16 Start[kLongestCode + 2] = {};
    for (INT32 Depth = 1; Depth <= kLongestCode; ++Depth) {
      Start[Depth + 1] = static_cast<UINT16>((Start[Depth] + W.LengthCount[Depth]) << 1);
    }
    for (INT32 Symbol = 0; Symbol < Count; ++Symbol) {
      if (Lengths[Symbol] != 0) Codes[Symbol] = Start[Lengths[Symbol]]++;
    }
  }

  // Returns the root, or the one symbol that occurs (symbol 0 when none does).
  INT32 BuildCode(INT32 Count, UINT16* Frequency, UINT8* Lengths, UINT16* Codes) {
    mSymbolCount = Count;
    mFrequency = Frequency;
    mHeapSize = 0;
    W.Heap[1] = 0;
    for (INT32 Symbol = 0; Symbol < Count; ++Symbol) {
      Lengths[Symbol] = 0;
      if (Frequency[Symbol] != 0) W.Heap[++mHeapSize] = static_cast<INT16>(Symbol);
    }
    if (mHeapSize < 2) {
      Codes[W.Heap[1]] = 0;
      return W.Heap[1];
    }
    for (INT32 Index = mHeapSize / 2; Index >= 1; --Index) SiftDown(Index);
    // The order in which symbols leave the heap, least frequent first, is kept in Codes.
    UINT16* Order = Codes;
    INT32 Next = Count;
    INT32 Made = 0;
    do {
      const INT32 First = W.Heap[1];
      if (First < Count) *Order++ = static_cast<UINT16>(First);
      W.Heap[1] = W.Heap[mHeapSize--];
      SiftDown(1);
      const INT32 Second = W.Heap[1];
      if (Second < Count) *Order++ = static_cast<UINT16>(Second);
      Made = Next++;
      Frequency[Made] = static_cast<UINT16>(Frequency[First] + Frequency[Second]);
      W.Heap[1] = static_cast<INT16>(Made);
      SiftDown(1);
      W.Left[Made] = static_cast<UINT16>(First);
      W.Right[Made] = static_cast<UINT16>(Second);
    } while (mHeapSize > 1);
    MakeLengths(Made, Lengths, Codes);
    MakeCodes(Count, Lengths, Codes);
    return Made;
  }

  INT32 UsedCharLengths() const {
    INT32 Count = kCharCount;
    while (Count > 0 && W.CharLength[Count - 1] == 0) --Count;
    return Count;
  }

  void CountLengthFrequencies() {
    for (INT32 Index = 0; Index < kLengthCount; ++Index) W.LengthFrequency[Index] = 0;
    const INT32 Count = UsedCharLengths();
    for (INT32 Index = 0; Index < Count;) {
      const INT32 Length = W.CharLength[Index++];
      if (Length != 0) {
        ++W.LengthFrequency[Length + 2];
        continue;
      }
      INT32 Run = 1;
      while (Index < Count && W.CharLength[Index] == 0) {
        ++Index;
        ++Run;
      }
      if (Run <= 2) {
        W.LengthFrequency[0] = static_cast<UINT16>(W.LengthFrequency[0] + Run);
      } else if (Run <= 18) {
        ++W.LengthFrequency[1];
      } else if (Run == 19) {
        ++W.LengthFrequency[0];
        ++W.LengthFrequency[1];
      } else {
        ++W.LengthFrequency[2];
      }
    }
  }

  void WriteLengthTable(INT32 Count, INT32 CountBits, INT32 Special) {
    while (Count > 0 && W.SmallLength[Count - 1] == 0) --Count;
    PutBits(CountBits, static_cast<UINT32>(Count));
    for (INT32 Index = 0; Index < Count;) {
      const INT32 Length = W.SmallLength[Index++];
      if (Length <= 6) {
        PutBits(3, static_cast<UINT32>(Length));
      } else {
        PutBits(Length - 3, (UINT32{1} << (Length - 3)) - 2);
      }
      if (Index == Special) {
        while (Index < 6 && W.SmallLength[Index] == 0) ++Index;
        PutBits(2, static_cast<UINT32>((Index - 3) & 3));
      }
    }
  }

  void PutSmall(INT32 Symbol) { PutBits(W.SmallLength[Symbol], W.SmallCode[Symbol]); }

  void WriteCharLengths() {
    const INT32 Count = UsedCharLengths();
    PutBits(kCharCountBits, static_cast<UINT32>(Count));
    for (INT32 Index = 0; Index < Count;) {
      const INT32 Length = W.CharLength[Index++];
      if (Length != 0) {
        PutSmall(Length + 2);
        continue;
      }
      INT32 Run = 1;
      while (Index < Count && W.CharLength[Index] == 0) {
        ++Index;
        ++Run;
      }
      if (Run <= 2) {
        for (INT32 Each = 0; Each < Run; ++Each) PutSmall(0);
      } else if (Run <= 18) {
        PutSmall(1);
        PutBits(4, static_cast<UINT32>(Run - 3));
      } else if (Run == 19) {
        PutSmall(0);
        PutSmall(1);
        PutBits(4, 15);
      } else {
        PutSmall(2);
        PutBits(kCharCountBits, static_cast<UINT32>(Run - 20));
      }
    }
  }

  void PutPosition(UINT32 Position) {
    INT32 Bits = 0;
    for (UINT32 Rest = Position; Rest != 0; Rest >>= 1) ++Bits;
    PutSmall(Bits);
    if (Bits > 1) PutBits(Bits - 1, Position & (0xFFFFU >> (17 - Bits)));
  }

  void SendBlock() {
    INT32 Root = BuildCode(kCharCount, W.CharFrequency, W.CharLength, W.CharCode);
    const UINT32 Items = W.CharFrequency[Root];
    PutBits(16, Items);
    if (Root >= kCharCount) {
      CountLengthFrequencies();
      Root = BuildCode(kLengthCount, W.LengthFrequency, W.SmallLength, W.SmallCode);
      if (Root >= kLengthCount) {
        WriteLengthTable(kLengthCount, kLengthCountBits, 3);
      } else {
        PutBits(kLengthCountBits, 0);
        PutBits(kLengthCountBits, static_cast<UINT32>(Root));
      }
      WriteCharLengths();
    } else {
      PutBits(kLengthCountBits, 0);
      PutBits(kLengthCountBits, 0);
      PutBits(kCharCountBits, 0);
      PutBits(kCharCountBits, static_cast<UINT32>(Root));
    }
    Root = BuildCode(kPositionCount, W.PositionFrequency, W.SmallLength, W.SmallCode);
    if (Root >= kPositionCount) {
      WriteLengthTable(kPositionCount, kPositionCountBits, -1);
    } else {
      PutBits(kPositionCountBits, 0);
      PutBits(kPositionCountBits, static_cast<UINT32>(Root));
    }
    UINTN Index = 0;
    UINT32 Flags = 0;
    for (UINT32 Item = 0; Item < Items; ++Item) {
      Flags = Item % 8 == 0 ? mBlock[Index++] : Flags << 1;
      if ((Flags & 0x80) == 0) {
        const UINT8 Literal = mBlock[Index++];
        PutBits(W.CharLength[Literal], W.CharCode[Literal]);
        continue;
      }
      const INT32 Symbol = mBlock[Index++] + 256;
      PutBits(W.CharLength[Symbol], W.CharCode[Symbol]);
      const UINT32 Position = static_cast<UINT32>(mBlock[Index] << 8 | mBlock[Index + 1]);
      Index += 2;
      PutPosition(Position);
    }
    for (INT32 Symbol = 0; Symbol < kCharCount; ++Symbol) W.CharFrequency[Symbol] = 0;
    for (INT32 Symbol = 0; Symbol < kPositionCount; ++Symbol) W.PositionFrequency[Symbol] = 0;
  }

  Work& W;
  UINT8* mBlock;
  UINTN mBlockSize;
  const UINT8* mSource;
  UINT64 mSourceSize;
  UINT64 mConsumed = 0;
  UINT8* mDestination;
  UINT64 mRoom;
  UINT64 mCursor = 0;
  UINT32 mPending = 0;
  INT32 mFreeBits = 8;

  UINTN mRemaining = 0;
  INT32 mPos = 0;
  INT32 mMatchLength = 0;
  INT32 mMatchPosition = 0;
  INT32 mAvailable = 0;

  UINTN mBlockIndex = 0;
  UINTN mFlagIndex = 0;
  UINT32 mFlagMask = 0;

  INT32 mSymbolCount = 0;
  UINT16* mFrequency = nullptr;
  INT32 mHeapSize = 0;
};

}  // namespace

EFI_STATUS ShellCompressBuffer(const void* Source, UINT64 SourceSize, void* Destination,
                               UINT64* DestinationSize) {
  const auto State = PoolPtr<Work>::Zeroed(sizeof(Work));
  if (!State) return EFI_OUT_OF_RESOURCES;
  // The block buffer shrinks by a tenth until the pool gives it.
  UINTN BlockSize = kFirstBlockSize;
  PoolPtr<UINT8> Block = PoolPtr<UINT8>::Zeroed(BlockSize);
  while (!Block) {
    BlockSize = BlockSize / 10 * 9;
    if (BlockSize < kSmallestBlockSize) return EFI_OUT_OF_RESOURCES;
    Block = PoolPtr<UINT8>::Zeroed(BlockSize);
  }
  const UINT64 Room = Destination == nullptr ? 0 : *DestinationSize;
  Encoder Coder{*State,     Block.Get(),
                BlockSize,  static_cast<const UINT8*>(Source),
                SourceSize, static_cast<UINT8*>(Destination),
                Room};
  const UINT64 Size = Coder.Run();
  *DestinationSize = Size;
  return Size > Room ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}
