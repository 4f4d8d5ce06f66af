// BARs are sized by writing all ones and reading back which bits stick.
#include "Enumerator.h"

#include <algorithm>
#include <bit>
#include <optional>

#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/PciLib.h>

namespace {

constexpr UINT8 kMaxDevices = 32;
constexpr UINT8 kMaxFunctions = 8;
constexpr UINT8 kMultiFunction = 0x80;
constexpr UINT8 kHeaderTypeMask = 0x7F;
constexpr UINT8 kDeviceHeader = 0;
constexpr UINT8 kBridgeHeader = 1;
constexpr UINTN kBridgeBars = 2;
constexpr UINT32 kIoBar = 0x01;
constexpr UINT32 kMemoryTypeMask = 0x06;
constexpr UINT32 k64BitMemory = 0x04;
constexpr UINT32 kPrefetchable = 0x08;
constexpr UINT32 kIoAddressMask = ~UINT32{0x3};
constexpr UINT32 kMemoryAddressMask = ~UINT32{0xF};

UINTN Register(const PciFunction& Function, UINTN Offset) {
  return PciAddress(Function.Bus, Function.Device, Function.Function, Offset);
}

UINT32 Probe(UINTN Address) {
  const UINT32 Original = PciRead32(Address);
  PciWrite32(Address, UINT32_MAX);
  const UINT32 Mask = PciRead32(Address);
  PciWrite32(Address, Original);
  return Mask;
}

// Returns the number of registers that the BAR takes.
UINTN SizeBar(const PciFunction& Function, UINTN Index, PciBar& Bar) {
  const UINTN Address = Register(Function, PciRegister::kFirstBar + 4 * Index);
  const UINT32 Mask = Probe(Address);
  if (Mask == 0 || Mask == UINT32_MAX) return 1;
  if ((Mask & kIoBar) != 0) {
    UINT32 Size = ~(Mask & kIoAddressMask) + 1;
    if ((Mask >> 16) == 0) Size &= 0xFFFF;  // A device that decodes 16 bits of port address.
    Bar = {BarKind::Io, false, 0, Size};
    return 1;
  }
  const bool Is64 = (Mask & kMemoryTypeMask) == k64BitMemory;
  UINT64 Bits = Mask & kMemoryAddressMask;
  if (Is64 && Index + 1 < PciFunction::kMaxBars) {
    Bits |= UINT64{Probe(Address + 4)} << 32;
  } else {
    Bits |= UINT64{UINT32_MAX} << 32;
  }
  Bar = {Is64 ? BarKind::Memory64 : BarKind::Memory32, (Mask & kPrefetchable) != 0, 0, ~Bits + 1};
  return Is64 ? 2 : 1;
}

void SizeBars(PciFunction& Function, UINTN Count) {
  // No decoding while the BARs hold their size masks.
  const UINTN Command = Register(Function, PciRegister::kCommand);
  const UINT16 Decoding = PciRead16(Command);
  PciWrite16(Command, Decoding & ~(kPciIoEnable | kPciMemoryEnable));
  for (UINTN Index = 0; Index < Count;) {
    PciBar& Bar = Function.Bars[Index];
    Index += SizeBar(Function, Index, Bar);
    // A size that no BAR can have comes from a device that answers nonsense.
    if (!std::has_single_bit(Bar.Size)) Bar = {};
  }
  PciWrite16(Command, Decoding);
}

class Allocator {
 public:
  explicit Allocator(PciRange Window) : mNext(Window.Base), mEnd(Window.Base + Window.Size) {}

  std::optional<UINT64> Take(UINT64 Size) {
    const UINT64 Base = AlignUp(mNext, Size);
    if (Base < mNext || Base > mEnd || mEnd - Base < Size) return std::nullopt;
    mNext = Base + Size;
    return Base;
  }

