// Images: loaded from a buffer, a file or a firmware volume, started, left and unloaded.
#pragma once

#include <Protocol/LoadedImage.h>
#include <Protocol/RuntimeHandOff.h>
#include <Support/ByteReader.h>
#include <Support/PoolPtr.h>

namespace DxeCore {

// The bytes of the file that a device path names, read from a firmware volume, a simple file
// system or a load-file protocol, in that order. File receives them: in a pool buffer that Owner
// takes, or, from a volume of the core's own, where they lie in the volume, with Owner left empty.
// Device receives the handle that holds the file; Rest points into Path, at the nodes that name
// the file on it.
// EFI_NOT_FOUND          No device along the path has the file.
// EFI_INVALID_PARAMETER  The path is malformed.
// Errors of the device's protocols are passed on.
EFI_STATUS ReadFileOfPath(bool BootPolicy, const EFI_DEVICE_PATH_PROTOCOL* Path,
                          PoolPtr<void>& Owner, ByteSpan& File, EFI_HANDLE& Device,
                          const EFI_DEVICE_PATH_PROTOCOL*& Rest);

// Bytes of a device path, its end node included; 0 for a malformed one. MaxSize 0 is no limit.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN MaxSize = 0);

// The image services of the boot services table.
EFI_STATUS EFIAPI LoadImage(BOOLEAN BootPolicy, EFI_HANDLE Parent,
                            const EFI_DEVICE_PATH_PROTOCOL* Path, const void* Source,
                            UINTN SourceSize, EFI_HANDLE* Image);
EFI_STATUS EFIAPI StartImage(EFI_HANDLE Image, UINTN* ExitDataSize, CHAR16** ExitData);
EFI_STATUS EFIAPI Exit(EFI_HANDLE Image, EFI_STATUS Status, UINTN ExitDataSize, CHAR16* ExitData);
EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE Image);

// Makes a handle for the core itself, which is already loaded at ImageBase, and puts it into
// gImageHandle.
EFI_STATUS InstallCoreImage(void* ImageBase, UINT64 ImageSize, const EFI_GUID& FileName);

// The runtime images that are loaded, with their fix-ups, in runtime memory.
const RUNTIME_IMAGE* ListRuntimeImages();

}  // namespace DxeCore
