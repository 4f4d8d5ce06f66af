// BARs are sized by writing all ones and reading back which bits stick.
#include "Enumerator.h"

#include <algorithm>
#include <bit>
#include <optional>

#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/PciLib.h>
#include <Support/PoolPtr.h>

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

// Leaves the register as it was. In between the BAR holds a false address, which is why SizeBars
// turns decoding off first.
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
    // The address bits that stick are those above the size: a mask of 0xFFFFFFE1 without its flag
    // bits is 0xFFFFFFE0, whose complement plus 1 is 0x20.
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
    // A 32-bit BAR gets ones in the upper half, so that the 64-bit complement below yields its
    // size alone: 0xFFFFF000 becomes a size of 0x1000.
    Bits |= UINT64{UINT32_MAX} << 32;
  }
  Bar = {Is64 ? BarKind::Memory64 : BarKind::Memory32, (Mask & kPrefetchable) != 0, 0, ~Bits + 1};
  // A 64-bit BAR also uses the next register, which the loop in SizeBars must skip, since it is no
  // BAR by itself.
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

// Hands out addresses from a window in rising order and takes none back.
class Allocator {
 public:
  explicit Allocator(PciRange Window) : mNext(Window.Base), mEnd(Window.Base + Window.Size) {}

  std::optional<UINT64> Take(UINT64 Size, UINT64 Alignment) {
    const UINT64 Base = AlignUp(mNext, Alignment);
    // Base < mNext catches an alignment that wrapped, and Base > mEnd keeps the subtraction from
    // doing so. A refusal leaves mNext alone, so a smaller request may still succeed.
    if (Base < mNext || Base > mEnd || mEnd - Base < Size) return std::nullopt;
    mNext = Base + Size;
    return Base;
  }
  std::optional<UINT64> Take(UINT64 Size) { return Take(Size, Size); }

 private:
  UINT64 mNext;
  UINT64 mEnd;
};

void Program(const PciFunction& Function, UINTN Index) {
  const PciBar& Bar = Function.Bars[Index];
  const UINTN Address = Register(Function, PciRegister::kFirstBar + 4 * Index);
  // The low bits carry the type flags, not address bits; they are written back as read.
  const UINT32 Flags = PciRead32(Address) & (Bar.Kind == BarKind::Io ? 0x3 : 0xF);
  PciWrite32(Address, static_cast<UINT32>(Bar.Base) | Flags);
  if (Bar.Kind == BarKind::Memory64) PciWrite32(Address + 4, static_cast<UINT32>(Bar.Base >> 32));
}

// Bridge windows: ports in 4 KiB units, memory in 1 MiB units.
constexpr UINT64 kBridgeIoUnit = 4_KiB;
constexpr UINT64 kBridgeMemoryUnit = 1_MiB;

// One thing to place on a bus: a BAR, or the window of a bridge on it.
struct Request {
  UINTN Function;  // In Found.
  UINTN Index;     // The BAR, or kWindow.
  bool IsIo;
  UINT64 Size;
  // A BAR is aligned to its own size, a window to the largest alignment behind it and at least to
  // its unit.
  UINT64 Alignment;
};
constexpr UINTN kWindow = PciFunction::kMaxBars;

struct Need {
  UINT64 Size = 0;
  UINT64 Alignment = 1;
};

// Works in two directions: needs are added up from the deepest buses towards the root, with
// Collect and NeedOf calling each other, and addresses are then given out from the root down in
// Place. The recursion ends because a bridge's secondary bus has a higher number than the bus it
// sits on.
class Placement {
 public:
  explicit Placement(PoolVector<PciFunction>& Found) : mFound(Found) {}

  // What the buses behind a bridge need of each space.
  Need NeedOf(UINT8 Bus, bool IsIo) {
    PoolVector<Request> Requests;
    Collect(Bus, Requests);
    Need Result{0, IsIo ? kBridgeIoUnit : kBridgeMemoryUnit};
    UINT64 End = 0;
    for (const Request& Each : Requests) {
      if (Each.IsIo != IsIo) continue;
      // Lays the requests out from 0 in the order that Place will use, so the sum includes the
      // gaps. Memory BARs of 1 MiB, 64 KiB and 4 KiB end at 0x111000, which rounds up to a window
      // of 2 MiB.
      End = AlignUp(End, Each.Alignment) + Each.Size;
      if (Each.Alignment > Result.Alignment) Result.Alignment = Each.Alignment;
    }
    Result.Size = AlignUp(End, IsIo ? kBridgeIoUnit : kBridgeMemoryUnit);
    return Result;
  }

