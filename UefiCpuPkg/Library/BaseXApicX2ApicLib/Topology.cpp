// How the bits of an APIC ID divide into thread, core and package.
#include <bit>

#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MathLib.h>
#include <Register/Cpuid.h>

namespace {

struct FieldWidths {
  UINT32 Thread;
  UINT32 Core;
};

enum LevelType : UINT32 { kInvalidLevel, kThreadLevel, kCoreLevel };

UINT32 TypeOf(const CPUID_RESULT& Level) { return ExtractBits32(Level.Ecx, 8, 15); }
UINT32 ShiftOf(const CPUID_RESULT& Level) { return ExtractBits32(Level.Eax, 0, 4); }

FieldWidths WidthsFromTopologyLeaf() {
  const CPUID_RESULT Threads = Cpuid(CPUID_EXTENDED_TOPOLOGY, 0);
  ASSERT_TEXT(TypeOf(Threads) == kThreadLevel, "LevelType == 0x01");
  for (UINT32 SubLeaf = 1;; ++SubLeaf) {
    const CPUID_RESULT Level = Cpuid(CPUID_EXTENDED_TOPOLOGY, SubLeaf);
    if (TypeOf(Level) == kCoreLevel) return {ShiftOf(Threads), ShiftOf(Level) - ShiftOf(Threads)};
    if (TypeOf(Level) == kInvalidLevel) return {ShiftOf(Threads), 0};
  }
}

UINT32 BitsToNumber(UINT32 Count) { return Count <= 1 ? 0 : std::bit_width(Count - 1); }

FieldWidths WidthsFromCounts() {
  UINT32 Logical = ExtractBits32(Cpuid(CPUID_VERSION_INFO).Ebx, 16, 23);
  UINT32 Cores = 1;
  if (CpuVendorIsAmd()) {
    if (Cpuid(CPUID_EXTENDED_FUNCTION).Eax >= CPUID_AMD_PROCESSOR_TOPOLOGY &&
        (Cpuid(CPUID_EXTENDED_FEATURES).Ecx & kCpuidEcxTopologyExtensions) != 0) {
      Logical = 1U << ExtractBits32(Cpuid(CPUID_ADDRESS_SIZES).Ecx, 12, 15);
      Cores = Logical / (ExtractBits32(Cpuid(CPUID_AMD_PROCESSOR_TOPOLOGY).Ebx, 8, 15) + 1);
    }
  } else if (Cpuid(CPUID_SIGNATURE).Eax >= CPUID_CACHE_PARAMS) {
    Cores = ExtractBits32(Cpuid(CPUID_CACHE_PARAMS).Eax, 26, 31) + 1;
  }
  return {BitsToNumber(Cores == 0 ? Logical : Logical / Cores), BitsToNumber(Cores)};
}

FieldWidths ReadFieldWidths() {
  const bool HasTopologyLeaf = Cpuid(CPUID_SIGNATURE).Eax >= CPUID_EXTENDED_TOPOLOGY &&
                               Cpuid(CPUID_EXTENDED_TOPOLOGY).Ebx != 0;
  return HasTopologyLeaf ? WidthsFromTopologyLeaf() : WidthsFromCounts();
}

}  // namespace

bool CpuVendorIsAmd() {
  const CPUID_RESULT Vendor = Cpuid(CPUID_SIGNATURE);
  return Vendor.Ebx == MakeSignature("Auth") && Vendor.Edx == MakeSignature("enti") &&
         Vendor.Ecx == MakeSignature("cAMD");
}

void SplitApicIdLocation(UINT32 ApicId, UINT32* Package, UINT32* Core, UINT32* Thread) {
  const bool IsMultiThreaded = (Cpuid(CPUID_VERSION_INFO).Edx & kCpuidEdxMultiThreading) != 0;
  const FieldWidths Widths = IsMultiThreaded ? ReadFieldWidths() : FieldWidths{};
  const UINT64 Id = IsMultiThreaded ? ApicId : 0;
  *Thread = Id % Bit(Widths.Thread);
  if (Core != nullptr) *Core = (Id >> Widths.Thread) % Bit(Widths.Core);
  if (Package != nullptr) *Package = Id >> (Widths.Thread + Widths.Core);
}