 private:
  UINT64 mNext;
  UINT64 mEnd;
};

void Program(const PciFunction& Function, UINTN Index) {
  const PciBar& Bar = Function.Bars[Index];
  const UINTN Address = Register(Function, PciRegister::kFirstBar + 4 * Index);
  const UINT32 Flags = PciRead32(Address) & (Bar.Kind == BarKind::Io ? 0x3 : 0xF);
  PciWrite32(Address, static_cast<UINT32>(Bar.Base) | Flags);
  if (Bar.Kind == BarKind::Memory64) PciWrite32(Address + 4, static_cast<UINT32>(Bar.Base >> 32));
}

void PlaceBars(PoolVector<PciFunction>& Found, const PciWindows& Windows) {
  struct Request {
    PciFunction* Function;
    UINTN Index;
  };
  PoolVector<Request> Requests;
  for (PciFunction& Function : Found) {
    for (UINTN Index = 0; Index < PciFunction::kMaxBars; ++Index) {
      if (Function.Bars[Index].Kind != BarKind::None) Requests.Append({&Function, Index});
    }
  }
  // Largest first, so that each BAR's alignment, which is its size, costs nothing; equal ones in
  // the order of the bus.
  std::ranges::sort(Requests, [](const Request& First, const Request& Second) {
    const UINT64 FirstSize = First.Function->Bars[First.Index].Size;
    const UINT64 SecondSize = Second.Function->Bars[Second.Index].Size;
    if (FirstSize != SecondSize) return FirstSize > SecondSize;
    return First.Function != Second.Function ? First.Function < Second.Function
                                             : First.Index < Second.Index;
  });
  Allocator Io{Windows.Io}, Memory32{Windows.Memory32}, Memory64{Windows.Memory64};
  for (const Request& Each : Requests) {
    PciBar& Bar = Each.Function->Bars[Each.Index];
    std::optional<UINT64> Base =
        Bar.Kind == BarKind::Io ? Io.Take(Bar.Size) : Memory32.Take(Bar.Size);
    if (!Base && Bar.Kind == BarKind::Memory64) Base = Memory64.Take(Bar.Size);
    if (!Base) {
      WriteDebugMessage(DEBUG_ERROR, "PCI %02x:%02x.%x: no room for BAR %d of 0x%Lx bytes\n",
                        Each.Function->Bus, Each.Function->Device, Each.Function->Function,
                        Each.Index, Bar.Size);
      continue;
    }
    Bar.Base = *Base;
    Program(*Each.Function, Each.Index);
  }
}

// A function decodes what it was given, so that the addresses are in force at once.
void EnableDecoding(const PciFunction& Function) {
  UINT16 Enable = 0;
  for (const PciBar& Bar : Function.Bars) {
    if (Bar.Base == 0) continue;
    Enable |= Bar.Kind == BarKind::Io ? kPciIoEnable : kPciMemoryEnable;
  }
  const UINTN Command = Register(Function, PciRegister::kCommand);
  if (Enable != 0) PciWrite16(Command, PciRead16(Command) | Enable);
}

}  // namespace

EFI_STATUS EnumeratePciBus(UINT8 Bus, const PciWindows& Windows, PoolVector<PciFunction>& Found) {
  for (UINT8 Device = 0; Device < kMaxDevices; ++Device) {
    for (UINT8 Number = 0; Number < kMaxFunctions; ++Number) {
      PciFunction Function{.Bus = Bus, .Device = Device, .Function = Number};
      Function.VendorId = PciRead16(Register(Function, PciRegister::kVendorId));
      if (Function.VendorId == UINT16_MAX) {
        if (Number == 0) break;
        continue;
      }
      Function.DeviceId = PciRead16(Register(Function, PciRegister::kDeviceId));
      Function.ClassCode = PciRead32(Register(Function, PciRegister::kClassCode - 1)) >> 8;
      const UINT8 HeaderType = PciRead8(Register(Function, PciRegister::kHeaderType));
      const UINT8 Layout = HeaderType & kHeaderTypeMask;
      SizeBars(Function, Layout == kDeviceHeader   ? PciFunction::kMaxBars
                         : Layout == kBridgeHeader ? kBridgeBars
                                                   : 0);
      RETURN_IF_ERROR(Found.Append(Function));
      if (Number == 0 && (HeaderType & kMultiFunction) == 0) break;
    }
  }
  PlaceBars(Found, Windows);
  for (const PciFunction& Function : Found) EnableDecoding(Function);
  return EFI_SUCCESS;
}