  // Places everything on Bus and, through their windows, behind its bridges.
  void Place(UINT8 Bus, Allocator& Io, Allocator& Memory32, Allocator* Memory64) {
    PoolVector<Request> Requests;
    Collect(Bus, Requests);
    for (const Request& Each : Requests) {
      PciFunction& Function = mFound[Each.Function];
      std::optional<UINT64> Base =
          Each.IsIo ? Io.Take(Each.Size, Each.Alignment) : Memory32.Take(Each.Size, Each.Alignment);
      const bool Is64 = Each.Index < kWindow && Function.Bars[Each.Index].Kind == BarKind::Memory64;
      // Memory32 is tried first even for a 64-bit BAR; Memory64 only takes what did not fit there.
      // A bridge's window cannot use it.
      if (!Base && Is64 && Memory64 != nullptr) Base = Memory64->Take(Each.Size, Each.Alignment);
      if (!Base && Each.Index < kWindow) {
        WriteDebugMessage(DEBUG_ERROR, "PCI %02x:%02x.%x: no room for BAR %d of 0x%Lx bytes\n",
                          Function.Bus, Function.Device, Function.Function, Each.Index, Each.Size);
      }
      if (!Base) {
        if (Each.Index == kWindow) {
          WriteDebugMessage(DEBUG_ERROR, "PCI %02x:%02x.%x: no room for a window of 0x%Lx bytes\n",
                            Function.Bus, Function.Device, Function.Function, Each.Size);
        }
        // What found no room keeps its initial state: a BAR has Base 0, which EnableDecoding
        // passes over, and a window has size 0, which ProgramWindows closes.
        continue;
      }
      if (Each.Index < kWindow) {
        Function.Bars[Each.Index].Base = *Base;
        Program(Function, Each.Index);
      } else {
        (Each.IsIo ? mIoWindows : mMemoryWindows)[Function.SecondaryBus] = {*Base, Each.Size};
      }
    }
    // Comes after the loop above, which settles the windows of the bridges on this bus; only then
    // can the space behind them be shared out.
    for (UINTN Index = 0; Index < mFound.size(); ++Index) {
      const PciFunction& Bridge = mFound[Index];
      if (Bridge.Bus != Bus || Bridge.SecondaryBus == 0) continue;
      const PciRange IoWindow = mIoWindows[Bridge.SecondaryBus];
      const PciRange MemoryWindow = mMemoryWindows[Bridge.SecondaryBus];
      ProgramWindows(Bridge, IoWindow, MemoryWindow);
      Allocator ChildIo{IoWindow}, ChildMemory{MemoryWindow};
      // No 64-bit space is passed on, as the bridge forwards only its 32-bit memory window.
      Place(Bridge.SecondaryBus, ChildIo, ChildMemory, nullptr);
    }
  }

 private:
  // The BARs of the functions on Bus and the windows of its bridges, largest alignment first;
  // equal ones in the order of the bus.
  void Collect(UINT8 Bus, PoolVector<Request>& Requests) {
    for (UINTN Index = 0; Index < mFound.size(); ++Index) {
      const PciFunction& Function = mFound[Index];
      if (Function.Bus != Bus) continue;
      for (UINTN Bar = 0; Bar < PciFunction::kMaxBars; ++Bar) {
        const PciBar& Each = Function.Bars[Bar];
        if (Each.Kind == BarKind::None) continue;
        Requests.Append({Index, Bar, Each.Kind == BarKind::Io, Each.Size, Each.Size});
      }
      if (Function.SecondaryBus == 0) continue;
      for (const bool IsIo : {true, false}) {
        const Need Behind = NeedOf(Function.SecondaryBus, IsIo);
        if (Behind.Size != 0)
          Requests.Append({Index, kWindow, IsIo, Behind.Size, Behind.Alignment});
      }
    }
    // Large alignments first keeps the gaps small. The sort is not stable, so the last keys are
    // what keeps equal BARs in bus order.
    std::ranges::sort(Requests, [](const Request& First, const Request& Second) {
      if (First.Alignment != Second.Alignment) return First.Alignment > Second.Alignment;
      if (First.Size != Second.Size) return First.Size > Second.Size;
      return First.Function != Second.Function ? First.Function < Second.Function
                                               : First.Index < Second.Index;
    });
  }

  // A window of size 0 is closed: its base lies above its limit.
  static void ProgramWindows(const PciFunction& Bridge, PciRange Io, PciRange Memory) {
    const auto At = [&Bridge](UINTN Offset) { return Register(Bridge, Offset); };
    if (Io.Size != 0) {
      // The registers hold only the upper bits; the low 12 count as zeros in the base and as ones
      // in the limit. Ports 0xC000 to 0xDFFF give 0xC0 and 0xD0, and the bits from 16 up go to the
      // two 16-bit registers.
      const UINT64 Limit = Io.Base + Io.Size - 1;
      PciWrite8(At(0x1C), static_cast<UINT8>(Io.Base >> 8 & 0xF0));
      PciWrite8(At(0x1D), static_cast<UINT8>(Limit >> 8 & 0xF0));
      PciWrite16(At(0x30), static_cast<UINT16>(Io.Base >> 16));
      PciWrite16(At(0x32), static_cast<UINT16>(Limit >> 16));
    } else {
      PciWrite8(At(0x1C), 0xF0);
      PciWrite8(At(0x1D), 0x00);
    }
    if (Memory.Size != 0) {
      // Likewise in units of 1 MiB: 0xC0000000 to 0xC01FFFFF give 0xC000 and 0xC010.
      PciWrite16(At(0x20), static_cast<UINT16>(Memory.Base >> 16 & 0xFFF0));
      PciWrite16(At(0x22), static_cast<UINT16>((Memory.Base + Memory.Size - 1) >> 16 & 0xFFF0));
    } else {
      PciWrite16(At(0x20), 0xFFF0);
      PciWrite16(At(0x22), 0x0000);
    }
    // Nothing prefetchable is placed behind a bridge.
    PciWrite16(At(0x24), 0xFFF0);
    PciWrite16(At(0x26), 0x0000);
    PciWrite32(At(0x28), 0);
    PciWrite32(At(0x2C), 0);
    const UINTN Command = At(PciRegister::kCommand);
    // A bridge needs bus mastering to pass on the DMA of the devices behind it.
    PciWrite16(Command, PciRead16(Command) | kPciIoEnable | kPciMemoryEnable | kPciBusMasterEnable);
  }

