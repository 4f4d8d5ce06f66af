// mm: reads or writes one unit at a time in memory, memory-mapped I/O, ports, or PCI and PCI
// Express configuration space, once or in a loop that walks up through the addresses.
#include <Library/UefiLib.h>
#include <Protocol/CpuIo2.h>

#include "Debug1Commands.h"
#include "MemStrings.h"
#include "MmAccess.h"
#include "RawMemory.h"
#include "RootBridges.h"

namespace {

constexpr SHELL_PARAM_SPEC kFlags[] = {
    {u"-mmio", SHELL_PARAM_KIND::Flag}, {u"-mem", SHELL_PARAM_KIND::Flag},
    {u"-io", SHELL_PARAM_KIND::Flag},   {u"-pci", SHELL_PARAM_KIND::Flag},
    {u"-pcie", SHELL_PARAM_KIND::Flag}, {u"-n", SHELL_PARAM_KIND::Flag},
    {u"-w", SHELL_PARAM_KIND::Value},
};
constexpr SHELL_COMMAND_SHAPE kShape = Debug1Shape(u"mm", kFlags);

struct TypeFlag {
  const CHAR16* Flag;
  MmAccessType Type;
};
constexpr TypeFlag kTypeFlags[] = {
    {u"-mmio", MmAccessType::Mmio}, {u"-mem", MmAccessType::Memory}, {u"-io", MmAccessType::Io},
    {u"-pci", MmAccessType::Pci},   {u"-pcie", MmAccessType::Pcie},
};

constexpr EFI_STRING_ID kTypeNames[] = {Debug1Str::MmMem, Debug1Str::MmMmio, Debug1Str::MmIo,
                                        Debug1Str::MmPci, Debug1Str::MmPcie};

constexpr UINT64 MaximumOf(UINTN Size) {
  return Size == 8 ? UINT64_MAX : (UINT64{1} << (8 * Size)) - 1;
}

bool IsScript() { return ShellLibShell()->BatchIsActive(); }

bool ReadHex(const CHAR16* Text, UINT64& Value) {
  return ShellLibIsNumber(Text, true) && !EFI_ERROR(ShellLibTextToUint64(Text, &Value, true, true));
}

// Whether Descriptor holds what Type addresses.
bool Matches(const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR& Descriptor, MmAccessType Type, UINT64 Address,
             UINT64 Bus) {
  const auto Within = [&Descriptor](UINT64 Value) {
    return Value >= Descriptor.AddrRangeMin && Value <= Descriptor.AddrRangeMax;
  };
  switch (Type) {
    case MmAccessType::Pci:
    case MmAccessType::Pcie:
      return Descriptor.ResType == ACPI_ADDRESS_SPACE_TYPE_BUS &&
             Bus >= static_cast<UINT16>(Descriptor.AddrRangeMin) &&
             Bus <= static_cast<UINT16>(Descriptor.AddrRangeMax);
    case MmAccessType::Io:
      return Descriptor.ResType == ACPI_ADDRESS_SPACE_TYPE_IO && Within(Address);
    case MmAccessType::Mmio:
      return Descriptor.ResType == ACPI_ADDRESS_SPACE_TYPE_MEM && Within(Address);
    default:
      return false;
  }
}

// The root bridge that serves the address, or null. SHELL_SUCCESS when the command may go on.
SHELL_STATUS ChooseRootBridge(MmAccessType Type, UINT64 Address,
                              EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*& Chosen) {
  Chosen = nullptr;
  const bool IsConfig = Type == MmAccessType::Pci || Type == MmAccessType::Pcie;
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (EFI_ERROR(Debug1RootBridgeHandles(Handles, Count)) || Count == 0) {
    if (!IsConfig) return SHELL_SUCCESS;
    Debug1Print(Debug1Str::NoRootBridge, u"mm");
    return SHELL_NOT_FOUND;
  }
  const MmPciAddress Pci = MmSplitPciAddress(Type, Address);
  for (UINTN Index = 0; Index < Count && Chosen == nullptr; ++Index) {
    if (Type == MmAccessType::Memory) break;
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* Bridge = nullptr;
    const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR* Descriptors = nullptr;
    if (EFI_ERROR(Debug1RootBridgeResources(Handles[Index], Bridge, Descriptors))) continue;
    if (IsConfig && Bridge->SegmentNumber != Pci.Segment) continue;
    Debug1ForEachDescriptor(Descriptors, [&](const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR& Each) {
      if (Chosen == nullptr && Matches(Each, Type, Address, Pci.Bus)) Chosen = Bridge;
    });
  }
  if (IsConfig && Chosen == nullptr) {
    Debug1Print(Debug1Str::MmNotPciAddress, u"mm", Address);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// Shows the unit at Address and asks for a new value, until q or the end of input.
SHELL_STATUS Interact(const MmUnitAccess& Access, UINT64 Address, UINTN Size) {
  const UINT64 Maximum = MaximumOf(Size);
  for (;;) {
    UINT64 Value = 0;
    if (EFI_ERROR(MmReadWriteUnit(Access, true, Address, Size, Value))) {
      Debug1Print(Debug1Str::RootBridgeAccess, u"mm");
      return SHELL_NOT_FOUND;
    }
    Debug1Print(kTypeNames[static_cast<UINTN>(Access.Type)]);
    Debug1Print(Debug1Str::MmAddress, Address);
    Debug1Print(Debug1Str::MmValue, 2 * Size, Value & Maximum);
    ShellLibWriteText(u" > ");
    PoolString Line;
    if (EFI_ERROR(ShellLibPromptResponse(ShellPromptKind::FreeForm, nullptr, nullptr, &Line))) {
      return SHELL_ABORTED;
    }
    const CHAR16* Text = Line ? Line.CStr() : u"";
    while (*Text == u' ' || *Text == u'\t') ++Text;
    if (*Text == u'q' || *Text == u'Q' || *Text == u'.') {
      ShellLibWriteText(u"\r\n");
      return SHELL_SUCCESS;
    }
    if (*Text != 0) {
      UINT64 NewValue = 0;
      if (!ReadHex(Text, NewValue) || NewValue > Maximum) {
        Debug1Print(Debug1Str::MmBadInput, u"mm");
        continue;
      }
      if (EFI_ERROR(MmReadWriteUnit(Access, false, Address, Size, NewValue))) {
        Debug1Print(Debug1Str::RootBridgeAccess, u"mm");
        return SHELL_NOT_FOUND;
      }
    }
    Address += Size;
    ShellLibWriteText(u"\r\n");
  }
}

// The counts of arguments, the -w value's presence and one access type at most; false after
// reporting them.
bool CheckArguments(const ShellParamPackage& Params, MmAccessType& Type) {
  const UINTN Count = Params.PositionalCount();
  if (Count < 2) {
    Debug1Print(Debug1Str::TooFew, u"mm");
    return false;
  }
  if (Count > 3) {
    Debug1Print(Debug1Str::TooMany, u"mm");
    return false;
  }
  if (Params.HasFlag(u"-w") && Params.Value(u"-w") == nullptr) {
    Debug1Print(Debug1Str::MissingArgument, u"mm", u"-w");
    return false;
  }
  UINTN Types = 0;
  for (const TypeFlag& Each : kTypeFlags) {
    if (!Params.HasFlag(Each.Flag)) continue;
    Type = Each.Type;
    ++Types;
  }
  if (Types > 1) {
    Debug1Print(Debug1Str::TooMany, u"mm");
    return false;
  }
  return true;
}

bool ReadUnitSize(const ShellParamPackage& Params, UINTN& Size) {
  const CHAR16* const Width = Params.Value(u"-w");
  if (Width == nullptr) return true;
  Size = ShellLibTextToUintn(Width);
  if (Size != 1 && Size != 2 && Size != 4 && Size != 8) {
    Debug1Print(Debug1Str::BadValue, u"mm", Width, u"-w");
    return false;
  }
  return true;
}

bool ReadAddress(const CHAR16* Text, UINTN Size, UINT64& Address) {
  if (!ReadHex(Text, Address)) {
    Debug1Print(Debug1Str::InvalidArgument, u"mm", Text);
    return false;
  }
  if (Address % Size != 0) {
    Debug1Print(Debug1Str::MmNotAligned, u"mm", Address);
    return false;
  }
  return true;
}

// The CPU I/O protocol, when there is one, and the root bridge of the address.
SHELL_STATUS LocateAccess(UINT64 Address, MmUnitAccess& Access) {
  void* CpuIo = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&EFI_CPU_IO2_PROTOCOL::kGuid, nullptr, &CpuIo))) {
    Access.CpuIo = static_cast<EFI_CPU_IO2_PROTOCOL*>(CpuIo);
  }
  return ChooseRootBridge(Access.Type, Address, Access.RootBridge);
}

