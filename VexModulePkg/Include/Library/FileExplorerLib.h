// The file explorer: a setup page on which the user walks the volumes and chooses or creates a
// file. An image that uses it needs the form browser before it starts.
#pragma once

#include <Library/DevicePathLib.h>
#include <Protocol/SimpleFileSystem.h>

// Told of each file that the user chooses; true leaves the explorer. The path holds until the next
// choice, or is the one that BrowseForFile returns.
using ChooseFileHandler = bool (*)(const EFI_DEVICE_PATH_PROTOCOL* FilePath);

// Runs the explorer, always from the list of volumes: RootDirectory is not used. FileType
// (optional) lists the extensions to show, such as ".efi". Without a ChooseHandler the first file
// chosen ends it. File receives the entry last chosen, entered or created, and stays empty if there
// was none.
// EFI_OUT_OF_RESOURCES  The volumes could not be listed.
// EFI_NOT_READY         Another instance of this image holds the page.
EFI_STATUS BrowseForFile(const EFI_FILE_PROTOCOL* RootDirectory, const CHAR16* FileType,
                         ChooseFileHandler ChooseHandler, PoolDevicePath& File);

// These publish and remove the explorer's page, as the image starts and ends.
EFI_STATUS FileExplorerLibConstructor();
void FileExplorerLibDestructor();