  PoolVector<PciFunction>& mFound;
  PciRange mIoWindows[256] = {};
  PciRange mMemoryWindows[256] = {};
};

void PlaceBars(PoolVector<PciFunction>& Found, const PciWindows& Windows, UINT8 Bus) {
  Allocator Io{Windows.Io}, Memory32{Windows.Memory32}, Memory64{Windows.Memory64};
  auto Plan = MakePool<Placement>(Found);
  if (!Plan) return;
  Plan->Place(Bus, Io, Memory32, &Memory64);
}

// Gives the bridge the next bus number and scans behind it; its subordinate bus is the last one
// that the scan gave.
EFI_STATUS ScanBus(UINT8 Bus, PoolVector<PciFunction>& Found, UINT8& LastBus);

EFI_STATUS ScanBridge(UINTN Index, PoolVector<PciFunction>& Found, UINT8& LastBus) {
  // No bus number is left: SecondaryBus stays 0, and the placement treats the bridge as having
  // nothing behind it.
  if (LastBus == UINT8_MAX) return EFI_SUCCESS;
  const UINT8 Secondary = ++LastBus;
  // A copy, because the scan below appends to Found, which may move its elements.
  const PciFunction Bridge = Found[Index];
  PciWrite8(Register(Bridge, 0x18), Bridge.Bus);
  PciWrite8(Register(Bridge, 0x19), Secondary);
  // The final number is not known yet. Until then the bridge has to pass on configuration accesses
  // for the higher bus numbers too, or deeper buses could not be reached during the scan.
  PciWrite8(Register(Bridge, 0x1A), UINT8_MAX);
  Found[Index].SecondaryBus = Secondary;
  RETURN_IF_ERROR(ScanBus(Secondary, Found, LastBus));
  Found[Index].SubordinateBus = LastBus;
  PciWrite8(Register(Bridge, 0x1A), LastBus);
  return EFI_SUCCESS;
}

EFI_STATUS ScanBus(UINT8 Bus, PoolVector<PciFunction>& Found, UINT8& LastBus) {
  for (UINT8 Device = 0; Device < kMaxDevices; ++Device) {
    for (UINT8 Number = 0; Number < kMaxFunctions; ++Number) {
      PciFunction Function{.Bus = Bus, .Device = Device, .Function = Number};
      Function.VendorId = PciRead16(Register(Function, PciRegister::kVendorId));
      if (Function.VendorId == UINT16_MAX) {
        // A device has to have function 0, while the numbers after it may have gaps.
        if (Number == 0) break;
        continue;
      }
      Function.DeviceId = PciRead16(Register(Function, PciRegister::kDeviceId));
      // The three bytes of the class code are read together with the revision byte below them,
      // which the shift drops.
      Function.ClassCode = PciRead32(Register(Function, PciRegister::kClassCode - 1)) >> 8;
      const UINT8 HeaderType = PciRead8(Register(Function, PciRegister::kHeaderType));
      const UINT8 Layout = HeaderType & kHeaderTypeMask;
      SizeBars(Function, Layout == kDeviceHeader   ? PciFunction::kMaxBars
                         : Layout == kBridgeHeader ? kBridgeBars
                                                   : 0);
      RETURN_IF_ERROR(Found.Append(Function));
      if (Layout == kBridgeHeader) RETURN_IF_ERROR(ScanBridge(Found.size() - 1, Found, LastBus));
      // Without this bit a device may answer for all eight function numbers, and would be found
      // eight times.
      if (Number == 0 && (HeaderType & kMultiFunction) == 0) break;
    }
  }
  return EFI_SUCCESS;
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

EFI_STATUS EnumeratePciBus(UINT8 Bus, const PciWindows& Windows, PoolVector<PciFunction>& Found,
                           UINT8& LastBus) {
  LastBus = Bus;
  RETURN_IF_ERROR(ScanBus(Bus, Found, LastBus));
  // Needs the finished scan: the size of a bridge's window depends on all that was found behind
  // it.
  PlaceBars(Found, Windows, Bus);
  for (const PciFunction& Function : Found) EnableDecoding(Function);
  return EFI_SUCCESS;
}
