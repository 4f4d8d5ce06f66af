// The stream is read most significant bit first. Bits beyond the compressed data read as zeros,
// as the format pads its last byte, but a stream that would need more than a little of them is
// corrupt: that bounds every loop by the input's size.
#include <new>

#include <Library/UefiDecompressLib.h>

namespace {

constexpr UINTN kHeaderSize = 8;
constexpr UINTN kLiteralCount = 256;
constexpr UINTN kShortestMatch = 3;
constexpr UINTN kCharCount = 510;  // Literals and the match lengths 3 to 256.
constexpr UINTN kPositionCount = 14;
constexpr UINTN kLengthCount = 19;  // The code-length alphabet.
constexpr UINTN kPositionCountBits = 4;
constexpr UINTN kLengthCountBits = 5;
constexpr UINTN kCharCountBits = 9;
constexpr UINTN kLongestCode = 16;
constexpr UINTN kCharTableBits = 12;
constexpr UINTN kSmallTableBits = 8;
constexpr UINTN kTreeNodes = 2 * kCharCount - 1;
// Bytes of zeros past the end that a valid stream may still read (its last table lookups peek
// ahead by up to 16 bits).
constexpr UINT64 kPaddingBits = 64;

UINT32 ReadUint32(const UINT8* Bytes) {
  return Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | static_cast<UINT32>(Bytes[3]) << 24;
}

struct HuffmanTable {
  UINT16 Table[1 << kCharTableBits];
  UINT8 Lengths[kCharCount];
};

struct Scratch {
  HuffmanTable Chars;
  HuffmanTable Small;  // The code-length alphabet, then the positions.
  UINT16 Left[kTreeNodes];
  UINT16 Right[kTreeNodes];
};

class BitReader {
 public:
  BitReader(const UINT8* Bytes, UINTN Size) : mBytes(Bytes), mSize(Size) {}

  // The next Count (at most 16) bits, without consuming them.
  UINT32 Peek(UINTN Count) const {
    UINT32 Value = 0;
    for (UINTN Index = 0; Index < Count; ++Index) Value = Value << 1 | BitAt(mPosition + Index);
    return Value;
  }
  void Skip(UINTN Count) { mPosition += Count; }
  UINT32 Take(UINTN Count) {
    const UINT32 Value = Peek(Count);
    Skip(Count);
    return Value;
  }
  bool Overrun() const { return mPosition > UINT64{mSize} * 8 + kPaddingBits; }

 private:
  UINT32 BitAt(UINT64 Position) const {
    const UINT64 Byte = Position / 8;
    if (Byte >= mSize) return 0;
    return mBytes[Byte] >> (7 - Position % 8) & 1;
  }

  const UINT8* mBytes;
  UINTN mSize;
  UINT64 mPosition = 0;
};

class Decoder {
 public:
  Decoder(const UINT8* Stream, UINTN StreamSize, UINT8* Out, UINTN OutSize, Scratch& Work)
      : mBits(Stream, StreamSize), mOut(Out), mOutSize(OutSize), mWork(Work) {}

  bool Run() {
    while (mWritten < mOutSize) {
      if (!ReadBlock()) return false;
    }
    return !mBits.Overrun();
  }

