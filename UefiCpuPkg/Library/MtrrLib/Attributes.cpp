// Giving a range a memory type: the new registers are worked out in full before any is written.
#include <algorithm>
#include <array>

#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/MathLib.h>
#include <Register/Msr.h>

#include "Registers.h"
#include "VariableLayout.h"

namespace {

// Left to the operating system.
constexpr UINT32 PcdCpuNumberOfReservedVariableMtrrs = 2;

constexpr UINT64 kDefaultTypeMask = 0x7;
constexpr UINT64 kTypeMask = 0xFF;

using VariableRanges = std::array<MTRR_RANGE, kMaxVariableMtrrs>;

// New settings, and a bit for each register of them that is to be written.
struct Change {
  MTRR_FULL_SETTINGS Settings;
  UINT64 FixedModified;
  UINT64 VariableModified;
};

const CHAR8* NameOf(MTRR_MEMORY_CACHE_TYPE Type) {
  static constexpr CHAR8 kNames[][3] = {"UC", "WC", "R*", "R*", "WT", "WP", "WB", "R*"};
  return kNames[std::min<UINTN>(Type, std::size(kNames) - 1)];
}

MTRR_RANGE DefaultRange(const MTRR_FULL_SETTINGS& Settings) {
  return {0, GetPhysicalAddressMasks().ValidBits + 1,
          static_cast<MTRR_MEMORY_CACHE_TYPE>(Settings.MtrrDefType & kDefaultTypeMask)};
}

// An unused MTRR has length 0.
VariableRanges VariableMtrrsToRanges(const MTRR_FULL_SETTINGS& Settings) {
  const auto [ValidBits, ValidAddress] = GetPhysicalAddressMasks();
  const UINT32 Count = CountVariableMtrrs();
  VariableRanges Ranges{};
  for (UINT32 Index = 0; Index < Count; ++Index) {
    const auto [Base, Mask] = Settings.Variables.Mtrr[Index];
    if ((Mask & kMtrrMaskValid) == 0) continue;
    Ranges[Index] = {Base & ValidAddress, (~(Mask & ValidAddress) & ValidBits) + 1,
                     static_cast<MTRR_MEMORY_CACHE_TYPE>(Base & kTypeMask)};
  }
  return Ranges;
}

MTRR_VARIABLE_PAIR ToPair(const MTRR_RANGE& Mtrr) {
  if (Mtrr.Length == 0) return {};
  const UINT64 ValidAddress = GetPhysicalAddressMasks().ValidAddress;
  return {(Mtrr.BaseAddress & ValidAddress) | Mtrr.Type,
          (ValidAddress & ~(Mtrr.Length - 1)) | kMtrrMaskValid};
}

// An MTRR that the new layout keeps is neither moved nor written again.
void MergeVariableMtrrs(std::span<const MTRR_RANGE> Current, MtrrList& Wanted, Change& Result) {
  UINT64 Kept = 0;
  for (UINT32 Index = 0; Index < Current.size(); ++Index) {
    const auto Mtrrs = Wanted.Mtrrs();
    const auto Match = std::ranges::find(Mtrrs, Current[Index]);
    if (Match == Mtrrs.end()) continue;
    Wanted.Remove(*Match);
    Kept |= Bit(Index);
  }
  auto Remaining = Wanted.Mtrrs();
  for (UINT32 Index = 0; Index < Current.size(); ++Index) {
    if ((Kept & Bit(Index)) != 0 || (Remaining.empty() && Current[Index].Length == 0)) continue;
    Result.Settings.Variables.Mtrr[Index] = ToPair(Remaining.empty() ? MTRR_RANGE{} : Remaining[0]);
    Result.VariableModified |= Bit(Index);
    if (!Remaining.empty()) Remaining = Remaining.subspan(1);
  }
  ASSERT_TEXT(Remaining.empty(), "DstIndex < DstMtrrCount");
}

EFI_STATUS PlanVariableMtrrs(const MTRR_RANGE& Request, Change& Result) {
  const UINT32 Count = CountVariableMtrrs();
  const VariableRanges Current = VariableMtrrsToRanges(Result.Settings);
  const MTRR_RANGE Default = DefaultRange(Result.Settings);
  MTRR_RANGE MapStorage[2 * kMaxVariableMtrrs + 2];
  RangeMap Map{MapStorage, Default};
  EFI_STATUS Status = Map.ApplyRangeRequests(Current);
  ASSERT_RETURN_ERROR(Status);

  ASSERT_TEXT(
      Count >= PcdCpuNumberOfReservedVariableMtrrs,
      "OriginalVariableMtrrCount >= _gPcd_FixedAtBuild_PcdCpuNumberOfReservedVariableMtrrs");
  const UINTN FirmwareCount = Count - PcdCpuNumberOfReservedVariableMtrrs;
  ASSERT_TEXT(Map.Ranges().size() <= 2 * FirmwareCount + 1,
              "WorkingRangeCount <= 2 * FirmwareVariableMtrrCount + 1");

  // The fixed MTRRs rule the first megabyte. UC may overlay any type, so with that type the area
  // does not disturb the search, and the MTRR that it costs can be dropped afterwards.
  constexpr MTRR_RANGE kFixedArea{0, kFixedMtrrsEnd, CacheUncacheable};
  Status = Map.SetRangeMemoryType(kFixedArea);
  ASSERT_TEXT(Status != EFI_OUT_OF_RESOURCES,
              "Status != ((RETURN_STATUS)(0x8000000000000000ULL | (9)))");

  const UINT64 Base = std::max(Request.BaseAddress, kFixedMtrrsEnd);
  Status = Map.SetRangeMemoryType({Base, Request.End() - Base, Request.Type});
  if (Status == EFI_ALREADY_STARTED) return EFI_SUCCESS;
  RETURN_IF_ERROR(Status);

  VariableRanges ListStorage;
  MtrrList Wanted{std::span{ListStorage}.first(FirmwareCount + 1)};
  RETURN_IF_ERROR(CalculateVariableMtrrs(Default.Type, Map.Ranges(), Wanted));
  const auto Mtrrs = Wanted.Mtrrs();
  if (const auto Needless = std::ranges::find(Mtrrs, kFixedArea); Needless != Mtrrs.end()) {
    Wanted.Remove(*Needless);
  }
  if (Wanted.Mtrrs().size() > FirmwareCount) return EFI_OUT_OF_RESOURCES;
  MergeVariableMtrrs(std::span{Current}.first(Count), Wanted, Result);
  return EFI_SUCCESS;
}

EFI_STATUS PlanFixedMtrrs(const MTRR_RANGE& Request, Change& Result) {
  for (UINT32 Index = 0; Index < kFixedMtrrCount; ++Index) {
    const FixedMtrr& Mtrr = mMtrrLibFixedMtrrTable[Index];
    const UINT64 Base = std::max<UINT64>(Request.BaseAddress, Mtrr.BaseAddress);
    const UINT64 End = std::min(Request.End(), Mtrr.End());
    if (Base >= End) continue;
    if (!IsAligned(Base | End, Mtrr.Unit)) return EFI_UNSUPPORTED;

    UINT64& Value = Result.Settings.Fixed[Index];
    for (UINT64 Address = Base; Address < End; Address += Mtrr.Unit) {
      const UINTN Shift = 8 * (Address - Mtrr.BaseAddress) / Mtrr.Unit;
      Value = ReplaceBits64(Value, Shift, Shift + 7, Request.Type);
    }
    Result.FixedModified |= Bit(Index);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Plan(const MTRR_RANGE& Request, Change& Result) {
  if (!IsMtrrPresent()) return EFI_UNSUPPORTED;
  if (Request.Length == 0) return EFI_INVALID_PARAMETER;
  if (!IsAligned(Request.BaseAddress | Request.Length, EFI_PAGE_SIZE) ||
      !FitsWithin(Request.BaseAddress, Request.Length, GetPhysicalAddressMasks().ValidBits + 1)) {
    return EFI_UNSUPPORTED;
  }
  if (Request.Type != CacheUncacheable && Request.Type != CacheWriteCombining &&
      Request.Type != CacheWriteThrough && Request.Type != CacheWriteBack) {
    return EFI_INVALID_PARAMETER;
  }
  if (Request.End() > kFixedMtrrsEnd) RETURN_IF_ERROR(PlanVariableMtrrs(Request, Result));
  return PlanFixedMtrrs(Request, Result);
}

void Program(const Change& Planned) {
  if (Planned.FixedModified == 0 && Planned.VariableModified == 0) return;
  MTRR_UPDATE_CONTEXT Context;
  BeginMtrrUpdate(&Context);
  for (UINT32 Index = 0; Index < kFixedMtrrCount; ++Index) {
    if ((Planned.FixedModified & Bit(Index)) == 0) continue;
    WriteMsr(mMtrrLibFixedMtrrTable[Index].Msr, Planned.Settings.Fixed[Index]);
  }
  for (UINT32 Index = 0; Index < kMaxVariableMtrrs; ++Index) {
    if ((Planned.VariableModified & Bit(Index)) == 0) continue;
    WriteVariableMtrr(Index, Planned.Settings.Variables.Mtrr[Index]);
  }
  EndMtrrUpdate(&Context);
}

void DumpEffectiveMap(const MTRR_FULL_SETTINGS& Settings) {
  MTRR_RANGE Storage[kFixedMtrrCount * kUnitsPerFixedMtrr + 2 * kMaxVariableMtrrs + 1];
  RangeMap Map{Storage, DefaultRange(Settings)};
  Map.ApplyRangeRequests(VariableMtrrsToRanges(Settings));
  for (UINTN Index = 0; Index < kFixedMtrrCount; ++Index) {
    const FixedMtrr& Mtrr = mMtrrLibFixedMtrrTable[Index];
    for (UINTN Unit = 0; Unit < kUnitsPerFixedMtrr; ++Unit) {
      const UINT64 Type = Settings.Fixed[Index] >> (8 * Unit) & kTypeMask;
      Map.SetRangeMemoryType({Mtrr.BaseAddress + Unit * Mtrr.Unit, Mtrr.Unit,
                              static_cast<MTRR_MEMORY_CACHE_TYPE>(Type)});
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
  DumpEffectiveMap(Settings);
}

}  // namespace

EFI_STATUS SetMemoryAttributesInMtrrs(MTRR_FULL_SETTINGS* Settings, UINT64 BaseAddress,
                                      UINT64 Length, MTRR_MEMORY_CACHE_TYPE Type) {
  WriteDebugMessage(DEBUG_CACHE, "Mtrr: Set Mem Attribute to %a, ScratchSize = %x%a",
                    Settings == nullptr ? "Hardware" : "Buffer", kScratchSize, ",");
  WriteDebugMessage(DEBUG_CACHE, " %a: [%016lx, %016lx)\n", NameOf(Type), BaseAddress,
                    BaseAddress + Length);
  Change Planned{};
  if (Settings == nullptr) {
    ReadMtrrSettings(&Planned.Settings);
  } else {
    Planned.Settings = *Settings;
  }
  const EFI_STATUS Status = Plan({BaseAddress, Length, Type}, Planned);
  WriteDebugMessage(DEBUG_CACHE, "  Result = %r\n", Status);
  RETURN_IF_ERROR(Status);

  Planned.Settings.MtrrDefType |= kMtrrDefTypeEnable | kMtrrDefTypeFixedEnable;
  if (Settings == nullptr) {
    Program(Planned);
  } else {
    *Settings = Planned.Settings;
  }
  DumpMtrrSettings(Planned.Settings);
  return EFI_SUCCESS;
}
