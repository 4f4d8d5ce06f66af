// Under SEV-ES the hypervisor cannot put an application processor back into its reset state, so
// between requests the processor asks to be held, and when a start-up IPI lets it go it returns to
// real mode and runs the start-up code again, as a processor woken from reset would.
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/VmgExitLib.h>
#include <Register/Msr.h>

#include "MpContext.h"

namespace {

constexpr UINTN kGhcbSaveAreaSize = 0x800;

// In a GDT entry.
constexpr UINT64 kCodeSegment = Bit(43) | Bit(44);  // Executable, and not a system segment.
constexpr UINT64 kLongModeCode = Bit(53);
constexpr UINT64 kDefault32Bit = Bit(54);

struct CODE_SELECTORS {
  UINT16 Code32;
  UINT16 Code16;
};

// The first 32-bit and the first 16-bit code segment of the running processor's GDT.
CODE_SELECTORS FindCodeSelectors() {
  const DESCRIPTOR_REGISTER Gdtr = StoreGdtRegister();
  const auto* const Entries = ToPointer<const UINT64>(Gdtr.Base);
  const UINTN Count = (Gdtr.Limit + 1U) / sizeof(UINT64);
  CODE_SELECTORS Found{};
  for (UINTN Index = 0; Index < Count; ++Index) {
    const UINT64 Entry = Entries[Index];
    if ((Entry & kCodeSegment) != kCodeSegment || (Entry & kLongModeCode) != 0) continue;
    UINT16& Selector = (Entry & kDefault32Bit) != 0 ? Found.Code32 : Found.Code16;
    if (Selector == 0) Selector = static_cast<UINT16>(Index * sizeof(UINT64));
  }
  ASSERT_TEXT(Found.Code32 != 0 && Found.Code16 != 0, "Index != GdtEntryCount");
  return Found;
}

void WaitForStartup(GHCB& Ghcb) {
  do {
    VmgExit(&Ghcb, SVM_EXIT_AP_RESET_HOLD, 0, 0);
  } while (Ghcb.Get(GhcbField::SwExitInfo2) == 0);
}

}  // namespace

void HoldUntilWoken(MP_CONTEXT& Context, AP_WAKEUP_EXCHANGE* Exchange, UINTN Number) {
  auto* const Ghcb = AtPhysical<GHCB>(ReadMsr(MSR_SEV_ES_GHCB));
  ZeroMem(Ghcb, kGhcbSaveAreaSize);
  // The first wake-up counts the processors out here, once none of them runs in the buffer.
  if (Context.InitFlag == ApInitConfig) DecrementApsExecuting(Exchange);
  WaitForStartup(*Ghcb);

  // A later phase that took the processors over has its own buffer.
  const MP_CONTEXT& Next = Context.NextContext != nullptr ? *Context.NextContext : Context;
  const CODE_SELECTORS Selectors = FindCodeSelectors();
  // By processor number: APIC IDs may be sparse, and only one stack per possible processor exists.
  const UINT64 Stack = Next.SevEsResetStackTop - Number * kApResetStackSize;
  ReturnToStartupCode(Next.WakeupBuffer, Selectors.Code32, Selectors.Code16, Stack);
}
