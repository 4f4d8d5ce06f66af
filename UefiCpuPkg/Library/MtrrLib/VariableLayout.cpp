// A variable MTRR covers an aligned block whose size is a power of two. The map is cut into
// segments, each an aligned block whose ranges may overlap. In a segment, the places where a block
// may begin are the vertices of a graph, whose edges weigh as many MTRRs as describe the span
// between their ends. An edge over several blocks is subtractive: one MTRR of the weakest type,
// overlaid by those that take precedence. The lightest path is the best layout.
#include "VariableLayout.h"

#include <algorithm>
#include <bit>

#include <Library/DebugLib.h>

namespace {

// A set of memory types. Among types that may overlap, the lower number takes precedence.
using TypeBits = UINT32;

constexpr TypeBits BitOf(MTRR_MEMORY_CACHE_TYPE Type) { return 1U << Type; }

// The weakest type of the set: that of its highest bit.
MTRR_MEMORY_CACHE_TYPE TypeFromTypeBits(TypeBits Types) {
  ASSERT_TEXT(Types != 0, "TypeBits != 0");
  return static_cast<MTRR_MEMORY_CACHE_TYPE>(std::bit_width(Types) - 1);
}

// The types that may share a subtractive layout with the first of these ranges.
TypeBits CompatibleTypeMask(std::span<const MTRR_RANGE> Ranges) {
  switch (Ranges[0].Type) {
    case CacheWriteBack:
    case CacheWriteThrough:
      return BitOf(CacheWriteBack) | BitOf(CacheWriteThrough) | BitOf(CacheUncacheable);
    case CacheWriteCombining:
    case CacheWriteProtected:
      return BitOf(Ranges[0].Type) | BitOf(CacheUncacheable);
    case CacheUncacheable:
      return Ranges.size() == 1 ? BitOf(CacheUncacheable) : CompatibleTypeMask(Ranges.subspan(1));
  }
  ASSERT_UNREACHABLE();
  return 0;
}

// The number of types in [Base, Base + Length), and the set of them.
UINTN CollectRangeTypes(std::span<const MTRR_RANGE> Ranges, UINT64 Base, UINT64 Length,
                        TypeBits& Types) {
  Types = 0;
  for (const MTRR_RANGE& Range : Ranges) {
    if (Range.BaseAddress < Base + Length && Base < Range.End()) Types |= BitOf(Range.Type);
  }
  return std::popcount(Types);
}

struct MTRR_VERTEX {
  UINT64 Address;
  UINT64 Alignment;
  UINT64 Length;  // Of the block that starts here.
  UINT8 Type : 7;
  UINT8 Visited : 1;
  UINT8 Weight;
  UINT16 Previous;
};
static_assert(sizeof(MTRR_VERTEX) == 32);

constexpr UINT8 kMaxWeight = 0xFF;
constexpr UINTN kMaxRecordedVertices = kScratchSize / sizeof(MTRR_VERTEX);

// The graph of one segment, in the caller's scratch buffer.
class Segment {
 public:
  Segment(MTRR_MEMORY_CACHE_TYPE DefaultType, UINT64 Alignment0, std::span<const MTRR_RANGE> Ranges,
          UINT8 (&Scratch)[kScratchSize])
      : mDefaultType(DefaultType),
        mAlignment0(Alignment0),
        mRanges(Ranges),
        mVertices(reinterpret_cast<MTRR_VERTEX*>(Scratch)),
        mScratch(Scratch) {}

  // EFI_BUFFER_TOO_SMALL leaves the scratch it would need in ScratchNeeded.
  EFI_STATUS CalculateSegmentMtrrs(UINT64 Base0, UINT64 Base1, MtrrList& Output,
                                   UINTN& ScratchNeeded) {
    ASSERT_TEXT((Base0 & ~(Base1 - Base0 - 1)) == Base0, "(Base0 & ~(Base1 - Base0 - 1)) == Base0");
    PlaceVertices(Base1);
    ScratchNeeded = mCount * sizeof(MTRR_VERTEX) + mCount * mCount;
    if (ScratchNeeded > kScratchSize) return EFI_BUFFER_TOO_SMALL;
    mWeights = mScratch + mCount * sizeof(MTRR_VERTEX);
    WeighBlocks();
    WeighSubtractiveEdges(2);
    WeighSubtractiveEdges(3);
    FindLeastMtrrPath(0, mCount - 1, false);

    for (UINTN Stop = mCount - 1; Stop != 0;) {
      const UINTN Start = mVertices[Stop].Previous;
      TypeBits Types = 0;
      const UINTN TypeCount =
          CollectRangeTypes(mRanges, Address(Start), Distance(Start, Stop), Types);
      if (Mandatory(Start, Stop) != 0) {
        RETURN_IF_ERROR(
            Output.AppendMtrrRange(Address(Start), Distance(Start, Stop), TypeFromTypeBits(Types)));
      }
      if (Start != Stop - 1) {
        RETURN_IF_ERROR(CalculateSubtractivePath(Start, Stop, Types, TypeCount, &Output));
      }
      Stop = Start;
    }
    return EFI_SUCCESS;
  }

