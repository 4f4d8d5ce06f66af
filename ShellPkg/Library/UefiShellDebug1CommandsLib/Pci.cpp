// pci: lists every function that the root bridges reach, or dumps and explains one.
#include <Library/ShellCommandLib.h>
#include <Library/UefiLib.h>

#include "Debug1Commands.h"
#include "PciClassNames.h"
#include "PciExplain.h"
#include "PciStrings.h"
#include "RootBridges.h"

namespace {

constexpr SHELL_PARAM_SPEC kFlags[] = {{u"-s", SHELL_PARAM_KIND::Value},
                                       {u"-i", SHELL_PARAM_KIND::Flag},
                                       {u"-ec", SHELL_PARAM_KIND::Value}};
constexpr SHELL_COMMAND_SHAPE kShape = Debug1Shape(u"pci", kFlags);
constexpr UINT8 kCapabilitiesListBit = 0x10;
constexpr UINT8 kPcieCapabilityId = 0x10;
constexpr UINT8 kMultiFunction = 0x80;

UINT64 Location(UINT64 Bus, UINT64 Device, UINT64 Function) {
  return Bus << 24 | Device << 16 | Function << 8;
}

template <typename T>
T At(const UINT8* Bytes, UINTN Offset) {
  T Value;
  __builtin_memcpy(&Value, Bytes + Offset, sizeof Value);
  return Value;
}

struct BusRange {
  UINT64 First;
  UINT64 Last;
};

// The bus ranges of a bridge; all buses when it gives no descriptors.
PoolVector<BusRange> BusRangesOf(const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR* Descriptors) {
  PoolVector<BusRange> Ranges;
  if (Descriptors == nullptr) {
    Ranges.Append({0, 255});
    return Ranges;
  }
  Debug1ForEachDescriptor(Descriptors, [&Ranges](const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR& Each) {
    if (Each.ResType == ACPI_ADDRESS_SPACE_TYPE_BUS) {
      Ranges.Append(
          {static_cast<UINT16>(Each.AddrRangeMin), static_cast<UINT16>(Each.AddrRangeMax)});
    }
  });
  return Ranges;
}

SHELL_STATUS List(const PoolPtr<EFI_HANDLE>& Handles, UINTN Count) {
  bool HeaderShown = false;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* Bridge = nullptr;
    const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR* Descriptors = nullptr;
    if (EFI_ERROR(Debug1RootBridgeResources(Handles[Index], Bridge, Descriptors))) {
      Debug1Print(Debug1Str::PciConfigError, u"pci");
      return SHELL_NOT_FOUND;
    }
    for (const BusRange& Range : BusRangesOf(Descriptors)) {
      for (UINT64 Bus = Range.First; Bus <= Range.Last && Bus <= 255; ++Bus) {
        for (UINT64 Device = 0; Device < 32; ++Device) {
          for (UINT64 Function = 0; Function < 8; ++Function) {
            if (ShellLibBreakRequested()) return SHELL_ABORTED;
            UINT16 Vendor = UINT16_MAX;
            Bridge->Pci.Read(Bridge, EfiPciWidthUint16, Location(Bus, Device, Function), 1,
                             &Vendor);
            if (Vendor == UINT16_MAX) {
              if (Function == 0) break;
              continue;
            }
            if (!HeaderShown) Debug1Print(Debug1Str::PciListHeader);
            HeaderShown = true;
            UINT8 Header[16] = {};
            Bridge->Pci.Read(Bridge, EfiPciWidthUint32, Location(Bus, Device, Function), 4, Header);
            Debug1Print(Debug1Str::PciListEntry, Bridge->SegmentNumber, Bus, Device, Function);
            PciPrintClassCode(Header + 9, false);
            Debug1Print(Debug1Str::PciListIds, At<UINT16>(Header, 0), At<UINT16>(Header, 2),
                        Header[9]);
            if (Function == 0 && (Header[0x0E] & kMultiFunction) == 0) break;
          }
        }
      }
    }
  }
  return SHELL_SUCCESS;
}

void Bits(const UINT8* Config, UINTN Offset, EFI_STRING_ID First, UINTN Count) {
  const UINT16 Value = At<UINT16>(Config, Offset);
  for (UINTN Bit = 0; Bit < Count; ++Bit) Debug1Print(First + Bit, (Value >> Bit) & 1);
}