 private:
  // Builds a lookup table of TableBits over the canonical code of Lengths, with tree nodes for the
  // longer codes. Only a complete code is accepted.
  bool MakeTable(UINTN Count, const UINT8* Lengths, UINTN TableBits, UINT16* Table) {
    UINT32 Counts[kLongestCode + 1] = {};
    for (UINTN Symbol = 0; Symbol < Count; ++Symbol) {
      if (Lengths[Symbol] > kLongestCode) return false;
      ++Counts[Lengths[Symbol]];
    }
    UINT32 Start[kLongestCode + 2] = {};
    for (UINTN Length = 1; Length <= kLongestCode; ++Length) {
      Start[Length + 1] = Start[Length] + (Counts[Length] << (kLongestCode - Length));
    }
    if (Start[kLongestCode + 1] != UINT32{1} << kLongestCode) return false;
    const UINTN Jut = kLongestCode - TableBits;
    UINT32 Weight[kLongestCode + 1] = {};
    for (UINTN Length = 1; Length <= kLongestCode; ++Length) {
      Weight[Length] = UINT32{1} << (kLongestCode - Length);
    }
    const UINTN TableSize = UINTN{1} << TableBits;
    for (UINTN Index = 0; Index < TableSize; ++Index) Table[Index] = 0;
    UINTN Available = Count;
    for (UINTN Symbol = 0; Symbol < Count; ++Symbol) {
      const UINTN Length = Lengths[Symbol];
      if (Length == 0) continue;
      const UINT32 Code = Start[Length];
      Start[Length] += Weight[Length];
      if (Length <= TableBits) {
        for (UINT32 Index = Code >> Jut; Index < Start[Length] >> Jut; ++Index) {
          Table[Index] = static_cast<UINT16>(Symbol);
        }
        continue;
      }
      // The first TableBits bits choose the entry; each further bit a branch.
      UINT16* Node = &Table[Code >> Jut];
      UINT32 Bit = UINT32{1} << (Jut - 1);
      for (UINTN Depth = TableBits; Depth < Length; ++Depth, Bit >>= 1) {
        if (*Node == 0 || *Node < Count) {
          // A slot that holds a shorter symbol cannot be a branch of a complete code.
          if (*Node != 0 || Available >= kTreeNodes) return false;
          mWork.Left[Available] = mWork.Right[Available] = 0;
          *Node = static_cast<UINT16>(Available++);
        }
        Node = (Code & Bit) != 0 ? &mWork.Right[*Node] : &mWork.Left[*Node];
      }
      if (*Node != 0) return false;
      *Node = static_cast<UINT16>(Symbol);
    }
    return true;
  }

  // The next symbol of a table built over Count symbols.
  UINTN Decode(const HuffmanTable& Code, UINTN Count, UINTN TableBits) {
    UINTN Symbol = Code.Table[mBits.Peek(TableBits)];
    if (Symbol >= Count) {
      const UINT32 Rest = mBits.Peek(kLongestCode);
      UINT32 Bit = UINT32{1} << (kLongestCode - TableBits - 1);
      for (UINTN Depth = TableBits; Symbol >= Count && Depth < kLongestCode; ++Depth, Bit >>= 1) {
        Symbol = (Rest & Bit) != 0 ? mWork.Right[Symbol] : mWork.Left[Symbol];
      }
    }
    mBits.Skip(Symbol < Count ? Code.Lengths[Symbol] : kLongestCode);
    return Symbol;
  }

  // A table of code lengths in the small alphabet: 3-bit lengths, longer ones in unary, and after
  // entry Special - 1 a 2-bit count of zero lengths.
  bool ReadSmallLengths(UINTN Count, UINTN CountBits, UINTN Special) {
    HuffmanTable& Small = mWork.Small;
    const UINTN Given = mBits.Take(CountBits);
    for (UINTN Index = 0; Index < kCharCount; ++Index) Small.Lengths[Index] = 0;
    if (Given == 0) {
      const UINT16 Only = static_cast<UINT16>(mBits.Take(CountBits));
      if (Only >= Count) return false;
      for (UINT16& Entry : Small.Table) Entry = Only;
      return true;
    }
    if (Given > Count) return false;
    for (UINTN Index = 0; Index < Given;) {
      UINTN Length = mBits.Take(3);
      if (Length == 7) {
        while (mBits.Take(1) == 1) {
          if (++Length > kLongestCode) return false;
        }
      }
      Small.Lengths[Index++] = static_cast<UINT8>(Length);
      if (Index == Special) {
        for (UINTN Zeros = mBits.Take(2); Zeros > 0 && Index < Given; --Zeros) {
          Small.Lengths[Index++] = 0;
        }
      }
    }
    return MakeTable(Count, Small.Lengths, kSmallTableBits, Small.Table);
  }

