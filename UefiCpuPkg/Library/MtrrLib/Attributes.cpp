// Giving a range a memory type: the new registers are worked out in full before any is written.
#include <algorithm>
#include <array>
#include <bit>

#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Register/Msr.h>

#include "Registers.h"
#include "VariableLayout.h"

namespace {

// Left to the operating system.
constexpr UINT32 PcdCpuNumberOfReservedVariableMtrrs = 2;

constexpr UINT64 kDefaultTypeMask = 0x7;
constexpr UINT64 kTypeMask = 0xFF;
constexpr UINT64 kEveryByte = 0x0101010101010101;

using VariableRanges = std::array<MTRR_RANGE, kMaxVariableMtrrs>;

const CHAR8* NameOf(UINT64 Type) {
  static constexpr CHAR8 kNames[][3] = {"UC", "WC", "R*", "R*", "WT", "WP", "WB", "R*"};
  return kNames[std::min<UINT64>(Type, std::size(kNames) - 1)];
}

// What the call changes, worked out before anything is written.
struct Plan {
  MTRR_FULL_SETTINGS Current;
  VariableRanges Variables;  // By MTRR number; an unused one has length 0.
  bool VariableModified[kMaxVariableMtrrs];
  UINT64 ClearMasks[kFixedMtrrCount];
  UINT64 OrMasks[kFixedMtrrCount];
};

// An unused MTRR has length 0.
UINT32 VariableMtrrsToRanges(const MTRR_VARIABLE_SETTINGS& Settings, UINT32 Count,
                             const PhysicalAddressMasks& Masks, VariableRanges& Ranges) {
  UINT32 Used = 0;
  for (UINT32 Index = 0; Index < Count; ++Index) {
    const auto [Base, Mask] = Settings.Mtrr[Index];
    if ((Mask & kMtrrMaskValid) == 0) {
      Ranges[Index] = {};
      continue;
    }
    Ranges[Index] = {Base & Masks.ValidAddress,
                     (~(Mask & Masks.ValidAddress) & Masks.ValidBits) + 1,
                     static_cast<MTRR_MEMORY_CACHE_TYPE>(Base & kTypeMask)};
    ++Used;
  }
  return Used;
}

// Keeps each MTRR that the new layout has too in its slot, and puts the others in free ones.
void MergeVariableMtrrs(std::span<const MTRR_RANGE> Source, std::span<MTRR_RANGE> Destination,
                        bool* Modified) {
  ASSERT_TEXT(Source.size() <= Destination.size(), "SrcMtrrCount <= DstMtrrCount");
  bool Placed[kMaxVariableMtrrs] = {};
  for (UINTN DstIndex = 0; DstIndex < Destination.size(); ++DstIndex) {
    MTRR_RANGE& Mtrr = Destination[DstIndex];
    if (Mtrr.Length == 0) continue;
    const auto Match = std::ranges::find_if(Source, [&](const MTRR_RANGE& Wanted) {
      return !Placed[&Wanted - Source.data()] && Wanted == Mtrr;
    });
    if (Match != Source.end()) {
      Placed[Match - Source.begin()] = true;
    } else {
      Mtrr.Length = 0;
      Modified[DstIndex] = true;
    }
  }
  for (UINTN SrcIndex = 0; SrcIndex < Source.size(); ++SrcIndex) {
    if (Placed[SrcIndex]) continue;
    UINTN DstIndex = 0;
    while (DstIndex < Destination.size() && Destination[DstIndex].Length != 0) ++DstIndex;
    ASSERT_TEXT(DstIndex < Destination.size(), "DstIndex < DstMtrrCount");
    if (DstIndex == Destination.size()) return;
    Destination[DstIndex] = Source[SrcIndex];
    Modified[DstIndex] = true;
  }
}

// The part at or above 1 MiB, which the variable MTRRs describe.
EFI_STATUS PlanVariableMtrrs(UINT64 BaseAddress, UINT64 Length, MTRR_MEMORY_CACHE_TYPE Type,
                             const PhysicalAddressMasks& Masks, Plan& Result) {
  const UINT32 Count = CountVariableMtrrs();
  VariableMtrrsToRanges(Result.Current.Variables, Count, Masks, Result.Variables);

  const auto DefaultType =
      static_cast<MTRR_MEMORY_CACHE_TYPE>(Result.Current.MtrrDefType & kDefaultTypeMask);
  MTRR_RANGE Working[2 * kMaxVariableMtrrs + 2];
  RangeMap Map{Working, {0, Masks.ValidBits + 1, DefaultType}};
  EFI_STATUS Status = Map.ApplyRangeRequests(std::span{Result.Variables}.first(Count));
  ASSERT_RETURN_ERROR(Status);

  ASSERT_TEXT(
      Count >= PcdCpuNumberOfReservedVariableMtrrs,
      "OriginalVariableMtrrCount >= _gPcd_FixedAtBuild_PcdCpuNumberOfReservedVariableMtrrs");
  const UINTN FirmwareCount = Count - PcdCpuNumberOfReservedVariableMtrrs;
  ASSERT_TEXT(Map.Ranges().size() <= 2 * FirmwareCount + 1,
              "WorkingRangeCount <= 2 * FirmwareVariableMtrrCount + 1");

  // The fixed MTRRs rule the first megabyte. A uniform UC there keeps it from disturbing the
  // search, and the MTRR that it costs is dropped afterwards.
  Status = Map.SetRangeMemoryType({0, kFixedMtrrsEnd, CacheUncacheable});
  ASSERT_TEXT(Status != EFI_OUT_OF_RESOURCES,
              "Status != ((RETURN_STATUS)(0x8000000000000000ULL | (9)))");

  const UINT64 Base = std::max(BaseAddress, kFixedMtrrsEnd);
  Status = Map.SetRangeMemoryType({Base, BaseAddress + Length - Base, Type});
  if (Status == EFI_ALREADY_STARTED) return EFI_SUCCESS;
  if (Status == EFI_OUT_OF_RESOURCES) return Status;
  ASSERT_RETURN_ERROR(Status);

  MTRR_RANGE ListStorage[kMaxVariableMtrrs];
  MtrrList Wanted{std::span{ListStorage}.first(FirmwareCount + 1)};
  const UINT64 Alignment0 = std::bit_floor(Masks.ValidBits);
  RETURN_IF_ERROR(CalculateVariableMtrrs(DefaultType, Alignment0, Map.Ranges(), Wanted));

  const auto Mtrrs = Wanted.Mtrrs();
  const auto FixedArea = std::ranges::find_if(Mtrrs, [](const MTRR_RANGE& Mtrr) {
    return Mtrr.BaseAddress == 0 && Mtrr.Length == kFixedMtrrsEnd;
  });
  if (FixedArea != Mtrrs.end()) {
    ASSERT_TEXT(FixedArea->Type == CacheUncacheable,
                "WorkingVariableMtrr[Index].Type == CacheUncacheable");
    Wanted.Remove(*FixedArea);
  }
  if (Wanted.Mtrrs().size() > FirmwareCount) return EFI_OUT_OF_RESOURCES;
  MergeVariableMtrrs(Wanted.Mtrrs(), std::span{Result.Variables}.first(Count),
                     Result.VariableModified);
  return EFI_SUCCESS;
}

// The part below 1 MiB: which bytes of which fixed MTRRs change, and to what.
EFI_STATUS BuildFixedMtrrMasks(UINT64 BaseAddress, UINT64 Length, MTRR_MEMORY_CACHE_TYPE Type,
                               Plan& Result) {
  UINTN MsrIndex = 0;
  while (BaseAddress < kFixedMtrrsEnd && Length > 0) {
    while (MsrIndex < kFixedMtrrCount && BaseAddress >= mMtrrLibFixedMtrrTable[MsrIndex].End()) {
      ++MsrIndex;
    }
    ASSERT_TEXT(MsrIndex != kFixedMtrrCount,
                "MsrIndex != (sizeof (mMtrrLibFixedMtrrTable) / "
                "sizeof ((mMtrrLibFixedMtrrTable)[0]))");
    const FixedMtrr& Mtrr = mMtrrLibFixedMtrrTable[MsrIndex];
    if ((BaseAddress - Mtrr.BaseAddress) % Mtrr.Unit != 0) return EFI_UNSUPPORTED;
    const UINTN LeftByteShift = (BaseAddress - Mtrr.BaseAddress) / Mtrr.Unit;
    ASSERT(LeftByteShift < kUnitsPerFixedMtrr);
    const UINT64 Rest = (kUnitsPerFixedMtrr - LeftByteShift) * Mtrr.Unit;
    UINTN RightByteShift = 0;
    UINT64 Covered = Rest;
    if (Length < Rest) {
      if (Length % Mtrr.Unit != 0) return EFI_UNSUPPORTED;
      RightByteShift = kUnitsPerFixedMtrr - LeftByteShift - Length / Mtrr.Unit;
      Covered = Length;
    }
    const UINT64 Bytes = (~UINT64{0} << (8 * LeftByteShift)) & (~UINT64{0} >> (8 * RightByteShift));
    Result.ClearMasks[MsrIndex] |= Bytes;
    Result.OrMasks[MsrIndex] = (Result.OrMasks[MsrIndex] & ~Bytes) | (kEveryByte * Type & Bytes);
    BaseAddress += Covered;
    Length -= Covered;
  }
  return EFI_SUCCESS;
}

MTRR_VARIABLE_PAIR ToPair(const MTRR_RANGE& Mtrr, const PhysicalAddressMasks& Masks) {
  if (Mtrr.Length == 0) return {};
  return {(Mtrr.BaseAddress & Masks.ValidAddress) | Mtrr.Type,
          (Masks.ValidAddress & ~(Mtrr.Length - 1)) | kMtrrMaskValid};
}

// Only the registers whose value changes are written; the protocol for changes begins before the
// first of them.
void Program(const Plan& Planned, const PhysicalAddressMasks& Masks, MTRR_FULL_SETTINGS* Settings) {
  MTRR_UPDATE_CONTEXT Context;
  bool Started = false;
  const auto Begin = [&] {
    if (Settings == nullptr && !Started) BeginMtrrUpdate(&Context);
    Started = true;
  };
  for (UINTN Index = 0; Index < kFixedMtrrCount; ++Index) {
    if (Planned.ClearMasks[Index] == 0) continue;
    Begin();
    const UINT64 Old =
        Settings != nullptr ? Settings->Fixed[Index] : ReadMsr(mMtrrLibFixedMtrrTable[Index].Msr);
    const UINT64 New = (Old & ~Planned.ClearMasks[Index]) | Planned.OrMasks[Index];
    if (Settings != nullptr) {
      Settings->Fixed[Index] = New;
    } else {
      WriteMsr(mMtrrLibFixedMtrrTable[Index].Msr, New);
    }
  }
  for (UINT32 Index = 0; Index < kMaxVariableMtrrs; ++Index) {
    if (!Planned.VariableModified[Index]) continue;
    Begin();
    const MTRR_VARIABLE_PAIR Pair = ToPair(Planned.Variables[Index], Masks);
    if (Settings != nullptr) {
      Settings->Variables.Mtrr[Index] = Pair;
    } else {
      WriteVariableMtrr(Index, Pair);
    }
  }
  if (Settings != nullptr) {
    Settings->MtrrDefType |= kMtrrDefTypeEnable | kMtrrDefTypeFixedEnable;
  } else if (Started) {
    EndMtrrUpdate(&Context);
  }
}

void DumpEffectiveMap(const MTRR_FULL_SETTINGS& Settings) {
  const PhysicalAddressMasks Masks = GetPhysicalAddressMasks();
  VariableRanges Variables{};
  VariableMtrrsToRanges(Settings.Variables, CountVariableMtrrs(), Masks, Variables);
  MTRR_RANGE Storage[kFixedMtrrCount * kUnitsPerFixedMtrr + 2 * kMaxVariableMtrrs + 1];
  RangeMap Map{Storage,
               {0, Masks.ValidBits + 1,
                static_cast<MTRR_MEMORY_CACHE_TYPE>(Settings.MtrrDefType & kDefaultTypeMask)}};
  Map.ApplyRangeRequests(Variables);
  UINT64 Base = 0;
  for (UINTN Index = 0; Index < kFixedMtrrCount; ++Index) {
    const FixedMtrr& Mtrr = mMtrrLibFixedMtrrTable[Index];
    ASSERT_TEXT(Base == Mtrr.BaseAddress, "Base == mMtrrLibFixedMtrrTable[MsrIndex].BaseAddress");
    for (UINTN Unit = 0; Unit < kUnitsPerFixedMtrr; ++Unit, Base += Mtrr.Unit) {
      const UINT64 Type = Settings.Fixed[Index] >> (8 * Unit) & kTypeMask;
      if (Map.SetRangeMemoryType({Base, Mtrr.Unit, static_cast<MTRR_MEMORY_CACHE_TYPE>(Type)}) ==
          EFI_OUT_OF_RESOURCES) {
        break;
      }
    }
  }
  WriteDebugMessage(DEBUG_CACHE, "\nMemory Ranges:\n====================================\n");
  for (const MTRR_RANGE& Range : Map.Ranges()) {
    WriteDebugMessage(DEBUG_CACHE, "%a:%016lx-%016lx\n", NameOf(Range.Type), Range.BaseAddress,
                      Range.End() - 1);
  }
}

void DumpMtrrSettings(const MTRR_FULL_SETTINGS& Settings) {
  if ((kEnabledDebugLevels & DEBUG_CACHE) == 0) return;
  WriteDebugMessage(DEBUG_CACHE, "MTRR Settings:\n=============\n");
  WriteDebugMessage(DEBUG_CACHE, "MTRR Default Type: %016lx\n", Settings.MtrrDefType);
  for (UINTN Index = 0; Index < kFixedMtrrCount; ++Index) {
    WriteDebugMessage(DEBUG_CACHE, "Fixed MTRR[%02d]   : %016lx\n", Index, Settings.Fixed[Index]);
  }
  bool HasVariable = false;
  for (UINT32 Index = 0; Index < CountVariableMtrrs(); ++Index) {
    const auto [Base, Mask] = Settings.Variables.Mtrr[Index];
    if ((Mask & kMtrrMaskValid) == 0) continue;
    WriteDebugMessage(DEBUG_CACHE, "Variable MTRR[%02d]: Base=%016lx Mask=%016lx\n", Index, Base,
                      Mask);
    HasVariable = true;
  }
  if (!HasVariable) WriteDebugMessage(DEBUG_CACHE, "Variable MTRR    : None.\n");
  WriteDebugMessage(DEBUG_CACHE, "\n");
  DumpEffectiveMap(Settings);
}

EFI_STATUS Validate(UINT64 BaseAddress, UINT64 Length, MTRR_MEMORY_CACHE_TYPE Type,
                    const PhysicalAddressMasks& Masks) {
  if (!IsMtrrPresent()) return EFI_UNSUPPORTED;
  if (Length == 0) return EFI_INVALID_PARAMETER;
  // The end may be the end of the address space, which is no address; and no sum may wrap.
  if ((BaseAddress & ~Masks.ValidAddress) != 0 || !IsAligned(Length, EFI_PAGE_SIZE) ||
      !FitsWithin(BaseAddress, Length, Masks.ValidBits + 1)) {
    return EFI_UNSUPPORTED;
  }
  if (Type != CacheUncacheable && Type != CacheWriteCombining && Type != CacheWriteThrough &&
      Type != CacheWriteBack) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS SetMemoryAttributesInMtrrs(MTRR_FULL_SETTINGS* Settings, UINT64 BaseAddress,
                                      UINT64 Length, MTRR_MEMORY_CACHE_TYPE Type) {
  WriteDebugMessage(DEBUG_CACHE, "Mtrr: Set Mem Attribute to %a, ScratchSize = %x%a",
                    Settings == nullptr ? "Hardware" : "Buffer", kScratchSize, ",");
  WriteDebugMessage(DEBUG_CACHE, " %a: [%016lx, %016lx)\n", NameOf(Type), BaseAddress,
                    BaseAddress + Length);
  const PhysicalAddressMasks Masks = GetPhysicalAddressMasks();
  Plan Planned{};
  EFI_STATUS Status = Validate(BaseAddress, Length, Type, Masks);
  if (!EFI_ERROR(Status)) {
    if (Settings == nullptr) {
      ReadMtrrSettings(&Planned.Current);
    } else {
      Planned.Current = *Settings;
    }
    if (BaseAddress + Length > kFixedMtrrsEnd) {
      Status = PlanVariableMtrrs(BaseAddress, Length, Type, Masks, Planned);
    }
  }
  if (!EFI_ERROR(Status)) Status = BuildFixedMtrrMasks(BaseAddress, Length, Type, Planned);
  if (!EFI_ERROR(Status)) Program(Planned, Masks, Settings);

  WriteDebugMessage(DEBUG_CACHE, "  Result = %r\n", Status);
  if (!EFI_ERROR(Status)) {
    DumpMtrrSettings(Settings != nullptr ? *Settings : *ReadMtrrSettings(&Planned.Current));
  }
  return Status;
}