 private:
  // The MTRRs that a span needs on top of the default type, and those that it needs in addition
  // when it lies on another type. They share one matrix, on the two sides of its diagonal.
  UINT8& Mandatory(UINTN Start, UINTN Stop) { return mWeights[Start * mCount + Stop]; }
  UINT8& Optional(UINTN Start, UINTN Stop) { return mWeights[Stop * mCount + Start]; }

  UINT64 Address(UINTN Index) const { return mVertices[Index].Address; }
  UINT64 Distance(UINTN Start, UINTN Stop) const { return Address(Stop) - Address(Start); }
  MTRR_MEMORY_CACHE_TYPE TypeAt(UINTN Index) const {
    return static_cast<MTRR_MEMORY_CACHE_TYPE>(mVertices[Index].Type);
  }
  UINT64 AlignmentOf(UINT64 Address) const {
    return Address == 0 ? mAlignment0 : Bit(std::countr_zero(Address));
  }

  // Every block of every range, in order; the last vertex is the segment's end.
  void PlaceVertices(UINT64 Base1) {
    UINTN Blocks = 0;
    for (const MTRR_RANGE& Range : mRanges) {
      for (UINT64 Base = Range.BaseAddress; Base < Range.End(); ++Blocks) {
        const UINT64 Alignment = AlignmentOf(Base);
        const UINT64 Length = std::min(Alignment, std::bit_floor(Range.End() - Base));
        if (Blocks < kMaxRecordedVertices) {
          mVertices[Blocks] = {.Address = Base,
                               .Alignment = Alignment,
                               .Length = Length,
                               .Type = static_cast<UINT8>(Range.Type),
                               .Visited = 0,
                               .Weight = 0,
                               .Previous = 0};
        }
        Base += Length;
      }
    }
    mCount = Blocks + 1;
    WriteDebugMessage(DEBUG_CACHE, "  Count of vertices (%016llx - %016llx) = %d\n",
                      mRanges.front().BaseAddress, Base1, mCount);
    ASSERT_TEXT(mCount < 0xFFFF, "VertexCount < ((UINT16)0xFFFF)");
    if (Blocks < kMaxRecordedVertices) mVertices[Blocks] = {.Address = Base1};
  }

  void WeighBlocks() {
    for (UINTN Row = 0; Row < mCount; ++Row) {
      for (UINTN Column = 0; Column < mCount; ++Column) {
        mWeights[Row * mCount + Column] = Column > Row ? kMaxWeight : 0;
      }
    }
    for (UINTN Index = 0; Index + 1 < mCount; ++Index) {
      const bool IsDefault = TypeAt(Index) == mDefaultType;
      Mandatory(Index, Index + 1) = IsDefault ? 0 : 1;
      Optional(Index, Index + 1) = IsDefault ? 1 : 0;
    }
  }

  // The spans of three types are weighed with those of two, which must come first.
  void WeighSubtractiveEdges(UINTN TypeCount) {
    for (UINTN Start = 0; Start < mCount; ++Start) {
      for (UINTN Stop = Start + 2; Stop < mCount; ++Stop) {
        ASSERT_TEXT(Address(Stop) > Address(Start),
                    "Vertices[Stop].Address > Vertices[Start].Address");
        const UINT64 Length = Distance(Start, Stop);
        if (Length > mVertices[Start].Alignment) break;
        if (Mandatory(Start, Stop) != kMaxWeight || !std::has_single_bit(Length)) continue;
        TypeBits Types = 0;
        if (CollectRangeTypes(mRanges, Address(Start), Length, Types) == TypeCount) {
          CalculateSubtractivePath(Start, Stop, Types, TypeCount, nullptr);
        } else if (TypeCount == 2) {
          // Every longer span has three types as well.
          break;
        }
      }
    }
  }