  bool ReadCharLengths() {
    HuffmanTable& Chars = mWork.Chars;
    for (UINT8& Length : Chars.Lengths) Length = 0;
    const UINTN Given = mBits.Take(kCharCountBits);
    if (Given == 0) {
      const UINT16 Only = static_cast<UINT16>(mBits.Take(kCharCountBits));
      if (Only >= kCharCount) return false;
      for (UINT16& Entry : Chars.Table) Entry = Only;
      return true;
    }
    if (Given > kCharCount) return false;
    for (UINTN Index = 0; Index < Given;) {
      const UINTN Symbol = Decode(mWork.Small, kLengthCount, kSmallTableBits);
      if (Symbol >= kLengthCount) return false;
      if (Symbol > 2) {
        Chars.Lengths[Index++] = static_cast<UINT8>(Symbol - 2);
        continue;
      }
      const UINTN Zeros = Symbol == 0   ? 1
                          : Symbol == 1 ? mBits.Take(4) + 3
                                        : mBits.Take(kCharCountBits) + 20;
      if (Zeros > Given - Index) return false;
      Index += Zeros;
    }
    return MakeTable(kCharCount, Chars.Lengths, kCharTableBits, Chars.Table);
  }

  bool ReadBlock() {
    UINTN Items = mBits.Take(16);
    if (!ReadSmallLengths(kLengthCount, kLengthCountBits, 3) || !ReadCharLengths() ||
        !ReadSmallLengths(kPositionCount, kPositionCountBits, SIZE_MAX)) {
      return false;
    }
    for (; Items > 0 && mWritten < mOutSize; --Items) {
      const UINTN Symbol = Decode(mWork.Chars, kCharCount, kCharTableBits);
      if (Symbol >= kCharCount) return false;
      if (Symbol < kLiteralCount) {
        mOut[mWritten++] = static_cast<UINT8>(Symbol);
        continue;
      }
      const UINTN Length = Symbol - kLiteralCount + kShortestMatch;
      const UINTN Bits = Decode(mWork.Small, kPositionCount, kSmallTableBits);
      if (Bits >= kPositionCount) return false;
      const UINTN Distance =
          (Bits <= 1 ? Bits : (UINTN{1} << (Bits - 1)) + mBits.Take(Bits - 1)) + 1;
      if (Distance > mWritten || Length > mOutSize - mWritten) return false;
      for (UINTN Index = 0; Index < Length; ++Index, ++mWritten) {
        mOut[mWritten] = mOut[mWritten - Distance];
      }
    }
    return !mBits.Overrun();
  }

  BitReader mBits;
  UINT8* mOut;
  UINTN mOutSize;
  UINTN mWritten = 0;
  Scratch& mWork;
};

}  // namespace

EFI_STATUS UefiDecompressGetInfo(const void* Source, UINT32 SourceSize, UINT32* DestinationSize,
                                 UINT32* ScratchSize) {
  if (Source == nullptr || DestinationSize == nullptr || ScratchSize == nullptr ||
      SourceSize < kHeaderSize) {
    return EFI_INVALID_PARAMETER;
  }
  const auto* const Bytes = static_cast<const UINT8*>(Source);
  if (ReadUint32(Bytes) > SourceSize - kHeaderSize) return EFI_INVALID_PARAMETER;
  *DestinationSize = ReadUint32(Bytes + 4);
  *ScratchSize = sizeof(Scratch);
  return EFI_SUCCESS;
}

EFI_STATUS UefiDecompress(const void* Source, UINT32 SourceSize, void* Destination,
                          UINT32 DestinationSize, void* Scratch, UINT32 ScratchSize) {
  UINT32 Needed = 0, ScratchNeeded = 0;
  if (EFI_ERROR(UefiDecompressGetInfo(Source, SourceSize, &Needed, &ScratchNeeded))) {
    return EFI_INVALID_PARAMETER;
  }
  if (DestinationSize < Needed || ScratchSize < ScratchNeeded || Scratch == nullptr ||
      (Destination == nullptr && Needed != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const auto* const Bytes = static_cast<const UINT8*>(Source);
  auto* const Work = new (Scratch)::Scratch{};
  Decoder Stream{Bytes + kHeaderSize, ReadUint32(Bytes), static_cast<UINT8*>(Destination), Needed,
                 *Work};
  return Stream.Run() ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
