// HotAddMm's entry and its MMI handler.
#include "CpuHotplug.h"

#include <CpuHotPlugData.h>
#include <IndustryStandard/QemuCpuHotplug.h>
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/MmServicesTableLib.h>
#include <Library/PcdLib.h>
#include <Platform/Chipset.h>
#include <Protocol/MmCpuIo.h>
#include <Protocol/SmmCpuService.h>
#include <Settings.h>

#include "QemuCpuhp.h"
#include "Smbase.h"

namespace {

constexpr UINT8 kApmCpuHotplug = 4;

EFI_MM_CPU_IO_PROTOCOL* mMmCpuIo = nullptr;
EFI_SMM_CPU_SERVICE_PROTOCOL* mMmCpuService = nullptr;
CPU_HOT_PLUG_DATA* mCpuHotPlugData = nullptr;
UINT32* mPluggedApicIds = nullptr;
UINT32* mToUnplugApicIds = nullptr;
UINT32 mPostSmmPenAddress = 0;
EFI_HANDLE mDispatchHandle = nullptr;

// A failure that MM cannot recover from: reported, and with an assertion, as every one in MM.
EFI_STATUS Fatal(EFI_STATUS Status) {
  ASSERT_EFI_ERROR(Status);
  return Status;
}

template <typename Protocol>
EFI_STATUS LocateMmProtocol(Protocol*& Interface, const CHAR8* Message) {
  const EFI_STATUS Status =
      gMmst->MmLocateProtocol(&Protocol::kGuid, nullptr, reinterpret_cast<void**>(&Interface));
  if (EFI_ERROR(Status)) WriteDebugMessage(DEBUG_ERROR, Message, "CpuHotplugEntry", Status);
  return Status;
}

bool IsKnownApicId(UINT64 ApicId) {
  for (UINT32 Slot = 0; Slot < mCpuHotPlugData->ArrayLength; ++Slot) {
    if (mCpuHotPlugData->ApicId[Slot] == ApicId) return true;
  }
  return false;
}

// Gives the processor a free slot, relocates it and hands it to the processor driver.
EFI_STATUS AddProcessor(UINT32 ApicId, UINT32& NewSlot) {
  constexpr const CHAR8* kName = "CpuHotplugMmi";
  while (NewSlot < mCpuHotPlugData->ArrayLength &&
         mCpuHotPlugData->ApicId[NewSlot] != INVALID_APIC_ID) {
    ++NewSlot;
  }
  if (NewSlot == mCpuHotPlugData->ArrayLength) {
    WriteDebugMessage(DEBUG_ERROR, "%a: no room for APIC ID 0x%08x\n", kName, ApicId);
    return EFI_OUT_OF_RESOURCES;
  }
  mCpuHotPlugData->ApicId[NewSlot] = ApicId;
  EFI_STATUS Status = SmbaseRelocate(ApicId, mCpuHotPlugData->SmBase[NewSlot], mPostSmmPenAddress);
  UINTN ProcessorNumber = 0;
  if (!EFI_ERROR(Status)) {
    Status = mMmCpuService->AddProcessor(mMmCpuService, ApicId, &ProcessorNumber);
    if (EFI_ERROR(Status))
      WriteDebugMessage(DEBUG_ERROR, "%a: AddProcessor(0x%08x): %r\n", kName, ApicId, Status);
  }
  if (EFI_ERROR(Status)) {
    mCpuHotPlugData->ApicId[NewSlot] = INVALID_APIC_ID;
    return Status;
  }
  WriteDebugMessage(DEBUG_INFO,
                    "%a: hot-added APIC ID 0x%08x, SMBASE 0x%Lx, EFI_SMM_CPU_SERVICE_PROTOCOL "
                    "assigned number %Lu\n",
                    kName, ApicId, mCpuHotPlugData->SmBase[NewSlot], ProcessorNumber);
  ++NewSlot;
  return EFI_SUCCESS;
}

EFI_STATUS HandleHotplug() {
  UINT8 ApmValue = 0;
  EFI_STATUS Status = mMmCpuIo->Io.Read(mMmCpuIo, MM_IO_UINT8, kApmControlPort, 1, &ApmValue);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "%a: failed to read ICH9_APM_CNT: %r\n", "CpuHotplugMmi",
                      Status);
    return Fatal(Status);
  }
  if (ApmValue != kApmCpuHotplug) return EFI_WARN_INTERRUPT_SOURCE_QUIESCED;

  UINT32 PluggedCount = 0;
  UINT32 ToUnplugCount = 0;
  RETURN_IF_ERROR(Fatal(QemuCpuhpCollectApicIds(*mMmCpuIo, mCpuHotPlugData->ArrayLength,
                                                mCpuHotPlugData->ArrayLength - 1, mPluggedApicIds,
                                                PluggedCount, mToUnplugApicIds, ToUnplugCount)));
  WriteDebugMessage(DEBUG_INFO, "%a: PluggedCount=%u ToUnplugCount=%u\n", "CpuHotplugMmi",
                    PluggedCount, ToUnplugCount);
  if (ToUnplugCount > 0) {
    WriteDebugMessage(DEBUG_ERROR, "%a: hot-unplug is not supported yet\n", "CpuHotplugMmi");
    return Fatal(EFI_UNSUPPORTED);
  }
  SmbaseReinstallPostSmmPen(mPostSmmPenAddress);
  UINT32 NewSlot = 0;
  for (UINT32 Index = 0; Index < PluggedCount; ++Index) {
    // Events are not acknowledged, so a processor added by an earlier MMI is reported again; a
    // second INIT would throw it out of the pen it runs in.
    if (IsKnownApicId(mPluggedApicIds[Index])) continue;
    RETURN_IF_ERROR(Fatal(AddProcessor(mPluggedApicIds[Index], NewSlot)));
  }
  return EFI_SUCCESS;
}

