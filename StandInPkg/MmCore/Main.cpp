// The MM foundation, loaded into SMRAM and called once, outside MM, by its loader. It takes the
// SMRAM that is free, publishes its mailbox and the SMM base protocol in the DXE database, and
// starts the MM drivers that may run before MMIs can: the processor driver, which relocates the
// processors and registers the MM entry (in the build without SMRAM, MmDirectCall, whose MMI is a
// call). The loader asks for the rest through the mailbox.
#include <Guid/EndOfS3Resume.h>
#include <Guid/EventGroup.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Protocol/DxeMmReadyToLock.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/MmEndOfDxe.h>
#include <Protocol/MmReadyToLock.h>
#include <Protocol/SmmAccess2.h>
#include <Protocol/SmmBase2.h>
#include <Support/PoolPtr.h>

#include "Dispatcher.h"
#include "MmImages.h"
#include "MmiHandlers.h"
#include "ProtocolDatabase.h"
#include "SmramMemory.h"
#include "SystemTable.h"

namespace MmCore {
namespace {

// Adds the part of [Base, End) that the foundation's own image does not occupy.
void AddAround(UINT64 Base, UINT64 End, UINT64 ImageBase, UINT64 ImageEnd) {
  if (ImageEnd <= Base || End <= ImageBase) {
    AddSmramRange(Base, End - Base);
    return;
  }
  if (Base < ImageBase) AddSmramRange(Base, ImageBase - Base);
  if (ImageEnd < End) AddSmramRange(ImageEnd, End - ImageEnd);
}

// SMRAM that is marked allocated is somebody else's; the S3 state of the processor driver lies
// there.
EFI_STATUS TakeSmram(const EFI_LOADED_IMAGE_PROTOCOL& Self) {
  EFI_SMM_ACCESS2_PROTOCOL* Access = nullptr;
  RETURN_IF_ERROR(LocateProtocol(Access));
  constexpr UINTN kMaxDescriptors = 8;
  EFI_SMRAM_DESCRIPTOR Map[kMaxDescriptors];
  UINTN Size = sizeof Map;
  RETURN_IF_ERROR(Access->GetCapabilities(Access, &Size, Map));
  const UINT64 ImageBase = ToAddress(Self.ImageBase);
  const UINT64 ImageEnd = ImageBase + Self.ImageSize;
  for (const EFI_SMRAM_DESCRIPTOR& Range : std::span{Map, Size / sizeof Map[0]}) {
    if ((Range.RegionState & EFI_ALLOCATED) != 0) continue;
    AddAround(Range.CpuStart, Range.CpuStart + Range.PhysicalSize, ImageBase, ImageEnd);
  }
  return RecordImage(ImageBase, Self.ImageSize);
}

EFI_STATUS EFIAPI InSmm(const EFI_SMM_BASE2_PROTOCOL*, BOOLEAN* InSmram) {
  if (InSmram == nullptr) return EFI_INVALID_PARAMETER;
  *InSmram = InMmi();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetSmstLocation(const EFI_SMM_BASE2_PROTOCOL*, EFI_MM_SYSTEM_TABLE** Smst) {
  if (Smst == nullptr) return EFI_INVALID_PARAMETER;
  *Smst = &gMmst;
  return EFI_SUCCESS;
}

constinit EFI_SMM_BASE2_PROTOCOL mSmmBase{InSmm, GetSmstLocation};

// The messages of the loader: run the drivers, and mark the phases of the boot.
template <const EFI_GUID& kMarker>
EFI_STATUS EFIAPI InstallMarkerHandler(EFI_HANDLE, const void*, void*, UINTN*) {
  return InstallMarker(kMarker);
}

EFI_STATUS EFIAPI DispatchHandler(EFI_HANDLE, const void*, void*, UINTN*) {
  DispatchDrivers();
  return EFI_SUCCESS;
}

struct OwnHandler {
  const EFI_GUID& Message;
  EFI_MM_HANDLER_ENTRY_POINT Handler;
};
constexpr OwnHandler kOwnHandlers[] = {
    {kMmCoreDispatchGuid, DispatchHandler},
    {kEndOfDxeEventGroupGuid, InstallMarkerHandler<kMmEndOfDxeProtocolGuid>},
    {kDxeMmReadyToLockProtocolGuid, InstallMarkerHandler<kMmReadyToLockProtocolGuid>},
    {kEndOfS3ResumeGuid, InstallMarkerHandler<kEndOfS3ResumeGuid>},
};

EFI_STATUS PublishMailbox() {
  MM_CORE_MAILBOX* Mailbox = nullptr;
  RETURN_IF_ERROR(gBS->AllocatePool(EfiRuntimeServicesData, sizeof *Mailbox,
                                    reinterpret_cast<void**>(&Mailbox)));
  Mailbox->CommBuffer = 0;
  Mailbox->CommSize = 0;
  Mailbox->Status = EFI_SUCCESS;
  SetMailbox(Mailbox);
  EFI_HANDLE Handle = nullptr;
  return InstallProtocol(Handle, *Mailbox);
}

}  // namespace

EFI_STATUS TakeSmramOf(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL* Self = nullptr;
  RETURN_IF_ERROR(HandleProtocol(ImageHandle, Self));
  return TakeSmram(*Self);
}

EFI_STATUS MmCoreMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  WriteDebugMessage(DEBUG_INFO, "MmCore: %ld pages of SMRAM free\n", FreePageCount());
  for (const OwnHandler& Own : kOwnHandlers) {
    EFI_HANDLE Dispatch = nullptr;
    RETURN_IF_ERROR(MmiHandlerRegister(Own.Handler, &Own.Message, &Dispatch));
  }
  RETURN_IF_ERROR(PublishMemoryAttributesTable());
  RETURN_IF_ERROR(PublishMailbox());
  RETURN_IF_ERROR(InstallProtocol(ImageHandle, mSmmBase));
  DispatchDrivers();
  return IsEntryRegistered() ? EFI_SUCCESS : EFI_NOT_STARTED;
}

}  // namespace MmCore

// The libraries allocate from SMRAM, so the foundation takes SMRAM before they start.
MODULE_ENTRY_POINT(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  SetUefiTables(ImageHandle, SystemTable);
  RETURN_IF_ERROR(MmCore::TakeSmramOf(ImageHandle));
  RunLibraryConstructors();
  return MmCore::MmCoreMain(ImageHandle, SystemTable);
}
