// The shell's maps: short names ending in ":" (FS0:, BLK1:, HD0b:) that stand for the device path
// of a file system or block device, each with its own current directory.
//
// Every file system gets a default name in the order of its device-path text (FS0:, FS1:, ...) and
// a consistent name that its device path alone decides, so that a disk keeps it across boots as
// long as the hardware stays: a media prefix ("HD", "CD", "FP", "F"), the index of its controller
// among the storage controllers, and its address below that controller, with numbers written
// alternately in letters (base 25, "a" to "y") and digits. A virtio disk's first partition is
// HD0b:. Block devices get only default names (BLK0:, ...).
#pragma once

#include <Protocol/DevicePath.h>
#include <Support/List.h>
#include <Support/PoolPtr.h>
#include <Support/PoolString.h>
#include <Support/PoolVector.h>

struct SHELL_MAP_ENTRY {
  LIST_NODE Link;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> DevicePath;  // Own copy.
  PoolString MapName;                            // Ends in ":".
  PoolString CurrentDirectoryPath;  // "\dir" below the root; null or empty at the root.
  UINT64 Flags;
};
using ShellMapList = List<&SHELL_MAP_ENTRY::Link>;

// The maps in order of creation, and the current one (null for none).
ShellMapList& ShellCommandMapList();
extern SHELL_MAP_ENTRY* gShellCurrentMap;

// "FS<n>:" for a file system (Type 0), else "BLK<n>:", counting each kind from 0 since the last
// rebuild. Null when the pool is exhausted.
PoolString ShellCommandNextDefaultMapName(UINTN Type);

// Appends a map of Name (with its colon) for a copy of DevicePath. With ExtendPath the variable
// "path" gains Name's \efi\tools\, \efi\boot\ and root directories.
//   EFI_OUT_OF_RESOURCES  nothing was added.
//   Otherwise the status of setting "path" (the map stays added).
EFI_STATUS ShellCommandAddMapItem(const CHAR16* Name, const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                  UINT64 Flags, bool ExtendPath);

// The map of that name ignoring case; the colon is part of the name. Null when there is none.
SHELL_MAP_ENTRY* ShellCommandFindMapItem(const CHAR16* Name);

// Unlinks and frees one map; the current map becomes none when it was this one.
void ShellCommandDeleteMapItem(SHELL_MAP_ENTRY& Entry);
// Frees every map.
void ShellCommandFreeMaps();

// Rebuilds every map: for each file system in device-path text order its default and consistent
// names, then a default name for each block device; "path" lists the file systems' directories.
// The map that "cwd" names becomes current (again, or for a nested shell, which inherits cwd).
//   EFI_NOT_FOUND         there are neither file systems nor block devices.
//   EFI_UNSUPPORTED       "cwd" holds no map name; the block devices are not mapped.
//   EFI_OUT_OF_RESOURCES
EFI_STATUS ShellCommandBuildDefaultMaps();

// The table of storage controllers that consistent names count: the distinct hardware parts of the
// devices with a block I/O or file-system protocol, sorted by their text.
using ConsistMappingTable = PoolVector<PoolPtr<EFI_DEVICE_PATH_PROTOCOL>>;
//   EFI_OUT_OF_RESOURCES  no table.
EFI_STATUS ConsistMappingBuildTable(ConsistMappingTable& Table);

// The consistent name of DevicePath, such as "HD0b:"; null when its controller is not in Table,
// when a node's address cannot be read (a USB device without its USB I/O) or the pool is exhausted.
PoolString ConsistMappingGetName(const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                 const ConsistMappingTable& Table);

// The hardware part of DevicePath: its PCI and non-serial ACPI nodes, each preceded by an end of
// instance for every other node met before it. Null when the pool is exhausted.
PoolPtr<EFI_DEVICE_PATH_PROTOCOL> ConsistMappingHardwarePath(
    const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
