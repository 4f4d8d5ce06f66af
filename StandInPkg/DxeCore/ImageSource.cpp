// Where LoadImage finds the file that a device path names.
#include <optional>

#include <Guid/FileInfo.h>
#include <Library/AllocationLib.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiLib.h>
#include <Pi/FirmwareFile.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/SimpleFileSystem.h>
#include <Support/ScopeExit.h>

#include "Image.h"
#include "VolumeProtocol.h"

namespace DxeCore {
namespace {

// What the search leaves: the device, and the path's rest on it.
struct Located {
  EFI_HANDLE Device;
  const EFI_DEVICE_PATH_PROTOCOL* Rest;
  void* Interface;
};

std::optional<Located> Locate(const EFI_GUID& Protocol, const EFI_DEVICE_PATH_PROTOCOL* Path) {
  Located Found{nullptr, Path, nullptr};
  if (EFI_ERROR(gBS->LocateDevicePath(&Protocol, &Found.Rest, &Found.Device)) ||
      EFI_ERROR(gBS->HandleProtocol(Found.Device, &Protocol, &Found.Interface))) {
    return std::nullopt;
  }
  return Found;
}

EFI_STATUS ReadFromVolume(const Located& Volume, PoolPtr<void>& Owner, ByteSpan& File) {
  const EFI_GUID* const Name = GetFvFileNameGuid(Volume.Rest);
  if (Name == nullptr) return EFI_NOT_FOUND;
  const auto* const Fv = static_cast<const EFI_FIRMWARE_VOLUME2_PROTOCOL*>(Volume.Interface);
  // The core's volumes lie in memory: the loader copies the image from there into its pages.
  if (const auto Section = FindSectionInPlace(*Fv, *Name, EFI_SECTION_PE32, 0)) {
    File = *Section;
    return EFI_SUCCESS;
  }
  void* Buffer = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  RETURN_IF_ERROR(Fv->ReadSection(Fv, Name, EFI_SECTION_PE32, 0, &Buffer, &Size, &Authentication));
  Owner.Reset(Buffer);
  File = AsBytes(Buffer, Size);
  return EFI_SUCCESS;
}

// Opens the file that the file-path nodes name, one after the other, from the root.
EFI_STATUS OpenByNodes(EFI_FILE_PROTOCOL& Root, const EFI_DEVICE_PATH_PROTOCOL* Rest,
                       EFI_FILE_PROTOCOL*& File) {
  File = &Root;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node : DevicePathNodes{Rest}) {
    if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP) {
      return EFI_NOT_FOUND;
    }
    // The name need not be aligned, so it is copied.
    const UINTN NameSize = GetDevicePathNodeLength(Node) - sizeof(FILEPATH_DEVICE_PATH);
    PoolPtr<CHAR16> Name{static_cast<CHAR16*>(AllocCopyPool(NameSize, Node + 1))};
    if (!Name) return EFI_OUT_OF_RESOURCES;
    EFI_FILE_PROTOCOL* Next = nullptr;
    const EFI_STATUS Status = File->Open(File, &Next, Name.Get(), EFI_FILE_MODE_READ, 0);
    if (File != &Root) File->Close(File);
    File = nullptr;
    RETURN_IF_ERROR(Status);
    File = Next;
  }
  return File == &Root ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS ReadFromFileSystem(const Located& Volume, PoolPtr<void>& Data, ByteSpan& File) {
  auto* const FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(Volume.Interface);
  EFI_FILE_PROTOCOL* Root = nullptr;
  RETURN_IF_ERROR(FileSystem->OpenVolume(FileSystem, &Root));
  const ScopeExit CloseRoot{[&] { Root->Close(Root); }};
  EFI_FILE_PROTOCOL* Opened = nullptr;
  RETURN_IF_ERROR(OpenByNodes(*Root, Volume.Rest, Opened));
  const ScopeExit CloseFile{[&] { Opened->Close(Opened); }};

  UINTN InfoSize = 0;
  if (Opened->GetInfo(Opened, &EFI_FILE_INFO::kGuid, &InfoSize, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return EFI_DEVICE_ERROR;
  }
  PoolPtr<EFI_FILE_INFO> Info{static_cast<EFI_FILE_INFO*>(AllocPool(InfoSize))};
  if (!Info) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(Opened->GetInfo(Opened, &EFI_FILE_INFO::kGuid, &InfoSize, Info.Get()));
  if (Info->FileSize > SIZE_MAX / 2) return EFI_OUT_OF_RESOURCES;
  const UINTN Size = Info->FileSize;
  Data.Reset(AllocPool(Size));
  if (!Data) return EFI_OUT_OF_RESOURCES;
  UINTN Read = Size;
  RETURN_IF_ERROR(Opened->Read(Opened, &Read, Data.Get()));
  if (Read != Size) return EFI_DEVICE_ERROR;
  File = AsBytes(Data.Get(), Size);
  return EFI_SUCCESS;
}

// Both load-file protocols have one shape.
template <typename Protocol>
EFI_STATUS ReadThroughLoadFile(const Located& Device, bool BootPolicy, PoolPtr<void>& Data,
                               ByteSpan& File) {
  auto* const Loader = static_cast<Protocol*>(Device.Interface);
  UINTN Size = 0;
  const EFI_STATUS Probe = Loader->LoadFile(Loader, Device.Rest, BootPolicy, &Size, nullptr);
  if (Probe != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Probe) ? Probe : EFI_NOT_FOUND;
  Data.Reset(AllocPool(Size));
  if (!Data) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(Loader->LoadFile(Loader, Device.Rest, BootPolicy, &Size, Data.Get()));
  File = AsBytes(Data.Get(), Size);
  return EFI_SUCCESS;
}

}  // namespace

UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN MaxSize) {
  if (Path == nullptr || !IsDevicePathValid(Path, MaxSize)) return 0;
  const auto* Node = Path;
  while (!IsDevicePathEnd(Node)) Node = GetNextDevicePathNode(Node);
  return ToAddress(Node) - ToAddress(Path) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
}

