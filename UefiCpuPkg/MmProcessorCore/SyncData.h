// The records through which the processors of an MMI meet. Every semaphore and lock has a cache
// line of its own, so that processors spinning on different ones do not share a line.
#pragma once

#include <Library/SynchronizationLib.h>
#include <Pi/ApProcedure.h>

#include "CpuPrivate.h"

struct MM_CPU_DATA_BLOCK {
  SPIN_LOCK* Busy;  // Held while a procedure is assigned or running, and by the BSP at work.
  volatile EFI_AP_PROCEDURE2 Procedure;
  void* volatile Parameter;
  volatile UINT32* Run;  // The processor waits on it.
  volatile BOOLEAN* Present;
  MM_PROCEDURE_TOKEN* volatile Token;
  EFI_STATUS* volatile Status;
};

struct MM_DISPATCHER_MP_SYNC_DATA {
  MM_CPU_DATA_BLOCK* CpuData;
  volatile UINT32* Counter;  // Arrivals; all ones once locked down.
  volatile UINT32 BspIndex;  // All ones while none is elected.
  volatile BOOLEAN* InsideSmm;
  volatile BOOLEAN* AllCpusInSync;
  volatile UINT32 SyncMode;
  volatile BOOLEAN SwitchBspPending;
  volatile BOOLEAN* BspCandidate;
  EFI_AP_PROCEDURE StartupProcedure;
  void* StartupArgument;
};

inline constexpr UINT32 kNoBsp = UINT32_MAX;
inline constexpr UINT32 kMmSyncModeTraditional = 0;

extern MM_DISPATCHER_MP_SYNC_DATA* mSmmMpSyncData;

// Adds 1 unless the semaphore is locked down. Returns the new value, or 0 when locked down.
UINT32 ReleaseSemaphore(volatile UINT32* Semaphore);
// Waits for a value above 0, and takes 1 from it.
void WaitForSemaphore(volatile UINT32* Semaphore);
// Sets all ones, and returns the value before.
UINT32 LockdownSemaphore(volatile UINT32* Semaphore);
// Takes 1 back from a semaphore that counts the caller, unless it is locked down.
// Returns false when locked down; the value is then left as it is.
bool WithdrawFromSemaphore(volatile UINT32* Semaphore);

// Allocates the records for mMaxNumberOfCpus slots, then resets them. An allocation failure is an
// assertion.
void InitializeMpSyncData(UINT32 SyncMode);

// Every field to its idle value. Nothing happens before the records exist.
void ResetMpSyncData();
