#include <Host/FakeHardware.h>
#include <Host/FakePci.h>

namespace {

constexpr UINT16 kAddressPort = 0xCF8;
constexpr UINT16 kDataPort = 0xCFC;
constexpr UINTN kFirstBar = 0x10;

}  // namespace

FakePci::FakePci() {
  Machine().Ports.push_back(
      {kAddressPort, 4, [this](UINT64, UINTN) -> UINT64 { return Address; },
       [this](UINT64, UINTN, UINT64 Value) { Address = static_cast<UINT32>(Value); }});
  const auto Find = [this]() -> FakePciFunction* {
    const UINT8 Bus = Address >> 16 & 0xFF;
    const auto Found = Functions.find({Address >> 11 & 0x1F, Address >> 8 & 0x7});
    return (Address & 0x80000000) != 0 && Bus == 0 && Found != Functions.end() ? &Found->second
                                                                               : nullptr;
  };
  Machine().Ports.push_back(
      {kDataPort, 4,
       [=, this](UINT64 Port, UINTN Width) -> UINT64 {
         const FakePciFunction* Function = Find();
         if (Function == nullptr) return UINT64_MAX;
         UINT64 Value = 0;
         __builtin_memcpy(&Value, &Function->Config[(Address & 0xFC) + Port - kDataPort], Width);
         return Value;
       },
       [=, this](UINT64 Port, UINTN Width, UINT64 Value) {
         FakePciFunction* Function = Find();
         if (Function == nullptr) return;
         const UINTN Offset = (Address & 0xFC) + Port - kDataPort;
         const UINTN Bar = (Offset - kFirstBar) / 4;
         if (Offset >= kFirstBar && Offset < kFirstBar + 24 && Width == 4) {
           const UINT32 Mask = Function->BarMasks[Bar];
           const UINT32 Old = Function->Get<UINT32>(Offset);
           Function->Set<UINT32>(Offset, (static_cast<UINT32>(Value) & Mask) | (Old & ~Mask));
           return;
         }
         __builtin_memcpy(&Function->Config[Offset], &Value, Width);
       }});
}

FakePciFunction& FakePci::Add(UINT8 Device, UINT8 Function, UINT16 VendorId, UINT16 DeviceId,
                              UINT32 ClassCode, bool IsMultiFunction) {
  FakePciFunction& Added = Functions[{Device, Function}];
  Added.Set<UINT16>(0x00, VendorId);
  Added.Set<UINT16>(0x02, DeviceId);
  Added.Set<UINT32>(0x08, ClassCode << 8);
  Added.Config[0x0E] = IsMultiFunction ? 0x80 : 0x00;
  return Added;
}

void FakePci::AddBar(FakePciFunction& Function, UINTN Index, UINT64 Size, UINT32 Flags) {
  const UINT64 Mask = ~(Size - 1);
  Function.BarMasks[Index] = static_cast<UINT32>(Mask) & ((Flags & 1) != 0 ? ~3U : ~0xFU);
  Function.Set<UINT32>(kFirstBar + 4 * Index, Flags);
  if ((Flags & 0x6) == 0x4) Function.BarMasks[Index + 1] = static_cast<UINT32>(Mask >> 32);
}
