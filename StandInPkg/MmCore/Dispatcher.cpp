#include "Dispatcher.h"

#include <algorithm>
#include <array>

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FirmwareVolumeLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Pi/FirmwareFile.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/MmConfiguration.h>
#include <Support/PoolVector.h>

#include "MmImages.h"
#include "SystemTable.h"

namespace MmCore {
namespace {

constinit bool mEntryRegistered = false;
constexpr UINTN kMaxDrivers = 64;
constinit std::array<EFI_GUID, kMaxDrivers> mStarted{};
constinit UINTN mStartedCount = 0;

bool HasStarted(const EFI_GUID& Name) {
  const std::span Started{mStarted.data(), mStartedCount};
  return std::ranges::find(Started, Name) != Started.end();
}

// Gives the foundation's entry to the processor driver, once it offers to take it.
void RegisterEntryIfOffered() {
  if (mEntryRegistered) return;
  auto* const Configuration = LocateProtocolOrNull<EFI_MM_CONFIGURATION_PROTOCOL>();
  if (Configuration == nullptr) return;
  ASSERT_SUCCEEDS(Configuration->RegisterMmEntry(Configuration, MmEntryPoint));
  mEntryRegistered = true;
}

// The image handle lives in the DXE database, as that of any driver that boot services start.
EFI_STATUS NewImageHandle(EFI_PHYSICAL_ADDRESS Base, UINT64 Size, EFI_HANDLE& Handle) {
  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage = nullptr;
  RETURN_IF_ERROR(gBS->AllocatePool(EfiBootServicesData, sizeof *LoadedImage,
                                    reinterpret_cast<void**>(&LoadedImage)));
  *LoadedImage = {.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION,
                  .ParentHandle = gImageHandle,
                  .SystemTable = gST,
                  .DeviceHandle = nullptr,
                  .FilePath = nullptr,
                  .Reserved = nullptr,
                  .LoadOptionsSize = 0,
                  .LoadOptions = nullptr,
                  .ImageBase = ToPointer(Base),
                  .ImageSize = Size,
                  .ImageCodeType = EfiRuntimeServicesCode,
                  .ImageDataType = EfiRuntimeServicesData,
                  .Unload = nullptr};
  Handle = nullptr;
  return InstallProtocol(Handle, *LoadedImage);
}

// Whether a volume's device path, as the DXE core gives it, names this volume.
bool PathNames(const EFI_DEVICE_PATH_PROTOCOL& Path, const FirmwareVolume& Volume) {
  if (const auto Extended = Volume.ExtendedHeader()) {
    return Path.Type == MEDIA_FW_VOL_DEVICE_PATH::kType &&
           Path.SubType == MEDIA_FW_VOL_DEVICE_PATH::kSubType &&
           GetDevicePathNodeLength(&Path) == sizeof(MEDIA_FW_VOL_DEVICE_PATH) &&
           ReadUnaligned<MEDIA_FW_VOL_DEVICE_PATH>(&Path).FvName == Extended->FvName;
  }
  return Path.Type == MEMMAP_DEVICE_PATH::kType && Path.SubType == MEMMAP_DEVICE_PATH::kSubType &&
         GetDevicePathNodeLength(&Path) == sizeof(MEMMAP_DEVICE_PATH) &&
         ReadUnaligned<MEMMAP_DEVICE_PATH>(&Path).StartingAddress ==
             ToAddress(Volume.Bytes().data());
}

// The volume behind a handle, when the HOBs place it in memory: its images are then loaded from
// where they lie, rather than from a copy that the volume protocol makes of each.
std::optional<FirmwareVolume> MappedVolumeOf(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  if (EFI_ERROR(HandleProtocol(Handle, Path))) return std::nullopt;
  const auto Named = [&](EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
    auto Volume = FirmwareVolume::Open(AsBytes(ToPointer(Base), Length));
    return Volume && PathNames(*Path, *Volume) ? Volume : std::nullopt;
  };
  for (const auto& Hob : Hobs<EFI_HOB_FIRMWARE_VOLUME>{}) {
    if (auto Volume = Named(Hob.BaseAddress, Hob.Length)) return Volume;
  }
  for (const auto& Hob : Hobs<EFI_HOB_FIRMWARE_VOLUME2>{}) {
    if (auto Volume = Named(Hob.BaseAddress, Hob.Length)) return Volume;
  }
  return std::nullopt;
}

struct DispatchedVolume {
  const EFI_FIRMWARE_VOLUME2_PROTOCOL& Protocol;
  std::optional<FirmwareVolume> Mapped;
};

EFI_STATUS LoadDriver(const DispatchedVolume& Volume, const EFI_GUID& Name,
                      EFI_PHYSICAL_ADDRESS& Entry, EFI_PHYSICAL_ADDRESS& Base, UINT64& Size) {
  if (Volume.Mapped) {
    const auto File = Volume.Mapped->FindFile(Name);
    if (!File) return EFI_NOT_FOUND;
    const auto Section = FindSection(File->Data, EFI_SECTION_PE32);
    if (!Section) return EFI_NOT_FOUND;
    return LoadImage(*Section, Entry, Base, Size);
  }
  void* File = nullptr;
  UINTN FileSize = 0;
  UINT32 Authentication = 0;
  RETURN_IF_ERROR(Volume.Protocol.ReadSection(&Volume.Protocol, &Name, EFI_SECTION_PE32, 0, &File,
                                              &FileSize, &Authentication));
  const EFI_STATUS Status = LoadImage(AsBytes(File, FileSize), Entry, Base, Size);
  gBS->FreePool(File);
  return Status;
}

EFI_STATUS StartDriver(const DispatchedVolume& Volume, const EFI_GUID& Name) {
  EFI_PHYSICAL_ADDRESS Entry = 0, Base = 0;
  UINT64 Size = 0;
  RETURN_IF_ERROR(LoadDriver(Volume, Name, Entry, Base, Size));
  RETURN_IF_ERROR(PublishMemoryAttributesTable());
  EFI_HANDLE Handle = nullptr;
  RETURN_IF_ERROR(NewImageHandle(Base, Size, Handle));
  WriteDebugMessage(DEBUG_INFO, "MmCore: starting %g at 0x%lx%a\n", Name, Base,
                    InMmi() ? " in an MMI" : "");
  return ToPointer<EFI_STATUS EFIAPI(EFI_HANDLE, EFI_SYSTEM_TABLE*)>(Entry)(Handle, gST);
}

// Returns false when dispatch has to wait for an MMI.
bool DispatchVolume(const EFI_FIRMWARE_VOLUME2_PROTOCOL& Volume, EFI_HANDLE Handle) {
  const DispatchedVolume Dispatched{Volume, MappedVolumeOf(Handle)};
  PoolVector<UINT8> Key;
  if (EFI_ERROR(Key.Resize(Volume.KeySize))) return true;
  for (;;) {
    EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_MM;
    EFI_GUID Name{};
    UINT32 Attributes = 0;
    UINTN Size = 0;
    if (EFI_ERROR(Volume.GetNextFile(&Volume, Key.data(), &Type, &Name, &Attributes, &Size))) {
      return true;
    }
    if (HasStarted(Name)) continue;
    if (mEntryRegistered && !InMmi()) return false;
    ASSERT(mStartedCount < kMaxDrivers);
    mStarted[mStartedCount++] = Name;
    const EFI_STATUS Status = StartDriver(Dispatched, Name);
    if (EFI_ERROR(Status)) {
      WriteDebugMessage(DEBUG_ERROR, "MmCore: %g failed: %r\n", Name, Status);
    }
    RegisterEntryIfOffered();
  }
}

}  // namespace

void DispatchDrivers() {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL::kGuid, nullptr,
                                        &Count, &Handles))) {
    return;
  }
  for (EFI_HANDLE Handle : std::span{Handles, Count}) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume = nullptr;
    if (EFI_ERROR(HandleProtocol(Handle, Volume))) continue;
    if (!DispatchVolume(*Volume, Handle)) break;
  }
  gBS->FreePool(Handles);
}

bool IsEntryRegistered() { return mEntryRegistered; }

}  // namespace MmCore
