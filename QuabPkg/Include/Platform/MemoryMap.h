// The physical addresses that the flash image, SEC and the platform's modules agree on.
#pragma once

#include <Base/Address.h>

// Below 1 MiB.
inline constexpr MemoryRegion kConventionalMemory{0, 0xA0000};
inline constexpr MemoryRegion kDefaultSmbaseRegion{0x30000, 0x20000};
inline constexpr MemoryRegion kInitialSaveStatePage{0x3F000, 0x1000};
inline constexpr MemoryRegion kLegacyHole{0xA0000, 0x60000};

// What the firmware uses before it knows how much memory there is.
inline constexpr MemoryRegion kSecPageTables{0x800000, 0x6000};
inline constexpr MemoryRegion kLockBoxTablePage{0x806000, 0x1000};
inline constexpr MemoryRegion kSecGdtPage{0x807000, 0x1000};
inline constexpr MemoryRegion kSecGhcbPageTable{0x808000, 0x1000};
inline constexpr MemoryRegion kSecGhcb{0x809000, 0x2000};
inline constexpr MemoryRegion kSevEsJumpTablePage{0x80B000, 0x1000};
inline constexpr MemoryRegion kTemporaryRam{0x810000, 0x10000};
inline constexpr MemoryRegion kPeiVolume{0x820000, 0xE0000};
// The end of the PEI volume's place, which the volume leaves free: SEC's decoder keeps its context
// there while it expands both volumes, in memory that the boot touches anyway. An S3 wake expands
// the PEI volume again, and a host that offers S3 keeps the whole place from the operating system.
inline constexpr MemoryRegion kDecoderScratch{kPeiVolume.End() - 0x20000, 0x20000};
inline constexpr MemoryRegion kDxeVolume{0x900000, 0xC00000};
// Kept from the operating system, and out of PEI memory, by the build with SMRAM on a host that
// offers S3 (which that build then refuses).
inline constexpr MemoryRegion kAboveDxeVolume{kDxeVolume.End(), 0x210000};

// Devices below 4 GiB.
inline constexpr MemoryRegion kPciExpressWindow{0xB0000000, 0x10000000};  // Q35 only.
inline constexpr UINT64 kPci32WindowEnd = 0xFC000000;
inline constexpr MemoryRegion kXenReservedWindow{0xFC000000, 0x1000000};
inline constexpr MemoryRegion kIoApicWindow{0xFEC00000, 0x1000};
inline constexpr MemoryRegion kHpetWindow{0xFED00000, 0x400};
inline constexpr MemoryRegion kRootComplexWindow{0xFED1C000, 0x4000};  // Q35 only.
inline constexpr MemoryRegion kLocalApicWindow{0xFEE00000, 0x100000};

// The flash: one unit for variables, one for code.
inline constexpr MemoryRegion kFlash{0xFFE00000, 0x200000};
inline constexpr MemoryRegion kVariableFlash{0xFFE00000, 0x20000};
inline constexpr MemoryRegion kFlashVariableStore{0xFFE00000, 0xE000};  // From the volume header.
inline constexpr MemoryRegion kFlashWorkingBlock{0xFFE0F000, 0x1000};
inline constexpr MemoryRegion kFlashSpareArea{0xFFE10000, 0x10000};
inline constexpr MemoryRegion kCodeFlash{0xFFE20000, 0x1E0000};
inline constexpr UINT64 kFlashBlockSize = 4_KiB;
