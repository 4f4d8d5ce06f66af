// One call to the hypervisor through the GHCB, and the check of its answer.
#include <Library/DebugLib.h>
#include <Library/VmgExitLib.h>

#include "VcEvent.h"

UINT64 VmgExit(GHCB* Ghcb, UINT64 ExitCode, UINT64 ExitInfo1, UINT64 ExitInfo2) {
  Ghcb->Set(GhcbField::SwExitCode, ExitCode);
  Ghcb->Set(GhcbField::SwExitInfo1, ExitInfo1);
  Ghcb->Set(GhcbField::SwExitInfo2, ExitInfo2);
  IssueVmgExit();

  constexpr UINT32 kSucceeded = 0, kFailedWithEvent = 1;
  const auto Answer = static_cast<UINT32>(Ghcb->Get(GhcbField::SwExitInfo1));
  if (Answer == kSucceeded) return 0;
  if (Answer != kFailedWithEvent) {
    ASSERT_TEXT(false,
                "(ExitInfo.Elements.Lower32Bits == 0) || "
                "(ExitInfo.Elements.Lower32Bits == 1)");
    return kGeneralProtectionEvent;
  }
  const UINT64 Event = Ghcb->Get(GhcbField::SwExitInfo2);
  ASSERT_TEXT(Event != 0, "Ghcb->SaveArea.SwExitInfo2 != 0");
  const bool IsException = (Event & kEventValidTypeMask) == kEventValidException;
  const UINT8 Vector = static_cast<UINT8>(Event);
  if (IsException && (Vector == EXCEPT_X64_INVALID_OPCODE || Vector == EXCEPT_X64_GP_FAULT)) {
    return Event;
  }
  return kGeneralProtectionEvent;
}
