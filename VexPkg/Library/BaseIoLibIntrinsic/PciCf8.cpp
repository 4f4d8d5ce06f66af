// Configuration mechanism #1 of the PCI local bus.
#include <Library/CpuLib.h>
#include <Library/IoLib.h>
#include <Library/PciLib.h>

namespace {

constexpr UINT16 kAddressPort = 0xCF8;
constexpr UINT16 kDataPort = 0xCFC;
constexpr UINT32 kEnable = 0x80000000;

// Selects a register for a scope.
class Selection {
 public:
  explicit Selection(UINTN Address) : mAddress(Address) {
    WritePort32(kAddressPort, kEnable | ((Address >> 4) & 0xFFFF00) | (Address & 0xFC));
  }
  ~Selection() { WritePort32(kAddressPort, mPrevious); }

  UINT16 BytePort() const { return kDataPort + (mAddress & 3); }
  UINT16 WordPort() const { return kDataPort + (mAddress & 2); }

 private:
  InterruptGuard mNoInterrupts;
  UINT32 mPrevious = ReadPort32(kAddressPort);
  UINTN mAddress;
};

}  // namespace

UINT8 PciCf8Read8(UINTN Address) { return ReadPort8(Selection{Address}.BytePort()); }
UINT16 PciCf8Read16(UINTN Address) { return ReadPort16(Selection{Address}.WordPort()); }
UINT32 PciCf8Read32(UINTN Address) {
  const Selection Selected{Address};
  return ReadPort32(kDataPort);
}

UINT8 PciCf8Write8(UINTN Address, UINT8 Value) {
  return WritePort8(Selection{Address}.BytePort(), Value);
}
UINT16 PciCf8Write16(UINTN Address, UINT16 Value) {
  return WritePort16(Selection{Address}.WordPort(), Value);
}
UINT32 PciCf8Write32(UINTN Address, UINT32 Value) {
  const Selection Selected{Address};
  return WritePort32(kDataPort, Value);
}

UINT8 PciCf8Or8(UINTN Address, UINT8 OrData) {
  const Selection Selected{Address};
  return WritePort8(Selected.BytePort(), ReadPort8(Selected.BytePort()) | OrData);
}
