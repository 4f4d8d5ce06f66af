// Loads the MM foundation into SMRAM and starts it, outside MM, with SMRAM open. Afterwards it
// speaks for DXE to MM: once MM communication exists it asks the foundation to start the other MM
// drivers inside an MMI; it passes on the end of DXE; and at ready-to-lock it passes that on, in
// the MMI in which MM protects itself, and then closes and locks SMRAM.
#include <Base/Address.h>
#include <Guid/EventGroup.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/PeCoffLib.h>
#include <Library/UefiLib.h>
#include <Pi/FirmwareFile.h>
#include <Protocol/DxeMmReadyToLock.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/MmCommunication.h>
#include <Protocol/MmCoreMailbox.h>
#include <Protocol/SmmAccess2.h>

namespace {

constinit EFI_SMM_ACCESS2_PROTOCOL* mAccess = nullptr;
constinit void* mCommunicationRegistration = nullptr;
constinit void* mReadyToLockRegistration = nullptr;

// The largest range of SMRAM that nobody has taken.
const EFI_SMRAM_DESCRIPTOR* ChooseRange(std::span<const EFI_SMRAM_DESCRIPTOR> Map) {
  const EFI_SMRAM_DESCRIPTOR* Best = nullptr;
  for (const EFI_SMRAM_DESCRIPTOR& Range : Map) {
    if ((Range.RegionState & EFI_ALLOCATED) != 0) continue;
    if (Best == nullptr || Range.PhysicalSize > Best->PhysicalSize) Best = &Range;
  }
  return Best;
}

// The foundation's file, as the first of its type in any volume.
EFI_STATUS ReadCoreFile(PoolPtr<void>& File, UINTN& Size) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  RETURN_IF_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL::kGuid,
                                          nullptr, &Count, &Handles));
  EFI_STATUS Status = EFI_NOT_FOUND;
  for (EFI_HANDLE Handle : std::span{Handles, Count}) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume = nullptr;
    if (EFI_ERROR(HandleProtocol(Handle, Volume))) continue;
    PoolVector<UINT8> Key;
    if (EFI_ERROR(Key.Resize(Volume->KeySize))) break;
    EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_MM_CORE;
    EFI_GUID Name{};
    UINT32 Attributes = 0;
    UINTN FileSize = 0;
    if (EFI_ERROR(Volume->GetNextFile(Volume, Key.data(), &Type, &Name, &Attributes, &FileSize))) {
      continue;
    }
    void* Buffer = nullptr;
    UINT32 Authentication = 0;
    Status =
        Volume->ReadSection(Volume, &Name, EFI_SECTION_PE32, 0, &Buffer, &Size, &Authentication);
    File = PoolPtr<void>{Buffer};
    break;
  }
  gBS->FreePool(Handles);
  return Status;
}

// Lays the foundation out at the top of the range.
EFI_STATUS LoadCore(const EFI_SMRAM_DESCRIPTOR& Range, EFI_LOADED_IMAGE_PROTOCOL& Image,
                    EFI_PHYSICAL_ADDRESS& Entry) {
  PoolPtr<void> File;
  UINTN Size = 0;
  RETURN_IF_ERROR(ReadCoreFile(File, Size));
  const ByteSpan Bytes = AsBytes(File.Get(), Size);
  auto Context = ImageContextFor(Bytes);
  RETURN_IF_ERROR(PeCoffLoaderGetImageInfo(Context));
  const UINT64 ImageSize = AlignUp(Context.ImageSize, EFI_PAGE_SIZE);
  if (ImageSize > Range.PhysicalSize) return EFI_OUT_OF_RESOURCES;
  const UINT64 Base =
      AlignDown(Range.CpuStart + Range.PhysicalSize - ImageSize, Context.SectionAlignment);
  Context.ImageAddress = Base;
  Context.DestinationAddress = 0;
  RETURN_IF_ERROR(PeCoffLoaderLoadImage(Context));
  RETURN_IF_ERROR(PeCoffLoaderRelocateImage(Context));
  Image.ImageBase = ToPointer(Base);
  Image.ImageSize = Range.CpuStart + Range.PhysicalSize - Base;
  Entry = Context.EntryPoint;
  return EFI_SUCCESS;
}

