// Information about open files, directory walks, and a string that grows at its front.
#pragma once

#include <Guid/FileInfo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Support/PoolPtr.h>

// The file's information record, or null when it cannot be read.
PoolPtr<EFI_FILE_INFO> FileHandleQueryInfo(EFI_FILE_PROTOCOL* File);

// EFI_INVALID_PARAMETER  File or Size is null.
// EFI_DEVICE_ERROR       The information cannot be read.
EFI_STATUS FileHandleQuerySize(EFI_FILE_PROTOCOL* File, UINT64* Size);

// EFI_SUCCESS for a directory, EFI_NOT_FOUND for another file.
// EFI_INVALID_PARAMETER  DirHandle is null, or its information cannot be read.
EFI_STATUS FileHandleIsDirectory(EFI_FILE_PROTOCOL* DirHandle);

// The largest entry that a walk reads.
inline constexpr UINTN kDirectoryEntrySize = SIZE_OF_EFI_FILE_INFO + 261 * sizeof(CHAR16);

// Starts a walk at the directory's first entry, in a pool buffer of kDirectoryEntrySize bytes that
// the walk reuses. On failure *Buffer is null.
// EFI_INVALID_PARAMETER  An argument is null.
// EFI_NOT_FOUND          DirHandle is no directory, or it is empty.
// EFI_OUT_OF_RESOURCES
// Or the status of the read.
EFI_STATUS FileHandleReadFirstEntry(EFI_FILE_PROTOCOL* DirHandle, EFI_FILE_INFO** Buffer);

// Reads the next entry into Buffer. After the last one the walk ends: Buffer is freed and
// *NoFile set. Returns the status of the read.
EFI_STATUS FileHandleReadNextEntry(EFI_FILE_PROTOCOL* DirHandle, EFI_FILE_INFO* Buffer,
                                   bool* NoFile);

// Puts Source in front of *Destination (a pool string of *CurrentSize bytes, or null), growing the
// buffer as needed. Returns the new string, also left in *Destination; null when the pool is
// exhausted, which leaves null in *Destination too.
CHAR16* StrPrependGrow(CHAR16** Destination, UINTN* CurrentSize, const CHAR16* Source);
