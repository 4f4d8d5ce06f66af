// dmem: dumps memory, or device memory through the root bridge; without an address the system
// table, which it then explains.
#include <IndustryStandard/Acpi.h>
#include <IndustryStandard/Smbios.h>
#include <Library/ShellCommandLib.h>
#include <Library/UefiLib.h>

#include "Debug1Commands.h"
#include "MemStrings.h"
#include "RawMemory.h"
#include "RootBridges.h"

namespace {

constexpr SHELL_PARAM_SPEC kFlags[] = {{u"-mmio", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kShape = Debug1Shape(u"dmem", kFlags);

constexpr EFI_GUID kMpsTableGuid = "EB9D2D2F-2D88-11D3-9A16-0090273FC14D"_guid;
constexpr UINTN kSystemTableDumpSize = 120;
constexpr UINTN kDefaultSize = 512;
// Memory is copied out a piece at a time, so that a large dump needs no large buffer.
constexpr UINTN kPiece = 4096;

// The number of Text, or nothing after printing the invalid-argument message.
bool ReadHex(const CHAR16* Text, UINT64& Value) {
  if (ShellLibIsNumber(Text, true) && !EFI_ERROR(ShellLibTextToUint64(Text, &Value, true, false))) {
    return true;
  }
  Debug1Print(Debug1Str::InvalidArgument, u"dmem", Text);
  return false;
}

void DumpMemory(UINT64 Address, UINT64 Size) {
  UINT8 Piece[kPiece];
  for (UINT64 Done = 0; Done < Size;) {
    const UINTN Length = static_cast<UINTN>(Size - Done < kPiece ? Size - Done : kPiece);
    Debug1ReadMemory(Address + Done, Length, Piece);
    ShellCommandDumpHex(2, static_cast<UINTN>(Address + Done), Length, Piece);
    Done += Length;
    if (ShellLibBreakRequested()) return;
  }
}

void ExplainSystemTable() {
  UINT64 Acpi10 = 0, Acpi20 = 0, Mps = 0, Smbios = 0;
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; ++Index) {
    const EFI_CONFIGURATION_TABLE& Entry = gST->ConfigurationTable[Index];
    const auto Table = reinterpret_cast<UINTN>(Entry.VendorTable);
    if (Entry.VendorGuid == kAcpi20TableGuid) Acpi20 = Table;
    if (Entry.VendorGuid == kAcpi10TableGuid) Acpi10 = Table;
    if (Entry.VendorGuid == kSmbiosTableGuid || Entry.VendorGuid == kSmbios3TableGuid) {
      Smbios = Table;
    }
    if (Entry.VendorGuid == kMpsTableGuid) Mps = Table;
  }
  Debug1Print(Debug1Str::DmemSystemTable, gST, gST->Hdr.HeaderSize, gST->Hdr.Revision, gST->ConIn,
              gST->ConOut, gST->StdErr, gST->RuntimeServices, gST->BootServices, 0, Acpi10, Acpi20,
              Mps, Smbios);
}

SHELL_STATUS DumpThroughRootBridge(UINT64 Address, UINT64 Size) {
  void* Interface = nullptr;
  if (EFI_ERROR(
          gBS->LocateProtocol(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL::kGuid, nullptr, &Interface))) {
    Debug1Print(Debug1Str::NoRootBridge, u"dmem");
    return SHELL_NOT_FOUND;
  }
  auto* const Bridge = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*>(Interface);
  const auto Buffer = PoolPtr<UINT8>::Zeroed(static_cast<UINTN>(Size));
  if (!Buffer) return SHELL_OUT_OF_RESOURCES;
  if (EFI_ERROR(Bridge->Mem.Read(Bridge, EfiPciWidthUint8, Address, static_cast<UINTN>(Size),
                                 Buffer.Get()))) {
    Debug1Print(Debug1Str::RootBridgeAccess, u"dmem");
    return SHELL_NOT_FOUND;
  }
  Debug1Print(Debug1Str::DmemMmioHeader, Address, Size);
  ShellCommandDumpHex(2, static_cast<UINTN>(Address), static_cast<UINTN>(Size), Buffer.Get());
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdDmem(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kShape, [](const ShellParamPackage& Params) {
    if (Params.PositionalCount() > 3) {
      Debug1Print(Debug1Str::TooMany, u"dmem");
      return SHELL_INVALID_PARAMETER;
    }
    UINT64 Address = reinterpret_cast<UINTN>(gST);
    UINT64 Size = kSystemTableDumpSize;
    if (const CHAR16* const AddressText = Params.Positional(1)) {
      const bool AddressValid = ReadHex(AddressText, Address);
      Size = kDefaultSize;
      if (const CHAR16* const SizeText = Params.Positional(2)) {
        if (!ReadHex(SizeText, Size)) return SHELL_INVALID_PARAMETER;
      }
      if (!AddressValid) return SHELL_INVALID_PARAMETER;
    }
    if (Params.HasFlag(u"-mmio")) return DumpThroughRootBridge(Address, Size);
    Debug1Print(Debug1Str::DmemHeader, Address, Size);
    DumpMemory(Address, Size);
    if (Address == reinterpret_cast<UINTN>(gST)) ExplainSystemTable();
    return SHELL_SUCCESS;
  });
}
