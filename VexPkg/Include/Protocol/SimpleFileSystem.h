// The UEFI simple file system protocol, and the file protocol of the handles that it opens.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

inline constexpr UINT64 EFI_FILE_MODE_READ = 0x1;
inline constexpr UINT64 EFI_FILE_MODE_WRITE = 0x2;
inline constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000;

inline constexpr UINT64 EFI_FILE_READ_ONLY = 0x01;
inline constexpr UINT64 EFI_FILE_HIDDEN = 0x02;
inline constexpr UINT64 EFI_FILE_SYSTEM = 0x04;
inline constexpr UINT64 EFI_FILE_RESERVED = 0x08;
inline constexpr UINT64 EFI_FILE_DIRECTORY = 0x10;
inline constexpr UINT64 EFI_FILE_ARCHIVE = 0x20;
inline constexpr UINT64 EFI_FILE_VALID_ATTR = 0x37;

// The position that SetPosition takes for the end of the file.
inline constexpr UINT64 kEndOfFilePosition = ~UINT64{0};

inline constexpr UINT64 EFI_FILE_PROTOCOL_REVISION = 0x00010000;
inline constexpr UINT64 EFI_FILE_PROTOCOL_REVISION2 = 0x00020000;

struct EFI_FILE_IO_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  UINTN BufferSize;
  void* Buffer;
};

// Any member may also give EFI_NO_MEDIA, EFI_MEDIA_CHANGED, EFI_DEVICE_ERROR or
// EFI_VOLUME_CORRUPTED, and those that write EFI_WRITE_PROTECTED, EFI_ACCESS_DENIED or
// EFI_VOLUME_FULL.
struct EFI_FILE_PROTOCOL {
  UINT64 Revision;

  // FileName is relative to This unless it begins with a backslash. Attributes count only when a
  // file is created.
  // EFI_NOT_FOUND
  EFI_STATUS(EFIAPI* Open)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                           const CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes);

  EFI_STATUS(EFIAPI* Close)(EFI_FILE_PROTOCOL* This);

  // Closes the handle in every case.
  // EFI_WARN_DELETE_FAILURE  The file is still there.
  EFI_STATUS(EFIAPI* Delete)(EFI_FILE_PROTOCOL* This);

  // A directory yields one EFI_FILE_INFO a call. A size of 0 comes back at the end.
  // EFI_BUFFER_TOO_SMALL  The directory's next entry needs *BufferSize bytes.
  EFI_STATUS(EFIAPI* Read)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);

  // EFI_UNSUPPORTED  This is a directory.
  EFI_STATUS(EFIAPI* Write)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, const void* Buffer);

  // EFI_UNSUPPORTED  This is a directory, which can only be set to 0.
  EFI_STATUS(EFIAPI* GetPosition)(EFI_FILE_PROTOCOL* This, UINT64* Position);
  EFI_STATUS(EFIAPI* SetPosition)(EFI_FILE_PROTOCOL* This, UINT64 Position);

  // The kinds of information are in <Guid/FileInfo.h>.
  // EFI_UNSUPPORTED       InformationType is unknown.
  // EFI_BUFFER_TOO_SMALL  *BufferSize bytes are needed.
  EFI_STATUS(EFIAPI* GetInfo)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                              UINTN* BufferSize, void* Buffer);

  // EFI_ACCESS_DENIED    The new name is taken, or the change is not allowed through this handle.
  // EFI_BAD_BUFFER_SIZE  The record is cut short.
  EFI_STATUS(EFIAPI* SetInfo)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                              UINTN BufferSize, const void* Buffer);

  EFI_STATUS(EFIAPI* Flush)(EFI_FILE_PROTOCOL* This);

  // From revision 2.
  EFI_STATUS(EFIAPI* OpenEx)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                             const CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes,
                             EFI_FILE_IO_TOKEN* Token);
  EFI_STATUS(EFIAPI* ReadEx)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);
  EFI_STATUS(EFIAPI* WriteEx)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);
  EFI_STATUS(EFIAPI* FlushEx)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);
};
static_assert(sizeof(EFI_FILE_PROTOCOL) == 120);

using EFI_FILE_HANDLE = EFI_FILE_PROTOCOL*;

inline constexpr UINT64 EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION = 0x00010000;

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  static constexpr EFI_GUID kGuid = "964E5B22-6459-11D2-8E39-00A0C969723B"_guid;

  UINT64 Revision;

  // Opens the root directory.
  EFI_STATUS(EFIAPI* OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
};