  // Dijkstra's search from Start. Consecutive vertices always have an edge, so Stop is reached.
  void FindLeastMtrrPath(UINTN Start, UINTN Stop, bool IncludeOptional) {
    for (UINTN Index = Start; Index <= Stop; ++Index) {
      MTRR_VERTEX& Vertex = mVertices[Index];
      Vertex.Visited = 0;
      Vertex.Weight = Mandatory(Start, Index);
      if (IncludeOptional && Vertex.Weight != kMaxWeight) {
        const UINT8 Extra = Optional(Start, Index);
        Vertex.Weight += Extra;
        ASSERT_TEXT(Vertex.Weight >= Extra, "Vertices[Index].Weight >= Optional");
      }
    }
    UINTN MinI = Start;
    UINTN MinWeight = 0;
    while (mVertices[Stop].Visited == 0) {
      for (UINTN Index = Start + 1; Index <= Stop; ++Index) {
        MTRR_VERTEX& Vertex = mVertices[Index];
        if (Vertex.Visited != 0 || Mandatory(MinI, Index) == kMaxWeight) continue;
        const UINTN Weight =
            MinWeight + Mandatory(MinI, Index) + (IncludeOptional ? Optional(MinI, Index) : 0);
        if (Weight <= Vertex.Weight) {
          Vertex.Weight = static_cast<UINT8>(Weight);
          Vertex.Previous = static_cast<UINT16>(MinI);
        }
      }
      MinI = Start;
      MinWeight = kMaxWeight;
      for (UINTN Index = Start + 1; Index <= Stop; ++Index) {
        const MTRR_VERTEX& Vertex = mVertices[Index];
        if (Vertex.Visited == 0 && Vertex.Weight < MinWeight) {
          MinI = Index;
          MinWeight = Vertex.Weight;
        }
      }
      mVertices[MinI].Visited = 1;
    }
  }

  // The vertex at Address; the caller knows that there is one.
  UINTN VertexAt(UINT64 Wanted, UINTN From, UINTN To) const {
    UINTN Index = From;
    while (Index < To && Address(Index) < Wanted) ++Index;
    return Index;
  }

  // One run [SubStart, SubStop) of higher precedence within [Start, Stop): its MTRRs, one for
  // each range, or for three types the least path through it, which may subtract again.
  EFI_STATUS CoverRun(UINTN Start, UINTN Stop, UINTN SubStart, UINTN SubStop, TypeBits Precedent,
                      MTRR_MEMORY_CACHE_TYPE LowestPrecedent, UINTN TypeCount, MtrrList* Output) {
    if (TypeCount == 2 || SubStop == SubStart + 1) {
      if (Output == nullptr) {
        Mandatory(Start, Stop) += static_cast<UINT8>(SubStop - SubStart);
      } else {
        for (UINTN Index = SubStart; Index < SubStop; ++Index) {
          RETURN_IF_ERROR(
              Output->AppendMtrrRange(Address(Index), mVertices[Index].Length, TypeAt(Index)));
        }
      }
    } else {
      ASSERT(TypeCount == 3);
      FindLeastMtrrPath(SubStart, SubStop, true);
      if (Output == nullptr) {
        Mandatory(Start, Stop) += mVertices[SubStop].Weight;
      } else {
        for (UINTN Cur = SubStop; Cur != SubStart;) {
          const UINTN Pre = mVertices[Cur].Previous;
          if (Mandatory(Pre, Cur) + Optional(Pre, Cur) != 0) {
            const bool Subtractive = Pre != Cur - 1;
            RETURN_IF_ERROR(Output->AppendMtrrRange(Address(Pre), Distance(Pre, Cur),
                                                    Subtractive ? LowestPrecedent : TypeAt(Pre)));
            if (Subtractive) {
              RETURN_IF_ERROR(CalculateSubtractivePath(Pre, Cur, Precedent, 2, Output));
            }
          }
          Cur = Pre;
        }
      }
    }
    return EFI_SUCCESS;
  }

  // Weighs the span [Start, Stop) as one MTRR of its weakest type with the others laid over it or,
  // given Output, appends those overlays.
  EFI_STATUS CalculateSubtractivePath(UINTN Start, UINTN Stop, TypeBits Types, UINTN TypeCount,
                                      MtrrList* Output) {
    const MTRR_MEMORY_CACHE_TYPE Lowest = TypeFromTypeBits(Types);
    const TypeBits Precedent = Types & ~BitOf(Lowest);
    const MTRR_MEMORY_CACHE_TYPE LowestPrecedent = TypeFromTypeBits(Precedent);
    if (Output == nullptr) {
      Mandatory(Start, Stop) = Lowest == mDefaultType ? 0 : 1;
      Optional(Start, Stop) = Lowest == mDefaultType ? 1 : 0;
    }

    // The runs of higher precedence within the span, at the borders of its ranges.
    const UINT64 SpanEnd = Address(Stop);
    UINT64 HBase = 0;
    UINT64 HLength = 0;
    for (const MTRR_RANGE& Range : mRanges) {
      const UINT64 PartBase = std::max(Range.BaseAddress, Address(Start));
      const UINT64 PartEnd = std::min(Range.End(), SpanEnd);
      if (PartBase >= PartEnd) continue;
      if ((BitOf(Range.Type) & Precedent) != 0) {
        if (HLength == 0) HBase = PartBase;
        HLength += PartEnd - PartBase;
      }
      const bool Closes = Range.Type == Lowest || PartEnd == SpanEnd;
      if (!Closes || HLength == 0) continue;

      const UINTN SubStart = VertexAt(HBase, Start, Stop);
      const UINTN SubStop = VertexAt(HBase + HLength, SubStart, Stop);
      ASSERT_TEXT(Address(SubStart) == HBase, "Vertices[SubStart].Address == HBase");
      ASSERT_TEXT(Address(SubStop) == HBase + HLength,
                  "Vertices[SubStop].Address == HBase + HLength");
      RETURN_IF_ERROR(
          CoverRun(Start, Stop, SubStart, SubStop, Precedent, LowestPrecedent, TypeCount, Output));
      HLength = 0;
    }
    return EFI_SUCCESS;
  }

