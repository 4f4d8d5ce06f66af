// File information and directory walks over the file protocol.
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>

namespace {

constexpr UINT64 kDirectoryAttribute = 0x10;

// Reads one entry into Buffer, which has room for the largest.
EFI_STATUS ReadEntry(EFI_FILE_PROTOCOL* DirHandle, EFI_FILE_INFO* Buffer, UINTN& Size) {
  if (DirHandle == nullptr) return EFI_INVALID_PARAMETER;
  Size = kDirectoryEntrySize;
  const EFI_STATUS Status = DirHandle->Read(DirHandle, &Size, Buffer);
  ASSERT(Status != EFI_BUFFER_TOO_SMALL);
  return Status;
}

}  // namespace

PoolPtr<EFI_FILE_INFO> FileHandleQueryInfo(EFI_FILE_PROTOCOL* File) {
  if (File == nullptr) return nullptr;
  UINTN Size = 0;
  if (File->GetInfo(File, &EFI_FILE_INFO::kGuid, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  auto Info = PoolPtr<EFI_FILE_INFO>::Zeroed(Size);
  if (Info == nullptr || EFI_ERROR(File->GetInfo(File, &EFI_FILE_INFO::kGuid, &Size, Info.Get())))
    return nullptr;
  return Info;
}

EFI_STATUS FileHandleQuerySize(EFI_FILE_PROTOCOL* File, UINT64* Size) {
  if (File == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  const PoolPtr<EFI_FILE_INFO> Info = FileHandleQueryInfo(File);
  if (Info == nullptr) return EFI_DEVICE_ERROR;
  *Size = Info->FileSize;
  return EFI_SUCCESS;
}

EFI_STATUS FileHandleIsDirectory(EFI_FILE_PROTOCOL* DirHandle) {
  if (DirHandle == nullptr) return EFI_INVALID_PARAMETER;
  const PoolPtr<EFI_FILE_INFO> Info = FileHandleQueryInfo(DirHandle);
  if (Info == nullptr) return EFI_INVALID_PARAMETER;
  return (Info->Attribute & kDirectoryAttribute) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS FileHandleReadFirstEntry(EFI_FILE_PROTOCOL* DirHandle, EFI_FILE_INFO** Buffer) {
  if (DirHandle == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  RETURN_IF_ERROR(FileHandleIsDirectory(DirHandle));
  auto Entry = PoolPtr<EFI_FILE_INFO>::Zeroed(kDirectoryEntrySize);
  *Buffer = nullptr;
  if (Entry == nullptr) return EFI_OUT_OF_RESOURCES;
  DirHandle->SetPosition(DirHandle, 0);
  UINTN Size = 0;
  const EFI_STATUS Status = ReadEntry(DirHandle, Entry.Get(), Size);
  if (EFI_ERROR(Status)) return Status;
  if (Size == 0) return EFI_NOT_FOUND;
  *Buffer = Entry.Release();
  return EFI_SUCCESS;
}

EFI_STATUS FileHandleReadNextEntry(EFI_FILE_PROTOCOL* DirHandle, EFI_FILE_INFO* Buffer,
                                   bool* NoFile) {
  if (DirHandle == nullptr || Buffer == nullptr || NoFile == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = 0;
  const EFI_STATUS Status = ReadEntry(DirHandle, Buffer, Size);
  if (!EFI_ERROR(Status) && Size == 0) {
    ReleasePool(Buffer);
    *NoFile = true;
  }
  return Status;
}

CHAR16* StrPrependGrow(CHAR16** Destination, UINTN* CurrentSize, const CHAR16* Source) {
  ASSERT_NOT_NULL(Destination);
  ASSERT_NOT_NULL(CurrentSize);
  ASSERT_NOT_NULL(Source);
  const UINTN DestinationStartSize = *Destination != nullptr ? StrSize(*Destination) : 0;
  ASSERT(DestinationStartSize <= *CurrentSize);
  const UINTN CopySize = StrSize(Source);
  UINTN NewSize = *CurrentSize;
  while (NewSize < DestinationStartSize + CopySize) NewSize += 2 * CopySize;

  *Destination = static_cast<CHAR16*>(ReallocPool(*CurrentSize, NewSize, *Destination));
  *CurrentSize = NewSize;
  if (*Destination == nullptr) return nullptr;

  const UINTN SourceLength = CopySize / sizeof(CHAR16) - 1;
  CopyMem(*Destination + SourceLength, *Destination, DestinationStartSize);
  CopyMem(*Destination, Source, SourceLength * sizeof(CHAR16));
  return *Destination;
}
