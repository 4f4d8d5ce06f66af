#include <optional>

#include <Base/Address.h>
#include <Library/CpuLib.h>
#include <Library/MathLib.h>

namespace {

constexpr UINT32 kMaxExtendedLeaf = 0x80000000;
constexpr UINT32 kAddressSizeLeaf = 0x80000008;
constexpr UINT32 kMemoryEncryptionLeaf = 0x8000001F;
constexpr UINT32 kSevSupported = Bit(1);
constexpr UINT32 kSevStatusMsr = 0xC0010131;

constinit std::optional<SevStatus> mSevStatus;
constinit std::optional<UINT64> mEncryptionMask;

bool HasExtendedLeaf(UINT32 Leaf) { return Cpuid(kMaxExtendedLeaf).Eax >= Leaf; }

}  // namespace

void CpuidWithSubleaf(UINT32 Leaf, UINT32 SubLeaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx,
                      UINT32* Edx) {
  const CPUID_RESULT Result = Cpuid(Leaf, SubLeaf);
  if (Eax != nullptr) *Eax = Result.Eax;
  if (Ebx != nullptr) *Ebx = Result.Ebx;
  if (Ecx != nullptr) *Ecx = Result.Ecx;
  if (Edx != nullptr) *Edx = Result.Edx;
}

UINT8 ReadPhysicalAddressBits() {
  return HasExtendedLeaf(kAddressSizeLeaf) ? static_cast<UINT8>(Cpuid(kAddressSizeLeaf).Eax) : 36;
}

bool DisableInterruptsSaveState() {
  const bool WereEnabled = (ReadFlags() & RFLAGS_IF) != 0;
  DisableInterrupts();
  return WereEnabled;
}

bool RestoreInterruptState(bool State) {
  State ? EnableInterrupts() : DisableInterrupts();
  return State;
}

void TurnCacheOn() {
  WriteBackInvalidateCaches();
  WriteCr0(ReadCr0() & ~(CR0_CD | CR0_NW));
}

void TurnCacheOff() {
  WriteCr0((ReadCr0() | CR0_CD) & ~CR0_NW);
  WriteBackInvalidateCaches();
}

void ReloadCr3() { WriteCr3(ReadCr3()); }

UINTN SpinLockAlignment() {
  constexpr UINTN kMinimum = 32;
  const CPUID_RESULT Version = Cpuid(1);
  const UINT32 Family = ExtractBits32(Version.Eax, 8, 11);
  const UINT32 Model = ExtractBits32(Version.Eax, 16, 19) << 4 | ExtractBits32(Version.Eax, 4, 7);
  // These models fetch cache lines in pairs.
  const bool HasPairedLines = Family == 0xF && (Model < 5 || Model == 6);
  const UINTN Size = UINTN{ExtractBits32(Version.Ebx, 8, 15)} * (HasPairedLines ? 16 : 8);
  return Size < kMinimum ? kMinimum : Size;
}

SevStatus ReadSevStatus() {
  if (!HasExtendedLeaf(kMemoryEncryptionLeaf) ||
      (Cpuid(kMemoryEncryptionLeaf).Eax & kSevSupported) == 0)
    return {};
  const UINT64 Status = ReadMsr(kSevStatusMsr);
  return {.SevEnabled = (Status & Bit(0)) != 0, .SevEsEnabled = (Status & Bit(1)) != 0};
}

SevStatus LoadSevStatusFlags() {
  if (!mSevStatus) mSevStatus = ReadSevStatus();
  return *mSevStatus;
}

UINT64 GetSevEncryptionMask() {
  constexpr UINT64 kAddressBits30To51 = 0x000FFFFFC0000000;
  if (!mEncryptionMask)
    mEncryptionMask =
        Bit(ExtractBits32(Cpuid(kMemoryEncryptionLeaf).Ebx, 0, 5)) & kAddressBits30To51;
  return *mEncryptionMask;
}
