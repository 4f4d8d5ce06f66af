// A variable MTRR covers an aligned block whose size is a power of two. The map is cut into such
// blocks; their borders are the vertices of a graph, whose edges weigh as many MTRRs as describe
// the span between their ends. An edge over several blocks is subtractive: one MTRR of the weakest
// type, overlaid by those that take precedence. The lightest path is the best layout.
#include "VariableLayout.h"

#include <algorithm>
#include <bit>

#include <Library/DebugLib.h>

namespace {

// A set of memory types. Among types that may overlap, the lower number takes precedence.
using TypeBits = UINT32;

constexpr TypeBits BitOf(MTRR_MEMORY_CACHE_TYPE Type) { return 1U << Type; }

// The weakest type of the set.
MTRR_MEMORY_CACHE_TYPE TypeFromTypeBits(TypeBits Types) {
  ASSERT_TEXT(Types != 0, "TypeBits != 0");
  return static_cast<MTRR_MEMORY_CACHE_TYPE>(std::bit_width(Types) - 1);
}

// The types that may share a subtractive layout with the first of these ranges.
TypeBits CompatibleTypeMask(std::span<const MTRR_RANGE> Ranges) {
  for (const MTRR_RANGE& Range : Ranges) {
    switch (Range.Type) {
      case CacheUncacheable:
        continue;
      case CacheWriteBack:
      case CacheWriteThrough:
        return BitOf(CacheWriteBack) | BitOf(CacheWriteThrough) | BitOf(CacheUncacheable);
      case CacheWriteCombining:
      case CacheWriteProtected:
        return BitOf(Range.Type) | BitOf(CacheUncacheable);
    }
    ASSERT_UNREACHABLE();
  }
  return BitOf(CacheUncacheable);
}

// The largest MTRR that can start at Address, in an address space of the given size.
UINT64 AlignmentOf(UINT64 Address, UINT64 SpaceSize) {
  return Address == 0 ? SpaceSize / 2 : Bit(std::countr_zero(Address));
}

struct MTRR_VERTEX {
  UINT64 Address;
  UINT64 Alignment;
  UINT64 Length;  // Of the block that starts here.
  UINT8 Type : 7;
  bool Visited : 1;
  UINT8 Weight;
  UINT16 Previous;
};
static_assert(sizeof(MTRR_VERTEX) == 32);

constexpr UINTN kMaxVertices = 112;
static_assert(kMaxVertices * (sizeof(MTRR_VERTEX) + kMaxVertices) <= kScratchSize);

constexpr UINT8 kNoEdge = 0xFF;

// The graph of one segment: an aligned block whose types may all overlap.
class Segment {
 public:
  Segment(MTRR_MEMORY_CACHE_TYPE DefaultType, MtrrList& Output)
      : mDefaultType(DefaultType), mOutput(Output) {}

  EFI_STATUS CalculateSegmentMtrrs(std::span<const MTRR_RANGE> Ranges, UINT64 Base, UINT64 End) {
    ASSERT_TEXT(IsAligned(Base, End - Base), "(Base0 & ~(Base1 - Base0 - 1)) == Base0");
    RETURN_IF_ERROR(PlaceVertices(Ranges, Base, End));
    WeighBlocks();
    WeighSubtractiveEdges(2);
    WeighSubtractiveEdges(3);
    FindLeastMtrrPath(0, mCount - 1, false);

    for (UINTN Stop = mCount - 1; Stop != 0;) {
      const UINTN Start = mVertices[Stop].Previous;
      const TypeBits Types = CollectRangeTypes(Start, Stop);
      if (Mandatory(Start, Stop) != 0) RETURN_IF_ERROR(Emit(Start, Stop, TypeFromTypeBits(Types)));
      if (Start + 1 != Stop) RETURN_IF_ERROR(EmitOverlays(Start, Stop, Types));
      Stop = Start;
    }
    return EFI_SUCCESS;
  }

 private:
  // The MTRRs that a span needs on top of the default type, and those that it needs in addition
  // when it lies on another. They share one matrix, on the two sides of its diagonal.
  UINT8& Mandatory(UINTN Start, UINTN Stop) { return mWeights[Start][Stop]; }
  UINT8& Optional(UINTN Start, UINTN Stop) { return mWeights[Stop][Start]; }

  MTRR_MEMORY_CACHE_TYPE TypeAt(UINTN Index) const {
    return static_cast<MTRR_MEMORY_CACHE_TYPE>(mVertices[Index].Type);
  }
  UINT64 Distance(UINTN Start, UINTN Stop) const {
    return mVertices[Stop].Address - mVertices[Start].Address;
  }
  TypeBits CollectRangeTypes(UINTN Start, UINTN Stop) const {
    TypeBits Types = 0;
    for (UINTN Index = Start; Index < Stop; ++Index) Types |= BitOf(TypeAt(Index));
    return Types;
  }
  EFI_STATUS Emit(UINTN Start, UINTN Stop, MTRR_MEMORY_CACHE_TYPE Type) {
    return mOutput.AppendMtrrRange({mVertices[Start].Address, Distance(Start, Stop), Type});
  }

