#include <Library/AcpiLookupLib.h>
#include <Library/UefiLib.h>
#include <Support/ByteReader.h>

namespace {

using FADT = EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE;
using FACS = EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE;

constexpr UINT64 kBelow4GiB = UINT32_MAX;
constexpr UINT8 kRootPointerXsdtRevision = 2;

// The addresses that the root table lists, each EntrySize bytes.
std::optional<ByteReader> RootTableEntries(UINTN& EntrySize) {
  void* Configuration = nullptr;
  if (EFI_ERROR(LookupConfigurationTable(kAcpi20TableGuid, &Configuration))) return std::nullopt;
  const auto& Root = *static_cast<const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER*>(Configuration);
  if (Root.Signature != kAcpiRootPointerSignature) return std::nullopt;
  const bool HasXsdt = Root.Revision >= kRootPointerXsdtRevision && Root.XsdtAddress != 0;
  const UINT64 Address = HasXsdt ? Root.XsdtAddress : Root.RsdtAddress;
  if (Address == 0) return std::nullopt;
  EntrySize = HasXsdt ? sizeof(UINT64) : sizeof(UINT32);
  const auto* const Header = ToPointer<const EFI_ACPI_DESCRIPTION_HEADER>(Address);
  ByteReader Entries{Header, Header->Length};
  if (!Entries.Skip(sizeof *Header)) return std::nullopt;
  return Entries;
}

}  // namespace

const EFI_ACPI_DESCRIPTION_HEADER* FindPublishedAcpiTable(UINT32 Signature) {
  UINTN EntrySize = 0;
  auto Entries = RootTableEntries(EntrySize);
  if (!Entries) return nullptr;
  while (Entries->Remaining() >= EntrySize) {
    const UINT64 Address =
        EntrySize == sizeof(UINT64) ? *Entries->Read<UINT64>() : *Entries->Read<UINT32>();
    const auto* const Table = ToPointer<const EFI_ACPI_DESCRIPTION_HEADER>(Address);
    if (Table != nullptr && Table->Signature == Signature) return Table;
  }
  return nullptr;
}

FACS* FindPublishedFacs() {
  const EFI_ACPI_DESCRIPTION_HEADER* const Fadt = FindPublishedAcpiTable(kAcpiFadtSignature);
  if (Fadt == nullptr) return nullptr;
  const ByteReader Fields{Fadt, Fadt->Length};
  UINT64 Address = Fields.ReadAt<UINT32>(offsetof(FADT, FirmwareCtrl)).value_or(0);
  if (Address == 0) Address = Fields.ReadAt<UINT64>(offsetof(FADT, XFirmwareCtrl)).value_or(0);
  if (Address == 0 || Address + sizeof(FACS) - 1 > kBelow4GiB) return nullptr;
  auto* const Facs = ToPointer<FACS>(Address);
  return Facs->Signature == kAcpiFacsSignature ? Facs : nullptr;
}
