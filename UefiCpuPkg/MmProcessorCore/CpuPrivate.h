// The state of the processor driver that its parts share: the processor slots, the records of the
// MM entry, and the procedure tokens.
#pragma once

#include <CpuHotPlugData.h>
#include <Library/SynchronizationLib.h>
#include <Protocol/MmConfiguration.h>
#include <Support/List.h>

enum MM_CPU_OPERATION : UINT32 { MmCpuOpNone, MmCpuOpAdd, MmCpuOpRemove, MmCpuOpSwitchBsp };

inline constexpr UINT32 kProcedureTokenSignature = MakeSignature("PRTS");

// The handle of a token is the address of its lock, which is held until the procedure finishes.
struct MM_PROCEDURE_TOKEN {
  UINTN Signature;
  LIST_NODE Link;
  SPIN_LOCK* SpinLock;
  volatile UINT32 RunningApCount;
};

// A procedure without a status, run as one with.
struct AP_PROCEDURE_WRAPPER {
  EFI_AP_PROCEDURE Procedure;
  void* Argument;
};

struct MM_CPU_PRIVATE_DATA {
  UINT64 Signature;
  EFI_HANDLE Handle;
  EFI_PROCESSOR_INFORMATION* ProcessorInfo;
  MM_CPU_OPERATION* Operation;
  UINTN* CpuSaveStateSize;
  void** CpuSaveState;
  EFI_MM_RESERVED_MMRAM_REGION ReservedSmramRegion[1];
  EFI_MM_ENTRY_CONTEXT SmmCoreEntryContext;
  EFI_MM_ENTRY_POINT MmCoreEntry;
  EFI_MM_CONFIGURATION_PROTOCOL Configuration;
  AP_PROCEDURE_WRAPPER* ApWrapperFunc;
  List<&MM_PROCEDURE_TOKEN::Link> TokenPool;
  MM_PROCEDURE_TOKEN* NextFreeToken;  // nullptr: every token of the pool is in use.
};

inline constexpr UINT64 kCpuPrivateSignature = MakeSignature("scpu");

extern MM_CPU_PRIVATE_DATA gSmmCpuPrivate;
extern CPU_HOT_PLUG_DATA mCpuHotPlugData;

extern UINTN mNumberOfCpus;     // Present now.
extern UINTN mMaxNumberOfCpus;  // Slots.
extern UINT64 mTimeout;         // Of the rendezvous, in ticks of the power-management timer.
extern bool mMachineCheckSupported;
extern bool mAcpiS3Enable;
extern volatile bool mRestoreSmmConfigurationInS3;
extern volatile bool mSmmReadyToLock;  // Until the first MMI after ready-to-lock protects memory.

inline bool IsSlotFilled(UINTN Slot) {
  return gSmmCpuPrivate.ProcessorInfo[Slot].ProcessorId != INVALID_APIC_ID;
}

// The slot of the running processor. A processor in no slot is an assertion.
UINTN GetCpuIndex();
