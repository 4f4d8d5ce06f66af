#include "SyncData.h"

#include <Base/Address.h>
#include <Library/AllocationLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>

MM_DISPATCHER_MP_SYNC_DATA* mSmmMpSyncData = nullptr;

namespace {

// The semaphore block: five shared slots, then Busy, Run and Present slots for each processor,
// and room for a fourth that nothing uses.
enum SharedSlot : UINTN { kCounterSlot, kInsideSmmSlot, kAllCpusInSyncSlot, kPageFaultLockSlot };
constexpr UINTN kSharedSlots = 5;
constexpr UINTN kSlotsPerCpu = 4;

constinit UINT8* mSemaphores = nullptr;
constinit UINTN mSemaphoreSize = 0;
constinit UINT32 mSyncMode = kMmSyncModeTraditional;
constinit UINTN mSyncDataSize = 0;

template <typename T>
T* SemaphoreSlot(UINTN Index) {
  return reinterpret_cast<T*>(mSemaphores + Index * mSemaphoreSize);
}

}  // namespace

UINT32 ReleaseSemaphore(volatile UINT32* Semaphore) {
  for (;;) {
    const UINT32 Value = *Semaphore;
    if (Value == UINT32_MAX) return 0;
    if (AtomicCompareExchange32(Semaphore, Value, Value + 1) == Value) return Value + 1;
  }
}

void WaitForSemaphore(volatile UINT32* Semaphore) {
  for (;;) {
    const UINT32 Value = *Semaphore;
    if (Value == 0) {
      CpuPause();
      continue;
    }
    if (AtomicCompareExchange32(Semaphore, Value, Value - 1) == Value) return;
  }
}

UINT32 LockdownSemaphore(volatile UINT32* Semaphore) {
  for (;;) {
    const UINT32 Value = *Semaphore;
    if (AtomicCompareExchange32(Semaphore, Value, UINT32_MAX) == Value) return Value;
  }
}

bool WithdrawFromSemaphore(volatile UINT32* Semaphore) {
  for (;;) {
    const UINT32 Value = *Semaphore;
    if (Value == UINT32_MAX) return false;
    ASSERT(Value != 0);
    if (AtomicCompareExchange32(Semaphore, Value, Value - 1) == Value) return true;
  }
}

void InitializeMpSyncData(UINT32 SyncMode) {
  mSyncMode = SyncMode;
  mSyncDataSize = sizeof(MM_DISPATCHER_MP_SYNC_DATA) +
                  (sizeof(MM_CPU_DATA_BLOCK) + sizeof(BOOLEAN)) * mMaxNumberOfCpus;
  mSmmMpSyncData = static_cast<MM_DISPATCHER_MP_SYNC_DATA*>(
      AllocPagesOfType(EfiRuntimeServicesData, SizeToPages(mSyncDataSize)));
  ASSERT_NOT_NULL(mSmmMpSyncData);

  mSemaphoreSize = SpinLockAlignment();
  const UINTN Total = (kSharedSlots + kSlotsPerCpu * mMaxNumberOfCpus) * mSemaphoreSize;
  WriteDebugMessage(DEBUG_INFO, "One Semaphore Size    = 0x%x\n", mSemaphoreSize);
  WriteDebugMessage(DEBUG_INFO, "Total Semaphores Size = 0x%x\n", Total);
  mSemaphores = static_cast<UINT8*>(AllocPagesOfType(EfiRuntimeServicesData, SizeToPages(Total)));
  ASSERT_NOT_NULL(mSemaphores);
  ZeroMem(mSemaphores, Total);
  InitSpinLock(SemaphoreSlot<SPIN_LOCK>(kPageFaultLockSlot));
  ResetMpSyncData();
}

void ResetMpSyncData() {
  if (mSmmMpSyncData == nullptr) return;
  ZeroMem(mSmmMpSyncData, mSyncDataSize);
  auto& Sync = *mSmmMpSyncData;
  Sync.CpuData = reinterpret_cast<MM_CPU_DATA_BLOCK*>(&Sync + 1);
  Sync.BspCandidate = reinterpret_cast<BOOLEAN*>(Sync.CpuData + mMaxNumberOfCpus);
  Sync.BspIndex = kNoBsp;
  Sync.Counter = SemaphoreSlot<UINT32>(kCounterSlot);
  Sync.InsideSmm = SemaphoreSlot<BOOLEAN>(kInsideSmmSlot);
  Sync.AllCpusInSync = SemaphoreSlot<BOOLEAN>(kAllCpusInSyncSlot);
  ASSERT_TEXT(Sync.Counter != nullptr && Sync.InsideSmm != nullptr && Sync.AllCpusInSync != nullptr,
              "mSmmMpSyncData->Counter != ((void *) 0) && mSmmMpSyncData->InsideSmm != ((void *) "
              "0) && mSmmMpSyncData->AllCpusInSync != ((void *) 0)");
  Sync.SyncMode = mSyncMode;
  *Sync.Counter = 0;
  *Sync.InsideSmm = false;
  *Sync.AllCpusInSync = false;
  for (UINTN Slot = 0; Slot < mMaxNumberOfCpus; ++Slot) {
    const UINTN First = kSharedSlots + Slot;
    MM_CPU_DATA_BLOCK& Block = Sync.CpuData[Slot];
    Block.Busy = SemaphoreSlot<SPIN_LOCK>(First);
    Block.Run = SemaphoreSlot<UINT32>(First + mMaxNumberOfCpus);
    Block.Present = SemaphoreSlot<BOOLEAN>(First + 2 * mMaxNumberOfCpus);
    *Block.Busy = 0;
    *Block.Run = 0;
    *Block.Present = false;
  }
}
