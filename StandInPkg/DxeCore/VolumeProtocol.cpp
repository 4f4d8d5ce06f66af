// The firmware volume 2 protocol: reads only, over the bounded walkers of the volume library.
#include "VolumeProtocol.h"

#include <Library/AllocationLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>

namespace DxeCore {
namespace {

const PublishedVolume& RecordOf(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This) {
  return *reinterpret_cast<const PublishedVolume*>(This);
}

// Hands bytes out as the read services promise: into a new pool buffer, or into the caller's.
EFI_STATUS HandOut(ByteSpan Bytes, void** Buffer, UINTN* BufferSize) {
  if (*Buffer == nullptr) {
    *Buffer = AllocCopyPool(Bytes.size(), Bytes.data());
    if (*Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    *BufferSize = Bytes.size();
    return EFI_SUCCESS;
  }
  const UINTN Copied = std::min(*BufferSize, Bytes.size());
  CopyMem(*Buffer, Bytes.data(), Copied);
  const bool IsCut = std::exchange(*BufferSize, Copied) < Bytes.size();
  return IsCut ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL*,
                                      EFI_FV_ATTRIBUTES* Attributes) {
  if (Attributes == nullptr) return EFI_INVALID_PARAMETER;
  *Attributes = EFI_FV2_READ_ENABLE_CAP | EFI_FV2_READ_STATUS;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, EFI_FV_ATTRIBUTES*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* Name,
                           void** Buffer, UINTN* BufferSize, UINT8* FoundType,
                           UINT32* FileAttributes, UINT32* AuthenticationStatus) {
  if (Name == nullptr || BufferSize == nullptr || FoundType == nullptr ||
      FileAttributes == nullptr || AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const FirmwareVolume& Volume = RecordOf(This).Volume;
  const auto File = Volume.FindFile(*Name);
  if (!File) return EFI_NOT_FOUND;
  *FoundType = File->Header->Type;
  *FileAttributes = Volume.AttributesOf(*File);
  *AuthenticationStatus = 0;
  if (Buffer == nullptr) {
    *BufferSize = File->Data.size();
    return EFI_SUCCESS;
  }
  return HandOut(File->Data, Buffer, BufferSize);
}

std::optional<ByteSpan> SectionOfFile(const PublishedVolume& Record, const EFI_GUID& Name,
                                      UINT8 SectionType, UINTN Instance) {
  const auto File = Record.Volume.FindFile(Name);
  if (!File) return std::nullopt;
  if (File->Header->Type == EFI_FV_FILETYPE_RAW) return std::nullopt;  // It has no sections.
  return FindSection(File->Data, SectionType, Instance);
}

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* Name,
                              UINT8 SectionType, UINTN Instance, void** Buffer, UINTN* BufferSize,
                              UINT32* AuthenticationStatus) {
  if (Name == nullptr || Buffer == nullptr || BufferSize == nullptr ||
      AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto Section = SectionOfFile(RecordOf(This), *Name, SectionType, Instance);
  if (!Section) return EFI_NOT_FOUND;
  *AuthenticationStatus = 0;
  return HandOut(*Section, Buffer, BufferSize);
}

EFI_STATUS EFIAPI WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, UINT32, UINT32,
                            EFI_FV_WRITE_FILE_DATA*) {
  return EFI_WRITE_PROTECTED;
}

// The key holds the address of the last file's header; zero starts from the beginning.
EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, void* Key, UINT8* FileType,
                              EFI_GUID* Name, UINT32* Attributes, UINTN* Size) {
  if (Key == nullptr || FileType == nullptr || Name == nullptr || Attributes == nullptr ||
      Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const FirmwareVolume& Volume = RecordOf(This).Volume;
  const UINT64 After = ReadUnaligned<UINT64>(Key);
  if (After != 0 && !Volume.FileAt(ToPointer(After))) return EFI_INVALID_PARAMETER;
  for (FileWalker Files{Volume, ToPointer(After)}; const auto File = Files.Next();) {
    WriteUnaligned<UINT64>(Key, ToAddress(File->Header));
    const UINT8 Type = File->Header->Type;
    if (Type == EFI_FV_FILETYPE_FFS_PAD) continue;
    if (*FileType != EFI_FV_FILETYPE_ALL && *FileType != Type) continue;
    *FileType = Type;
    *Name = File->Header->Name;
    *Attributes = Volume.AttributesOf(*File);
    *Size = File->Data.size();
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN*, void*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN,
                          const void*) {
  return EFI_UNSUPPORTED;
}

VolumeDevicePath PathOf(const FirmwareVolume& Volume) {
  VolumeDevicePath Path{};
  if (const auto Extended = Volume.ExtendedHeader()) {
    Path.Named = {{kNodeHeader<MEDIA_FW_VOL_DEVICE_PATH>, Extended->FvName}, kEndDevicePathNode};
  } else {
    const UINT64 Base = ToAddress(Volume.Bytes().data());
    Path.Placed = {{kNodeHeader<MEMMAP_DEVICE_PATH>, EfiMemoryMappedIO, Base,
                    Base + Volume.Bytes().size() - 1},
                   kEndDevicePathNode};
  }
  return Path;
}

}  // namespace

std::optional<ByteSpan> FindSectionInPlace(const EFI_FIRMWARE_VOLUME2_PROTOCOL& Protocol,
                                           const EFI_GUID& Name, UINT8 SectionType,
                                           UINTN Instance) {
  // Only the core's own table has its own member; the record follows the table.
  if (Protocol.ReadSection != ReadSection) return std::nullopt;
  return SectionOfFile(RecordOf(&Protocol), Name, SectionType, Instance);
}

EFI_STATUS PublishVolume(ByteSpan Bytes, PublishedVolume*& Published) {
  const auto Volume = FirmwareVolume::Open(Bytes);
  if (!Volume) return EFI_VOLUME_CORRUPTED;
  auto* const Record = static_cast<PublishedVolume*>(AllocPool(sizeof(PublishedVolume)));
  if (Record == nullptr) return EFI_OUT_OF_RESOURCES;
  constexpr UINT32 kKeySize = sizeof(UINT64);
  *Record = {{GetVolumeAttributes, SetVolumeAttributes, ReadFile, ReadSection, WriteFile,
              GetNextFile, kKeySize, nullptr, GetInfo, SetInfo},
             *Volume,
             nullptr,
             PathOf(*Volume)};
  const EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &Record->Handle, &EFI_FIRMWARE_VOLUME2_PROTOCOL::kGuid, &Record->Protocol,
      &EFI_DEVICE_PATH_PROTOCOL::kGuid, &Record->Path, nullptr);
  if (EFI_ERROR(Status)) {
    ReleasePool(Record);
    return Status;
  }
  Published = Record;
  return EFI_SUCCESS;
}

}  // namespace DxeCore