  EFI_STATUS PlaceVertices(std::span<const MTRR_RANGE> Ranges, UINT64 Base, UINT64 End) {
    UINTN Blocks = 0;
    UINT64 Address = Base;
    for (const MTRR_RANGE& Range : Ranges) {
      for (const UINT64 Limit = std::min(Range.End(), End); Address < Limit; ++Blocks) {
        const UINT64 Alignment = AlignmentOf(Address, Ranges.back().End());
        const UINT64 Length = std::min(Alignment, std::bit_floor(Limit - Address));
        if (Blocks < kMaxVertices) {
          mVertices[Blocks] = {.Address = Address,
                               .Alignment = Alignment,
                               .Length = Length,
                               .Type = static_cast<UINT8>(Range.Type)};
        }
        Address += Length;
      }
    }
    mCount = Blocks + 1;
    WriteDebugMessage(DEBUG_CACHE, "  Count of vertices (%016llx - %016llx) = %d\n", Base, End,
                      mCount);
    if (mCount > kMaxVertices) return EFI_BUFFER_TOO_SMALL;
    mVertices[Blocks] = {.Address = End};
    return EFI_SUCCESS;
  }

  void WeighGround(UINTN Start, UINTN Stop, MTRR_MEMORY_CACHE_TYPE Type) {
    Mandatory(Start, Stop) = Type == mDefaultType ? 0 : 1;
    Optional(Start, Stop) = Type == mDefaultType ? 1 : 0;
  }

  void WeighBlocks() {
    for (UINTN Row = 0; Row < mCount; ++Row) {
      for (UINTN Column = 0; Column < mCount; ++Column) {
        mWeights[Row][Column] = Column > Row ? kNoEdge : 0;
      }
    }
    for (UINTN Index = 0; Index + 1 < mCount; ++Index) WeighGround(Index, Index + 1, TypeAt(Index));
  }

  // The edges of three types are weighed with those of two, which must come first.
  void WeighSubtractiveEdges(int TypeCount) {
    for (UINTN Start = 0; Start < mCount; ++Start) {
      for (UINTN Stop = Start + 2; Stop < mCount; ++Stop) {
        const UINT64 Length = Distance(Start, Stop);
        if (Length > mVertices[Start].Alignment) break;
        if (Mandatory(Start, Stop) != kNoEdge || !std::has_single_bit(Length)) continue;
        const TypeBits Types = CollectRangeTypes(Start, Stop);
        if (std::popcount(Types) > TypeCount) break;
        if (std::popcount(Types) == TypeCount) CalculateSubtractivePath(Start, Stop, Types);
      }
    }
  }

  // Calls Visit for each longest run of blocks that are not of the span's weakest type.
  EFI_STATUS ForEachOverlay(UINTN Start, UINTN Stop, TypeBits Types, auto Visit) {
    const MTRR_MEMORY_CACHE_TYPE Ground = TypeFromTypeBits(Types);
    UINTN First = Start;
    for (UINTN Index = Start; Index <= Stop; ++Index) {
      if (Index != Stop && TypeAt(Index) != Ground) continue;
      if (First != Index) RETURN_IF_ERROR(Visit(First, Index));
      First = Index + 1;
    }
    return EFI_SUCCESS;
  }

  void CalculateSubtractivePath(UINTN Start, UINTN Stop, TypeBits Types) {
    WeighGround(Start, Stop, TypeFromTypeBits(Types));
    ForEachOverlay(Start, Stop, Types, [&](UINTN First, UINTN Last) {
      if (std::popcount(Types) == 2 || First + 1 == Last) {
        Mandatory(Start, Stop) += Last - First;
      } else {
        FindLeastMtrrPath(First, Last, true);
        Mandatory(Start, Stop) += mVertices[Last].Weight;
      }
      return EFI_SUCCESS;
    });
  }

  EFI_STATUS EmitOverlays(UINTN Start, UINTN Stop, TypeBits Types) {
    return ForEachOverlay(Start, Stop, Types, [&](UINTN First, UINTN Last) {
      if (std::popcount(Types) == 2 || First + 1 == Last) return EmitBlocks(First, Last);
      return EmitNestedOverlay(First, Last, Types & ~BitOf(TypeFromTypeBits(Types)));
    });
  }

