// Short instruction sequences and feature queries of the running processor.
#pragma once

#include <Library/HardwareLib.h>

// Cpuid() for callers that want single registers; each pointer may be null.
void CpuidWithSubleaf(UINT32 Leaf, UINT32 SubLeaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx,
                      UINT32* Edx);
inline void ReadCpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  CpuidWithSubleaf(Leaf, 0, Eax, Ebx, Ecx, Edx);
}

// The width of a physical address by CPUID; 36 when the processor does not say.
UINT8 ReadPhysicalAddressBits();

// Returns whether interrupts were enabled.
bool DisableInterruptsSaveState();
bool RestoreInterruptState(bool State);

// Holds interrupts off on this processor for a scope.
class InterruptGuard {
 public:
  InterruptGuard() : mWereEnabled(DisableInterruptsSaveState()) {}
  ~InterruptGuard() { RestoreInterruptState(mWereEnabled); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  bool mWereEnabled;
};

void TurnCacheOn();
void TurnCacheOff();

// Flushes the translations that are not global.
void ReloadCr3();

// How many bytes apart spin locks lie, so that no two share a cache line. At least 32.
UINTN SpinLockAlignment();

struct SevStatus {
  bool SevEnabled;
  bool SevEsEnabled;
};

// Asks the processor, every time; both flags are false where SEV is not offered.
SevStatus ReadSevStatus();

// The same, read once in an image's life.
SevStatus LoadSevStatusFlags();

// The page-table bit that marks a page encrypted, read once. Meaningful only under SEV.
UINT64 GetSevEncryptionMask();
