// Chooses between the configuration window and the ports.
#include <Library/IoLib.h>
#include <Library/PciLib.h>

namespace {

auto Access(auto ByWindow, auto ByPorts, UINTN Address, auto... Value) {
  const UINT64 Window = GetPciExpressWindow();
  return Window != 0 ? ByWindow(Window + Address, Value...) : ByPorts(Address, Value...);
}

}  // namespace

UINT8 PciRead8(UINTN Address) { return Access(ReadMmio8, PciCf8Read8, Address); }
UINT16 PciRead16(UINTN Address) { return Access(ReadMmio16, PciCf8Read16, Address); }
UINT32 PciRead32(UINTN Address) { return Access(ReadMmio32, PciCf8Read32, Address); }
UINT8 PciWrite8(UINTN Address, UINT8 Value) {
  return Access(WriteMmio8, PciCf8Write8, Address, Value);
}
UINT16 PciWrite16(UINTN Address, UINT16 Value) {
  return Access(WriteMmio16, PciCf8Write16, Address, Value);
}
UINT32 PciWrite32(UINTN Address, UINT32 Value) {
  return Access(WriteMmio32, PciCf8Write32, Address, Value);
}