SHELL_STATUS WriteOnce(const MmUnitAccess& Access, UINT64 Address, UINTN Size,
                       const CHAR16* ValueText) {
  UINT64 Value = 0;
  if (!ReadHex(ValueText, Value) || Value > MaximumOf(Size)) {
    Debug1Print(Debug1Str::InvalidArgument, u"mm", ValueText);
    return SHELL_INVALID_PARAMETER;
  }
  if (EFI_ERROR(MmReadWriteUnit(Access, false, Address, Size, Value))) {
    Debug1Print(Debug1Str::RootBridgeAccess, u"mm");
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

// In a script only the value is shown.
SHELL_STATUS ReadOnce(const MmUnitAccess& Access, UINT64 Address, UINTN Size) {
  UINT64 Value = 0;
  if (EFI_ERROR(MmReadWriteUnit(Access, true, Address, Size, Value))) {
    Debug1Print(Debug1Str::RootBridgeAccess, u"mm");
    return SHELL_NOT_FOUND;
  }
  if (!IsScript()) {
    Debug1Print(kTypeNames[static_cast<UINTN>(Access.Type)]);
    Debug1Print(Debug1Str::MmAddress, Address);
  }
  Debug1Print(Debug1Str::MmValue, 2 * Size, Value & MaximumOf(Size));
  ShellLibWriteText(u"\r\n");
  return SHELL_SUCCESS;
}

SHELL_STATUS Run(const ShellParamPackage& Params) {
  MmUnitAccess Access{};
  if (!CheckArguments(Params, Access.Type)) return SHELL_INVALID_PARAMETER;
  const bool Interactive = !IsScript() && !Params.HasFlag(u"-n");
  UINTN Size = 1;
  UINT64 Address = 0;
  if (!ReadUnitSize(Params, Size) || !ReadAddress(Params.Positional(1), Size, Address)) {
    return SHELL_INVALID_PARAMETER;
  }
  if (const SHELL_STATUS Status = LocateAccess(Address, Access); Status != SHELL_SUCCESS) {
    return Status;
  }
  if (const CHAR16* const ValueText = Params.Positional(2)) {
    return WriteOnce(Access, Address, Size, ValueText);
  }
  if (Interactive) return Interact(Access, Address, Size);
  return ReadOnce(Access, Address, Size);
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdMm(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kShape, Run);
}