EFI_STATUS ReadFileOfPath(bool BootPolicy, const EFI_DEVICE_PATH_PROTOCOL* Path,
                          PoolPtr<void>& Owner, ByteSpan& File, EFI_HANDLE& Device,
                          const EFI_DEVICE_PATH_PROTOCOL*& Rest) {
  if (DevicePathSize(Path) == 0) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = EFI_NOT_FOUND;
  const auto Take = [&](const Located& Found) {
    Device = Found.Device;
    Rest = Found.Rest;
    return Status;
  };
  if (const auto Fv = Locate(EFI_FIRMWARE_VOLUME2_PROTOCOL::kGuid, Path)) {
    Status = ReadFromVolume(*Fv, Owner, File);
    if (!EFI_ERROR(Status)) return Take(*Fv);
  }
  if (const auto FileSystem = Locate(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid, Path)) {
    Status = ReadFromFileSystem(*FileSystem, Owner, File);
    if (!EFI_ERROR(Status)) return Take(*FileSystem);
  }
  if (!BootPolicy) {
    if (const auto Loader = Locate(EFI_LOAD_FILE2_PROTOCOL::kGuid, Path)) {
      Status = ReadThroughLoadFile<EFI_LOAD_FILE2_PROTOCOL>(*Loader, false, Owner, File);
      if (!EFI_ERROR(Status)) return Take(*Loader);
    }
  }
  if (const auto Loader = Locate(EFI_LOAD_FILE_PROTOCOL::kGuid, Path)) {
    Status = ReadThroughLoadFile<EFI_LOAD_FILE_PROTOCOL>(*Loader, BootPolicy, Owner, File);
    if (!EFI_ERROR(Status)) return Take(*Loader);
  }
  Owner.Reset();
  File = {};
  return Status;
}

}  // namespace DxeCore