void ExplainHeader(const UINT8* Config) {
  Debug1Print(Debug1Str::PciVendorDevice, 0, At<UINT16>(Config, 0), 2, At<UINT16>(Config, 2));
  Debug1Print(Debug1Str::PciCommand, 4, At<UINT16>(Config, 4));
  Bits(Config, 4, 705, 10);
  const UINT16 Status = At<UINT16>(Config, 6);
  Debug1Print(Debug1Str::PciStatus, 6, Status);
  Debug1Print(Debug1Str::PciStatusBit4, Status >> 4 & 1);
  Debug1Print(Debug1Str::PciStatusBit5, Status >> 5 & 1);
  Debug1Print(Debug1Str::PciStatusBit7, Status >> 7 & 1);
  Debug1Print(Debug1Str::PciStatusBit8, Status >> 8 & 1);
  Debug1Print(Debug1Str::PciDevsel);
  Debug1Print(Debug1Str::PciDevselFast + (Status >> 9 & 3));
  for (UINTN Bit = 11; Bit <= 14; ++Bit) Debug1Print(698 + (Bit - 11), Status >> Bit & 1);
  Debug1Print(Debug1Str::PciStatusBit15, Status >> 15 & 1);
  ShellLibWriteText(u"\r\n");
  Debug1Print(Debug1Str::PciRevision, 8, Config[8]);
  Debug1Print(Debug1Str::PciBist, 0x0F);
  if ((Config[0x0F] & 0x80) != 0) {
    Debug1Print(Debug1Str::PciBistCapable, Config[0x0F] & 0xF);
  } else {
    Debug1Print(Debug1Str::PciBistIncapable);
  }
  Debug1Print(Debug1Str::PciCacheLine, 0x0C, Config[0x0C]);
  Debug1Print(Debug1Str::PciLatency, 0x0D, Config[0x0D]);
  Debug1Print(Debug1Str::PciHeaderType, 0x0E, Config[0x0E]);
  Debug1Print((Config[0x0E] & kMultiFunction) != 0 ? EFI_STRING_ID{Debug1Str::PciMultiFunction}
                                                   : EFI_STRING_ID{Debug1Str::PciSingleFunction});
  const UINT8 Layout = Config[0x0E] & 0x7F;
  Debug1Print(Layout <= 2 ? Debug1Str::PciDevice + Layout
                          : EFI_STRING_ID{Debug1Str::PciReservedHeader});
  Debug1Print(Debug1Str::PciClass);
  PciPrintClassCode(Config + 9, true);
  ShellLibWriteText(u"\r\n");
}

// The offset of the PCI Express capability, or 0. The walk stops at an offset it has seen.
UINTN FindPcieCapability(const UINT8* Config) {
  if ((At<UINT16>(Config, 6) & kCapabilitiesListBit) == 0) return 0;
  const UINT8 Layout = Config[0x0E] & 0x7F;
  if (Layout > 2) return 0;
  UINTN Offset = Config[Layout == 2 ? 0x14 : 0x34];
  bool Seen[kPciConfigSize / 4] = {};
  while (Offset >= 0x40 && Offset % 4 == 0 && Offset < kPciConfigSize && !Seen[Offset / 4]) {
    Seen[Offset / 4] = true;
    if (Config[Offset] == kPcieCapabilityId) return Offset;
    Offset = Config[Offset + 1];
  }
  return 0;
}

bool ReadHex(const CHAR16* Text, UINT64& Value) {
  if (ShellLibIsNumber(Text, true) && !EFI_ERROR(ShellLibTextToUint64(Text, &Value, true, true))) {
    return true;
  }
  Debug1Print(Debug1Str::NotHex, u"pci", Text);
  return false;
}

struct FunctionAddress {
  UINT64 Segment = 0;
  UINT64 Bus = 0;
  UINT64 Device = 0;
  UINT64 Function = 0;
  UINT64 ExtendedId = kPciAllExtendedCapabilities;
};

// The segment, bus, device, function and extended capability ID; false after reporting a bad one.
bool ReadFunctionAddress(const ShellParamPackage& Params, FunctionAddress& Where) {
  struct Number {
    const CHAR16* Text;
    UINT64* Value;
    UINT64 Limit;
  };
  const Number Numbers[] = {{Params.Value(u"-s"), &Where.Segment, UINT64_MAX},
                            {Params.Positional(1), &Where.Bus, 256},
                            {Params.Positional(2), &Where.Device, 32},
                            {Params.Positional(3), &Where.Function, 8},
                            {Params.Value(u"-ec"), &Where.ExtendedId, UINT64_MAX}};
  for (const Number& Each : Numbers) {
    if (Each.Text == nullptr) continue;
    if (!ReadHex(Each.Text, *Each.Value)) return false;
    if (*Each.Value >= Each.Limit) {
      Debug1Print(Debug1Str::InvalidArgument, u"pci", Each.Text);
      return false;
    }
  }
  Where.Segment &= 0xFFFF;
  Where.ExtendedId &= 0xFFFF;
  return true;
}