EFI_STATUS Signal(const EFI_GUID& Message) {
  EFI_MM_COMMUNICATION_PROTOCOL* Communication = nullptr;
  RETURN_IF_ERROR(LocateProtocol(Communication));
  EFI_MM_COMMUNICATE_HEADER Header{Message, 0};
  return Communication->Communicate(Communication, &Header, nullptr);
}

void EFIAPI OnCommunication(EFI_EVENT Event, void*) {
  if (LocateProtocolOrNull<EFI_MM_COMMUNICATION_PROTOCOL>() == nullptr) return;
  gBS->CloseEvent(Event);
  WriteDebugMessage(DEBUG_INFO, "MmIpl: starting the MM drivers: %r\n",
                    Signal(kMmCoreDispatchGuid));
}

void EFIAPI OnEndOfDxe(EFI_EVENT Event, void*) {
  gBS->CloseEvent(Event);
  WriteDebugMessage(DEBUG_INFO, "MmIpl: end of DXE: %r\n", Signal(kEndOfDxeEventGroupGuid));
}

void EFIAPI OnReadyToLock(EFI_EVENT Event, void*) {
  void* Marker = nullptr;
  if (EFI_ERROR(
          gBS->LocateProtocol(&kDxeMmReadyToLockProtocolGuid, mReadyToLockRegistration, &Marker))) {
    return;
  }
  gBS->CloseEvent(Event);
  // Where there is a processor driver, it protects MM at the end of the MMI that carries this
  // message, so SMRAM may be closed as soon as it returns.
  WriteDebugMessage(DEBUG_INFO, "MmIpl: ready to lock: %r\n",
                    Signal(kDxeMmReadyToLockProtocolGuid));
  ASSERT_SUCCEEDS(mAccess->Close(mAccess));
  ASSERT_SUCCEEDS(mAccess->Lock(mAccess));
  WriteDebugMessage(DEBUG_INFO, "MmIpl: SMRAM is closed and locked\n");
}

EFI_STATUS WatchDxe() {
  EFI_EVENT Event = nullptr;
  RETURN_IF_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnEndOfDxe, nullptr,
                                     &kEndOfDxeEventGroupGuid, &Event));
  CreateProtocolNotifyEvent(EFI_MM_COMMUNICATION_PROTOCOL::kGuid, TPL_CALLBACK, OnCommunication,
                            nullptr, &mCommunicationRegistration);
  CreateProtocolNotifyEvent(kDxeMmReadyToLockProtocolGuid, TPL_CALLBACK, OnReadyToLock, nullptr,
                            &mReadyToLockRegistration);
  return EFI_SUCCESS;
}

EFI_STATUS MmIplMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  RETURN_IF_ERROR(LocateProtocol(mAccess));
  EFI_SMRAM_DESCRIPTOR Map[4];
  UINTN Size = sizeof Map;
  RETURN_IF_ERROR(mAccess->GetCapabilities(mAccess, &Size, Map));
  const EFI_SMRAM_DESCRIPTOR* const Range = ChooseRange({Map, Size / sizeof Map[0]});
  if (Range == nullptr) return EFI_NOT_FOUND;
  RETURN_IF_ERROR(mAccess->Open(mAccess));

  auto* Image =
      static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(AllocZeroPool(sizeof(EFI_LOADED_IMAGE_PROTOCOL)));
  if (Image == nullptr) return EFI_OUT_OF_RESOURCES;
  *Image = {.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION,
            .ParentHandle = ImageHandle,
            .SystemTable = SystemTable,
            .ImageCodeType = EfiRuntimeServicesCode,
            .ImageDataType = EfiRuntimeServicesData};
  EFI_PHYSICAL_ADDRESS Entry = 0;
  RETURN_IF_ERROR(LoadCore(*Range, *Image, Entry));
  EFI_HANDLE CoreHandle = nullptr;
  RETURN_IF_ERROR(InstallProtocol(CoreHandle, *Image));
  WriteDebugMessage(DEBUG_INFO, "MmIpl: the MM foundation lies at 0x%p\n", Image->ImageBase);
  RETURN_IF_ERROR(WatchDxe());
  const EFI_STATUS Status =
      ToPointer<EFI_STATUS EFIAPI(EFI_HANDLE, EFI_SYSTEM_TABLE*)>(Entry)(CoreHandle, SystemTable);
  WriteDebugMessage(DEBUG_INFO, "MmIpl: the MM foundation returned %r\n", Status);
  return Status;
}

}  // namespace

UEFI_IMAGE_ENTRY(MmIplMain)
