// The commands of QEMU's fw_cfg file "etc/table-loader", which say how the firmware lays out the
// blobs of the ACPI tables and links them.
#pragma once

#include <Base/Types.h>

inline constexpr const CHAR8* kQemuTableLoaderFile = "etc/table-loader";
inline constexpr UINTN QEMU_LOADER_FNAME_SIZE = 56;

enum QEMU_LOADER_COMMAND_TYPE : UINT32 {
  QemuLoaderCmdAllocate = 1,
  QemuLoaderCmdAddPointer = 2,
  QemuLoaderCmdAddChecksum = 3,
  QemuLoaderCmdWritePointer = 4,
};

inline constexpr UINT8 QEMU_LOADER_ALLOCATE_HIGH = 1;
inline constexpr UINT8 QEMU_LOADER_ALLOCATE_FSEG = 2;

#pragma pack(push, 1)

struct QEMU_LOADER_ALLOCATE {
  CHAR8 File[QEMU_LOADER_FNAME_SIZE];
  UINT32 Alignment;
  UINT8 Zone;
};

// Adds the address of the source blob to the Size-byte number at Offset of the destination.
struct QEMU_LOADER_ADD_POINTER {
  CHAR8 PointerFile[QEMU_LOADER_FNAME_SIZE];
  CHAR8 PointeeFile[QEMU_LOADER_FNAME_SIZE];
  UINT32 PointerOffset;
  UINT8 PointerSize;
};

// Sets the byte at ResultOffset so that the bytes of the range add up to zero.
struct QEMU_LOADER_ADD_CHECKSUM {
  CHAR8 File[QEMU_LOADER_FNAME_SIZE];
  UINT32 ResultOffset;
  UINT32 Start;
  UINT32 Length;
};

// Writes the address of the source blob plus PointeeOffset into a writable fw_cfg file.
struct QEMU_LOADER_WRITE_POINTER {
  CHAR8 PointerFile[QEMU_LOADER_FNAME_SIZE];
  CHAR8 PointeeFile[QEMU_LOADER_FNAME_SIZE];
  UINT32 PointerOffset;
  UINT32 PointeeOffset;
  UINT8 PointerSize;
};

struct QEMU_LOADER_ENTRY {
  QEMU_LOADER_COMMAND_TYPE Type;
  union {
    QEMU_LOADER_ALLOCATE Allocate;
    QEMU_LOADER_ADD_POINTER AddPointer;
    QEMU_LOADER_ADD_CHECKSUM AddChecksum;
    QEMU_LOADER_WRITE_POINTER WritePointer;
    UINT8 Padding[124];
  } Command;
};
static_assert(sizeof(QEMU_LOADER_ENTRY) == 128);

#pragma pack(pop)