// The modern interface answers 0 in command data 2 after selector 0 and command 0.
EFI_STATUS CheckModernInterface() {
  UINT32 Data2 = 0;
  RETURN_IF_ERROR(QemuCpuhpWriteCpuSelector(*mMmCpuIo, 0));
  RETURN_IF_ERROR(QemuCpuhpWriteCpuSelector(*mMmCpuIo, 0));
  RETURN_IF_ERROR(QemuCpuhpWriteCommand(*mMmCpuIo, CpuHotplug::kCommandGetPending));
  RETURN_IF_ERROR(QemuCpuhpReadCommandData2(*mMmCpuIo, Data2));
  if (Data2 != 0) {
    WriteDebugMessage(DEBUG_ERROR, "%a: modern CPU hotplug interface: %r\n", "CpuHotplugEntry",
                      EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

void ReleaseResources() {
  if (mPostSmmPenAddress != 0) SmbaseReleasePostSmmPen(mPostSmmPenAddress);
  mPostSmmPenAddress = 0;
  if (mPluggedApicIds != nullptr) ReleasePool(mPluggedApicIds);
  if (mToUnplugApicIds != nullptr) ReleasePool(mToUnplugApicIds);
  mPluggedApicIds = nullptr;
  mToUnplugApicIds = nullptr;
}

EFI_STATUS StartHandler() {
  const UINTN Size = (mCpuHotPlugData->ArrayLength - 1) * sizeof(UINT32);
  mPluggedApicIds = static_cast<UINT32*>(AllocPool(Size));
  mToUnplugApicIds = static_cast<UINT32*>(AllocPool(Size));
  if (mPluggedApicIds == nullptr || mToUnplugApicIds == nullptr) {
    WriteDebugMessage(DEBUG_ERROR, "%a: MmAllocatePool(): %r\n", "CpuHotplugEntry",
                      EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  RETURN_IF_ERROR(SmbaseAllocatePostSmmPen(mPostSmmPenAddress));
  RETURN_IF_ERROR(CheckModernInterface());
  const EFI_STATUS Status = gMmst->MmiHandlerRegister(CpuHotplugMmi, nullptr, &mDispatchHandle);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "%a: MmiHandlerRegister(): %r\n", "CpuHotplugEntry", Status);
    return Status;
  }
  SmbaseInstallFirstSmiHandler();
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI CpuHotplugMmi(EFI_HANDLE DispatchHandle, const void* Context, void*, UINTN*) {
  ASSERT(DispatchHandle == mDispatchHandle);
  ASSERT_TEXT(Context == nullptr, "Context == ((void *) 0)");
  const EFI_STATUS Status = HandleHotplug();
  return EFI_ERROR(Status) ? EFI_INTERRUPT_PENDING : Status;
}

EFI_STATUS EFIAPI CpuHotplugEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  if (!PcdGet(PcdQ35SmramAtDefaultSmbase)) return EFI_UNSUPPORTED;
  RETURN_IF_ERROR(Fatal(LocateMmProtocol(mMmCpuIo, "%a: locate MmCpuIo: %r\n")));
  RETURN_IF_ERROR(Fatal(LocateMmProtocol(mMmCpuService, "%a: locate MmCpuService: %r\n")));
  mCpuHotPlugData = ToPointer<CPU_HOT_PLUG_DATA>(PcdGet(PcdCpuHotPlugDataAddress));
  if (mCpuHotPlugData == nullptr) {
    WriteDebugMessage(DEBUG_ERROR, "%a: CPU_HOT_PLUG_DATA: %r\n", "CpuHotplugEntry", EFI_NOT_FOUND);
    return Fatal(EFI_NOT_FOUND);
  }
  if (mCpuHotPlugData->ArrayLength == 1) return EFI_UNSUPPORTED;
  if (mCpuHotPlugData->ArrayLength == 0) {
    WriteDebugMessage(DEBUG_ERROR, "%a: invalid CPU_HOT_PLUG_DATA\n", "CpuHotplugEntry");
    return Fatal(EFI_INVALID_PARAMETER);
  }
  const EFI_STATUS Status = StartHandler();
  if (EFI_ERROR(Status)) ReleaseResources();
  return Fatal(Status);
}

UEFI_IMAGE_ENTRY(CpuHotplugEntry)