  MTRR_MEMORY_CACHE_TYPE mDefaultType;
  UINT64 mAlignment0;
  std::span<const MTRR_RANGE> mRanges;
  MTRR_VERTEX* mVertices;
  UINT8* mScratch;
  UINT8* mWeights = nullptr;
  UINTN mCount = 0;
};

}  // namespace

EFI_STATUS MtrrList::AppendMtrrRange(UINT64 BaseAddress, UINT64 Length,
                                     MTRR_MEMORY_CACHE_TYPE Type) {
  if (mCount == mStorage.size()) return EFI_OUT_OF_RESOURCES;
  mStorage[mCount++] = {BaseAddress, Length, Type};
  return EFI_SUCCESS;
}

void MtrrList::Remove(MTRR_RANGE& Mtrr) {
  std::copy(&Mtrr + 1, mStorage.data() + mCount, &Mtrr);
  --mCount;
}

EFI_STATUS CalculateVariableMtrrs(MTRR_MEMORY_CACHE_TYPE DefaultType, UINT64 Alignment0,
                                  std::span<const MTRR_RANGE> Input, MtrrList& Output) {
  // The ranges lose their heads as MTRRs cover them.
  MTRR_RANGE Storage[2 * kMaxVariableMtrrs + 2];
  ASSERT(Input.size() <= std::size(Storage));
  const std::span Ranges{Storage, Input.size()};
  std::ranges::copy(Input, Storage);
  const auto AlignmentOf = [Alignment0](UINT64 Address) {
    return Address == 0 ? Alignment0 : Bit(std::countr_zero(Address));
  };

  UINT8 Scratch[kScratchSize];
  UINTN BiggestScratch = 0;
  for (UINTN Index = 0;;) {
    // Aligned blocks that lie within one range need one MTRR each, or none.
    UINT64 Base0 = 0;
    for (; Index < Ranges.size(); ++Index) {
      MTRR_RANGE& Range = Ranges[Index];
      Base0 = Range.BaseAddress;
      for (; Base0 + AlignmentOf(Base0) <= Range.End(); Base0 += AlignmentOf(Base0)) {
        if (BiggestScratch <= kScratchSize && Range.Type != DefaultType) {
          RETURN_IF_ERROR(Output.AppendMtrrRange(Base0, AlignmentOf(Base0), Range.Type));
        }
      }
      Range = {Base0, Range.End() - Base0, Range.Type};
      if (Range.Length != 0) break;
    }
    if (Index == Ranges.size()) break;

    // The rest is a segment: the largest aligned block from Base0 whose ranges may overlap.
    const TypeBits Compatible = CompatibleTypeMask(Ranges.subspan(Index));
    UINTN End = Index;
    while (End + 1 < Ranges.size() && (BitOf(Ranges[End + 1].Type) & Compatible) != 0) ++End;
    const UINT64 Base1 =
        Base0 + std::min(AlignmentOf(Base0), std::bit_floor(Ranges[End].End() - Base0));
    End = Index;
    while (End + 1 < Ranges.size() && Ranges[End + 1].BaseAddress < Base1) ++End;
    const UINT64 OldEnd = Ranges[End].End();
    Ranges[End].Length = Base1 - Ranges[End].BaseAddress;

    UINTN Needed = 0;
    Segment Search{DefaultType, Alignment0, Ranges.subspan(Index, End - Index + 1), Scratch};
    const EFI_STATUS Status = Search.CalculateSegmentMtrrs(Base0, Base1, Output, Needed);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      BiggestScratch = std::max(BiggestScratch, Needed);
    } else if (EFI_ERROR(Status)) {
      return Status;
    }

    if (OldEnd > Base1) {
      Ranges[End] = {Base1, OldEnd - Base1, Ranges[End].Type};
      Index = End;
    } else {
      Index = End + 1;
    }
  }
  return BiggestScratch > kScratchSize ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}
