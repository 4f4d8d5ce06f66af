// The protocols' widths 0-3 are the unit sizes 1, 2, 4 and 8.
#include "MmAccess.h"

#include <bit>

#include <Library/IoLib.h>

#include "RawMemory.h"

MmPciAddress MmSplitPciAddress(MmAccessType Type, UINT64 Address) {
  if (Type == MmAccessType::Pcie) {
    return {Address >> 36 & 0xFFFF, Address >> 28 & 0xFF, Address >> 20 & 0xFF,
            Address >> 12 & 0xFF, Address & 0xFFF};
  }
  return {Address >> 32 & 0xFFFF, Address >> 24 & 0xFF, Address >> 16 & 0xFF, Address >> 8 & 0xFF,
          Address & 0xFF};
}

UINT64 MmRootBridgePciAddress(const MmPciAddress& Address) {
  const UINT64 Location = Address.Bus << 24 | Address.Device << 16 | Address.Function << 8;
  if (Address.Register < 0x100) return Location | Address.Register;
  return Location | Address.Register << 32;
}

namespace {

UINT32 WidthOf(UINTN Size) { return static_cast<UINT32>(std::countr_zero(Size)); }

EFI_STATUS ProcessorPort(bool Read, UINT64 Address, UINTN Size, UINT64& Value) {
  const auto Port = static_cast<UINT16>(Address);
  if (Size == 8) return EFI_UNSUPPORTED;
  if (Read) {
    Value = Size == 1 ? ReadPort8(Port) : Size == 2 ? ReadPort16(Port) : ReadPort32(Port);
  } else if (Size == 1) {
    WritePort8(Port, static_cast<UINT8>(Value));
  } else if (Size == 2) {
    WritePort16(Port, static_cast<UINT16>(Value));
  } else {
    WritePort32(Port, static_cast<UINT32>(Value));
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS MmReadWriteUnit(const MmUnitAccess& Access, bool Read, UINT64 Address, UINTN Size,
                           UINT64& Value) {
  UINT64 Unit = Read ? 0 : Value;
  EFI_STATUS Status = EFI_UNSUPPORTED;
  const auto Width = WidthOf(Size);
  switch (Access.Type) {
    case MmAccessType::Memory:
      if (Read) {
        Unit = Debug1LoadUnit(Address, Size);
      } else {
        Debug1StoreUnit(Address, Size, Unit);
      }
      Status = EFI_SUCCESS;
      break;
    case MmAccessType::Mmio:
    case MmAccessType::Io: {
      const bool IsIo = Access.Type == MmAccessType::Io;
      if (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* const Bridge = Access.RootBridge) {
        const auto& Space = IsIo ? Bridge->Io : Bridge->Mem;
        const auto BridgeWidth = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH>(Width);
        Status = Read ? Space.Read(Bridge, BridgeWidth, Address, 1, &Unit)
                      : Space.Write(Bridge, BridgeWidth, Address, 1, &Unit);
      }
      if (EFI_ERROR(Status) && Access.CpuIo != nullptr) {
        const auto& Space = IsIo ? Access.CpuIo->Io : Access.CpuIo->Mem;
        const auto CpuWidth = static_cast<EFI_CPU_IO_PROTOCOL_WIDTH>(Width);
        Status = Read ? Space.Read(Access.CpuIo, CpuWidth, Address, 1, &Unit)
                      : Space.Write(Access.CpuIo, CpuWidth, Address, 1, &Unit);
      }
      if (EFI_ERROR(Status)) {
        if (IsIo) {
          Status = ProcessorPort(Read, Address, Size, Unit);
        } else {
          if (Read) {
            Unit = Debug1LoadUnit(Address, Size);
          } else {
            Debug1StoreUnit(Address, Size, Unit);
          }
          Status = EFI_SUCCESS;
        }
      }
      break;
    }
    case MmAccessType::Pci:
    case MmAccessType::Pcie: {
      EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* const Bridge = Access.RootBridge;
      if (Bridge == nullptr) break;
      const UINT64 At = MmRootBridgePciAddress(MmSplitPciAddress(Access.Type, Address));
      const auto BridgeWidth = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH>(Width);
      Status = Read ? Bridge->Pci.Read(Bridge, BridgeWidth, At, 1, &Unit)
                    : Bridge->Pci.Write(Bridge, BridgeWidth, At, 1, &Unit);
      break;
    }
  }
  if (!EFI_ERROR(Status) && Read) Value = Unit;
  return Status;
}
