// One access of mm: the address spaces, how PCI addresses are written, and which protocol serves
// each space.
#pragma once

#include <Protocol/CpuIo2.h>
#include <Protocol/PciRootBridgeIo.h>

enum class MmAccessType : UINT32 { Memory, Mmio, Io, Pci, Pcie };

struct MmPciAddress {
  UINT64 Segment;
  UINT64 Bus;
  UINT64 Device;
  UINT64 Function;
  UINT64 Register;
};

// The fields of a PCI address ssssbbddffrr, or of a PCI Express one ssssbbddffrrr.
MmPciAddress MmSplitPciAddress(MmAccessType Type, UINT64 Address);
// The address of the root bridge's Pci member: a register of 256 or more in the upper half.
UINT64 MmRootBridgePciAddress(const MmPciAddress& Address);

struct MmUnitAccess {
  MmAccessType Type = MmAccessType::Memory;
  EFI_CPU_IO2_PROTOCOL* CpuIo = nullptr;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge = nullptr;
};

// One access of Size bytes. Memory-mapped I/O and ports go through the root bridge, else the CPU
// I/O protocol, else the processor (which has no 8-byte port access); configuration space only
// through the root bridge.
//   EFI_UNSUPPORTED  nothing served the access (the value is left as it was).
//   Or the error of the root bridge's configuration access.
EFI_STATUS MmReadWriteUnit(const MmUnitAccess& Access, bool Read, UINT64 Address, UINTN Size,
                           UINT64& Value);