// The root bridge of the segment whose bus ranges hold the bus, or null after reporting none.
EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* ChooseBridge(const PoolPtr<EFI_HANDLE>& Handles, UINTN Count,
                                              const FunctionAddress& Where) {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* Chosen = nullptr;
  for (UINTN Index = 0; Index < Count && Chosen == nullptr; ++Index) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* Bridge = nullptr;
    const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR* Descriptors = nullptr;
    if (EFI_ERROR(Debug1RootBridgeResources(Handles[Index], Bridge, Descriptors))) break;
    if (Bridge->SegmentNumber != Where.Segment) continue;
    for (const BusRange& Range : BusRangesOf(Descriptors)) {
      if (Where.Bus >= Range.First && Where.Bus <= Range.Last) Chosen = Bridge;
    }
  }
  if (Chosen == nullptr) Debug1Print(Debug1Str::PciNoBridge, u"pci", Where.Segment, Where.Bus);
  return Chosen;
}

UINT64 LocationOf(const FunctionAddress& Where) {
  return Location(Where.Bus, Where.Device, Where.Function);
}

void DumpConfig(const FunctionAddress& Where, const UINT8* Config) {
  Debug1Print(Debug1Str::PciFunctionHeader, Where.Segment, Where.Bus, Where.Device, Where.Function,
              Where.Segment, Where.Bus, Where.Device, Where.Function);
  ShellCommandDumpHex(2, 0, 0x40, Config);
  ShellLibWriteText(u"\r\n");
  ShellCommandDumpHex(2, 0x40, kPciConfigSize - 0x40, Config + 0x40);
}

// The extended configuration space, or null when it cannot be read.
PoolPtr<UINT8> ReadExtended(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* Bridge, const FunctionAddress& Where) {
  PoolPtr<UINT8> Extended = PoolPtr<UINT8>::Zeroed(kPciExtendedSize);
  const UINT64 Address = LocationOf(Where) | UINT64{kPciExtendedStart} << 32;
  if (Extended && EFI_ERROR(Bridge->Pci.Read(Bridge, EfiPciWidthUint32, Address,
                                             kPciExtendedSize / 4, Extended.Get()))) {
    Extended.Reset();
  }
  return Extended;
}

void DumpExtended(const UINT8* Extended) {
  ShellLibWriteMarkedText(
      u"\r\n%HStart dumping PCIex extended configuration space (0x100 - 0xFFF).%N\r\n\r\n");
  ShellCommandDumpHex(2, kPciExtendedStart, kPciExtendedSize, Extended);
}

SHELL_STATUS ShowFunction(const ShellParamPackage& Params, const PoolPtr<EFI_HANDLE>& Handles,
                          UINTN Count) {
  FunctionAddress Where;
  if (!ReadFunctionAddress(Params, Where)) return SHELL_INVALID_PARAMETER;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* const Bridge = ChooseBridge(Handles, Count, Where);
  if (Bridge == nullptr) return SHELL_NOT_FOUND;
  UINT8 Config[kPciConfigSize] = {};
  if (EFI_ERROR(
          Bridge->Pci.Read(Bridge, EfiPciWidthUint8, LocationOf(Where), kPciConfigSize, Config))) {
    Debug1Print(Debug1Str::PciReadError, u"pci");
    return SHELL_ACCESS_DENIED;
  }
  DumpConfig(Where, Config);
  const UINTN Capability = FindPcieCapability(Config);
  PoolPtr<UINT8> Extended;
  if (Capability != 0) {
    Extended = ReadExtended(Bridge, Where);
    if (Extended && !ShellLibBreakRequested()) DumpExtended(Extended.Get());
  }
  if (!Params.HasFlag(u"-i")) return SHELL_SUCCESS;
  ShellLibWriteText(u"\r\n");
  ExplainHeader(Config);
  if (Extended && !ShellLibBreakRequested()) {
    PcieExplainCapability(Config, Capability, Extended.Get(),
                          static_cast<UINT16>(Where.ExtendedId));
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS Run(const ShellParamPackage& Params) {
  const UINTN Count = Params.PositionalCount();
  if (Count == 2) {
    Debug1Print(Debug1Str::TooFew, u"pci");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count > 4) {
    Debug1Print(Debug1Str::TooMany, u"pci");
    return SHELL_INVALID_PARAMETER;
  }
  for (const CHAR16* const Flag : {u"-ec", u"-s"}) {
    if (Params.HasFlag(Flag) && Params.Value(Flag) == nullptr) {
      Debug1Print(Debug1Str::MissingArgument, u"pci", Flag);
      return SHELL_INVALID_PARAMETER;
    }
  }
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Bridges = 0;
  const EFI_STATUS Status = Debug1RootBridgeHandles(Handles, Bridges);
  if (Status == EFI_OUT_OF_RESOURCES) {
    Debug1Print(Debug1Str::NoMemory, u"pci");
    return SHELL_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    Debug1Print(Debug1Str::NoRootBridge, u"pci");
    return SHELL_NOT_FOUND;
  }
  if (Count == 1) return List(Handles, Bridges);
  return ShowFunction(Params, Handles, Bridges);
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdPci(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kShape, Run);
}
