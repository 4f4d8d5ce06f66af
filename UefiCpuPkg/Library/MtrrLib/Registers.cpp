// Reading and writing the MTRRs, and the processor's protocol for changing them.
#include "Registers.h"

#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Register/Cpuid.h>
#include <Register/Msr.h>

namespace {

// The second half of the protocol, shared by WriteMtrrSettings and EndMtrrUpdate. The TLB is
// flushed before the caches come on, so no translation keeps an old memory type; interrupts come
// back last.
void ResumeCaching(const MTRR_UPDATE_CONTEXT& Context) {
  ReloadCr3();
  TurnCacheOn();
  WriteCr4(Context.Cr4);
  RestoreInterruptState(Context.InterruptState);
}

}  // namespace

bool IsMtrrPresent() {
  // CPUID must be asked first: reading MTRRCAP on a processor without MTRRs faults.
  if ((Cpuid(CPUID_VERSION_INFO).Edx & kCpuidEdxMtrr) == 0) return false;
  const UINT64 Capabilities = ReadMsr(MSR_IA32_MTRRCAP);
  return (Capabilities & kMtrrCapVariableCount) != 0 && (Capabilities & kMtrrCapFixed) != 0;
}

UINT32 CountVariableMtrrs() {
  const UINT32 Count = ReadMsr(MSR_IA32_MTRRCAP) & kMtrrCapVariableCount;
  ASSERT_TEXT(Count <= kMaxVariableMtrrs,
              "MtrrCap.Bits.VCNT <= (sizeof (((MTRR_VARIABLE_SETTINGS *) 0)->Mtrr) / "
              "sizeof ((((MTRR_VARIABLE_SETTINGS *) 0)->Mtrr)[0]))");
  return Count;
}

PhysicalAddressMasks GetPhysicalAddressMasks() {
  // With 36 address bits, ValidBits is 0xFFFFFFFFF and ValidAddress 0xFFFFFF000.
  const UINT64 ValidBits = Bit(ReadPhysicalAddressBits()) - 1;
  return {ValidBits, AlignDown(ValidBits, EFI_PAGE_SIZE)};
}

void ReadVariableMtrrs(UINT32 VariableMtrrCount, MTRR_VARIABLE_SETTINGS* VariableSettings) {
  ASSERT_TEXT(VariableMtrrCount <= kMaxVariableMtrrs,
              "VariableMtrrCount <= (sizeof (VariableSettings->Mtrr) / "
              "sizeof ((VariableSettings->Mtrr)[0]))");
  for (UINT32 Index = 0; Index < VariableMtrrCount; ++Index) {
    // Base and mask registers alternate, so a pair's registers lie two apart from the next pair's.
    VariableSettings->Mtrr[Index] = {ReadMsr(MSR_IA32_MTRR_PHYSBASE0 + 2 * Index),
                                     ReadMsr(MSR_IA32_MTRR_PHYSMASK0 + 2 * Index)};
  }
}

void WriteVariableMtrr(UINT32 Index, const MTRR_VARIABLE_PAIR& Pair) {
  WriteMsr(MSR_IA32_MTRR_PHYSBASE0 + 2 * Index, Pair.Base);
  WriteMsr(MSR_IA32_MTRR_PHYSMASK0 + 2 * Index, Pair.Mask);
}

// Without MTRRs the buffer stays untouched, and variable entries beyond the processor's count are
// not filled in either.
MTRR_FULL_SETTINGS* ReadMtrrSettings(MTRR_FULL_SETTINGS* Settings) {
  if (!IsMtrrPresent()) return Settings;
  for (UINTN Index = 0; Index < kFixedMtrrCount; ++Index) {
    Settings->Fixed[Index] = ReadMsr(mMtrrLibFixedMtrrTable[Index].Msr);
  }
  ReadVariableMtrrs(CountVariableMtrrs(), &Settings->Variables);
  Settings->MtrrDefType = ReadMsr(MSR_IA32_MTRR_DEF_TYPE);
  return Settings;
}

const MTRR_FULL_SETTINGS* WriteMtrrSettings(const MTRR_FULL_SETTINGS* Settings) {
  if (!IsMtrrPresent()) return Settings;
  MTRR_UPDATE_CONTEXT Context;
  BeginMtrrUpdate(&Context);
  for (UINTN Index = 0; Index < kFixedMtrrCount; ++Index) {
    WriteMsr(mMtrrLibFixedMtrrTable[Index].Msr, Settings->Fixed[Index]);
  }
  const UINT32 Count = CountVariableMtrrs();
  for (UINT32 Index = 0; Index < Count; ++Index) {
    WriteVariableMtrr(Index, Settings->Variables.Mtrr[Index]);
  }
  // Written last, because it carries the enable bit: the MTRRs take effect only once all are in
  // place, and stay off if the settings have that bit clear.
  WriteMsr(MSR_IA32_MTRR_DEF_TYPE, Settings->MtrrDefType);
  ResumeCaching(Context);
  return Settings;
}

// Fills Context, which the matching EndMtrrUpdate or ResumeCaching needs to restore CR4 and the
// interrupt state. Between the two, caches, interrupts and MTRRs are off.
void BeginMtrrUpdate(MTRR_UPDATE_CONTEXT* Context) {
  Context->InterruptState = DisableInterruptsSaveState();
  TurnCacheOff();
  Context->Cr4 = ReadCr4();
  // Global TLB entries survive a reload of CR3 while PGE is set, so it is cleared before the
  // flush.
  WriteCr4(Context->Cr4 & ~CR4_PGE);
  ReloadCr3();
  WriteMsr(MSR_IA32_MTRR_DEF_TYPE, ReadMsr(MSR_IA32_MTRR_DEF_TYPE) & ~kMtrrDefTypeEnable);
}

void EndMtrrUpdate(const MTRR_UPDATE_CONTEXT* Context) {
  // Enables both the MTRRs and the fixed ranges, even if they were off before the update; the
  // default type is kept.
  WriteMsr(MSR_IA32_MTRR_DEF_TYPE,
           ReadMsr(MSR_IA32_MTRR_DEF_TYPE) | kMtrrDefTypeEnable | kMtrrDefTypeFixedEnable);
  ResumeCaching(*Context);
}