  EFI_STATUS EmitBlocks(UINTN Start, UINTN Stop) {
    for (UINTN Index = Start; Index < Stop; ++Index) {
      RETURN_IF_ERROR(Emit(Index, Index + 1, TypeAt(Index)));
    }
    return EFI_SUCCESS;
  }

  // An overlay of two types may itself be subtractive.
  EFI_STATUS EmitNestedOverlay(UINTN Start, UINTN Stop, TypeBits Types) {
    FindLeastMtrrPath(Start, Stop, true);
    while (Stop != Start) {
      const UINTN Previous = mVertices[Stop].Previous;
      if (Previous + 1 == Stop) {
        RETURN_IF_ERROR(EmitBlocks(Previous, Stop));
      } else {
        RETURN_IF_ERROR(Emit(Previous, Stop, TypeFromTypeBits(Types)));
        RETURN_IF_ERROR(EmitOverlays(Previous, Stop, Types));
      }
      Stop = Previous;
    }
    return EFI_SUCCESS;
  }

  // Dijkstra's search. Neighbours always have an edge, so Stop is reached.
  void FindLeastMtrrPath(UINTN Start, UINTN Stop, bool IncludeOptional) {
    for (UINTN Index = Start; Index <= Stop; ++Index) {
      mVertices[Index].Visited = false;
      mVertices[Index].Weight = Index == Start ? 0 : kNoEdge;
    }
    for (UINTN From = Start; From != Stop; From = LightestUnvisited(Start, Stop)) {
      mVertices[From].Visited = true;
      for (UINTN To = From + 1; To <= Stop; ++To) {
        MTRR_VERTEX& Vertex = mVertices[To];
        if (Vertex.Visited || Mandatory(From, To) == kNoEdge) continue;
        const UINTN Weight = mVertices[From].Weight + Mandatory(From, To) +
                             (IncludeOptional ? Optional(From, To) : 0);
        if (Weight > Vertex.Weight) continue;
        Vertex.Weight = static_cast<UINT8>(Weight);
        Vertex.Previous = static_cast<UINT16>(From);
      }
    }
  }

  UINTN LightestUnvisited(UINTN Start, UINTN Stop) const {
    UINTN Lightest = Stop;
    for (UINTN Index = Stop; Index > Start; --Index) {
      const MTRR_VERTEX& Vertex = mVertices[Index];
      if (!Vertex.Visited && Vertex.Weight <= mVertices[Lightest].Weight) Lightest = Index;
    }
    return Lightest;
  }

  MTRR_MEMORY_CACHE_TYPE mDefaultType;
  MtrrList& mOutput;
  UINTN mCount = 0;
  MTRR_VERTEX mVertices[kMaxVertices];
  UINT8 mWeights[kMaxVertices][kMaxVertices];
};

// Where the run of ranges that may overlap the first one ends.
UINT64 CompatibleEnd(std::span<const MTRR_RANGE> Ranges) {
  const TypeBits Compatible = CompatibleTypeMask(Ranges);
  UINTN Last = 0;
  while (Last + 1 < Ranges.size() && (BitOf(Ranges[Last + 1].Type) & Compatible) != 0) ++Last;
  return Ranges[Last].End();
}

}  // namespace

EFI_STATUS MtrrList::AppendMtrrRange(const MTRR_RANGE& Mtrr) {
  if (mCount == mStorage.size()) return EFI_OUT_OF_RESOURCES;
  mStorage[mCount++] = Mtrr;
  return EFI_SUCCESS;
}

void MtrrList::Remove(MTRR_RANGE& Mtrr) {
  std::copy(&Mtrr + 1, mStorage.data() + mCount, &Mtrr);
  --mCount;
}

EFI_STATUS CalculateVariableMtrrs(MTRR_MEMORY_CACHE_TYPE DefaultType,
                                  std::span<const MTRR_RANGE> Ranges, MtrrList& Output) {
  const UINT64 SpaceSize = Ranges.back().End();
  Segment Search{DefaultType, Output};
  for (UINT64 Base = 0; Base < SpaceSize;) {
    while (Ranges.front().End() <= Base) Ranges = Ranges.subspan(1);
    const MTRR_RANGE& Range = Ranges.front();
    UINT64 Length = AlignmentOf(Base, SpaceSize);
    if (Base + Length > Range.End()) {
      Length = std::min(Length, std::bit_floor(CompatibleEnd(Ranges) - Base));
      RETURN_IF_ERROR(Search.CalculateSegmentMtrrs(Ranges, Base, Base + Length));
    } else if (Range.Type != DefaultType) {
      RETURN_IF_ERROR(Output.AppendMtrrRange({Base, Length, Range.Type}));
    }
    Base += Length;
  }
  return EFI_SUCCESS;
}
