// QEMU's firmware configuration device.
#pragma once

#include <Base/Types.h>

inline constexpr UINT16 kFwCfgSelectorPort = 0x510;
inline constexpr UINT16 kFwCfgDataPort = 0x511;
inline constexpr UINT16 kFwCfgDmaHighPort = 0x514;
inline constexpr UINT16 kFwCfgDmaLowPort = 0x518;  // Writing it starts the transfer.

inline constexpr UINT16 kFwCfgItemSignature = 0x0000;
inline constexpr UINT16 kFwCfgItemRevision = 0x0001;
inline constexpr UINT16 kFwCfgItemBootCpuCount = 0x0005;
inline constexpr UINT16 kFwCfgItemFileDirectory = 0x0019;

inline constexpr UINT32 kFwCfgSignature = MakeSignature("QEMU");
inline constexpr UINT32 kFwCfgRevisionDma = 0x02;

inline constexpr UINT32 kFwCfgDmaError = 0x01;
inline constexpr UINT32 kFwCfgDmaRead = 0x02;
inline constexpr UINT32 kFwCfgDmaSkip = 0x04;
inline constexpr UINT32 kFwCfgDmaSelect = 0x08;  // Of the item in the upper 16 bits.
inline constexpr UINT32 kFwCfgDmaWrite = 0x10;

// All numbers of these two are big-endian.
struct FWCFG_DMA_DESCRIPTOR {
  UINT32 Control;  // The device clears it when it has finished.
  UINT32 Length;
  UINT64 Address;
};
static_assert(sizeof(FWCFG_DMA_DESCRIPTOR) == 16 && alignof(FWCFG_DMA_DESCRIPTOR) == 8);

// The directory is a 32-bit count and that many of these.
struct FWCFG_DIR_ENTRY {
  UINT32 Size;
  UINT16 Select;
  UINT16 Reserved;
  CHAR8 Name[56];
};
static_assert(sizeof(FWCFG_DIR_ENTRY) == 64);
