// The blobs stay where the loader put them, in NVS, since tables may point into them at run time
// (for example at the generation ID or the hot-plug state). The tables themselves are copied by
// the table store, which links them anew.
#include "TableLoader.h"

#include <optional>
#include <string_view>

#include <Base/Address.h>
#include <IndustryStandard/Acpi.h>
#include <IndustryStandard/QemuLoader.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/QemuFwCfgLib.h>
#include <Library/UefiLib.h>
#include <Support/ByteReader.h>
#include <Support/PoolVector.h>

#include "TableStore.h"

namespace {

constexpr UINT64 kBelow4GiB = UINT32_MAX;
constexpr UINTN kMaxBlobs = 64;
constexpr UINTN kFirmwareCtrlOffset = 36;
constexpr UINTN kDsdtOffset = 40;

struct Blob {
  CHAR8 Name[QEMU_LOADER_FNAME_SIZE];
  UINT8* Bytes;
  UINTN Size;
  bool IsRootPointer;  // Allocated in the F segment.
};

class Loader {
 public:
  EFI_STATUS Run(ByteSpan Commands);
  EFI_STATUS InstallTables();

 private:
  Blob* Find(const CHAR8 (&Name)[QEMU_LOADER_FNAME_SIZE]);
  EFI_STATUS Allocate(const QEMU_LOADER_ALLOCATE& Command);
  EFI_STATUS AddPointer(const QEMU_LOADER_ADD_POINTER& Command);
  EFI_STATUS AddChecksum(const QEMU_LOADER_ADD_CHECKSUM& Command);
  EFI_STATUS WritePointer(const QEMU_LOADER_WRITE_POINTER& Command);
  std::optional<ByteSpan> TableAt(UINT64 Address) const;
  EFI_STATUS InstallAt(UINT64 Address, std::optional<ByteSpan>& Table);
  EFI_STATUS InstallFadtTables(ByteSpan Fadt);

  PoolVector<Blob> mBlobs;
};

std::string_view NameOf(const CHAR8 (&Name)[QEMU_LOADER_FNAME_SIZE]) {
  const std::string_view Text{Name, QEMU_LOADER_FNAME_SIZE};
  return Text.substr(0, Text.find('\0'));
}

bool IsPointerSize(UINT8 Size) { return Size == 1 || Size == 2 || Size == 4 || Size == 8; }

Blob* Loader::Find(const CHAR8 (&Name)[QEMU_LOADER_FNAME_SIZE]) {
  for (Blob& Each : mBlobs) {
    if (NameOf(Each.Name) == NameOf(Name)) return &Each;
  }
  return nullptr;
}

EFI_STATUS Loader::Allocate(const QEMU_LOADER_ALLOCATE& Command) {
  if (Find(Command.File) != nullptr || mBlobs.size() == kMaxBlobs) return EFI_PROTOCOL_ERROR;
  // Pages are aligned enough for any blob that QEMU makes.
  if (Command.Alignment > EFI_PAGE_SIZE) return EFI_UNSUPPORTED;
  CHAR8 Name[QEMU_LOADER_FNAME_SIZE + 1] = {};
  CopyMem(Name, Command.File, QEMU_LOADER_FNAME_SIZE);
  UINT16 Item;
  UINTN Size;
  RETURN_IF_ERROR(FwCfgLookupFile(Name, &Item, &Size));
  if (Size == 0) return EFI_PROTOCOL_ERROR;
  EFI_PHYSICAL_ADDRESS Address = kBelow4GiB;
  RETURN_IF_ERROR(
      gBS->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, SizeToPages(Size), &Address));
  auto* const Bytes = ToPointer<UINT8>(Address);
  ZeroMem(Bytes, PagesToSize(SizeToPages(Size)));
  FwCfgSelect(Item);
  FwCfgRead(Size, Bytes);
  Blob Added{{}, Bytes, Size, Command.Zone == QEMU_LOADER_ALLOCATE_FSEG};
  CopyMem(Added.Name, Command.File, QEMU_LOADER_FNAME_SIZE);
  return mBlobs.Append(Added);
}

EFI_STATUS Loader::AddPointer(const QEMU_LOADER_ADD_POINTER& Command) {
  Blob* const Pointer = Find(Command.PointerFile);
  const Blob* const Pointee = Find(Command.PointeeFile);
  if (Pointer == nullptr || Pointee == nullptr || !IsPointerSize(Command.PointerSize) ||
      !FitsWithin(Command.PointerOffset, Command.PointerSize, Pointer->Size)) {
    return EFI_PROTOCOL_ERROR;
  }
  UINT64 Value = 0;
  CopyMem(&Value, Pointer->Bytes + Command.PointerOffset, Command.PointerSize);
  // The pointer holds an offset in the pointee, which must stay within it.
  if (Value >= Pointee->Size) return EFI_PROTOCOL_ERROR;
  Value += ToAddress(Pointee->Bytes);
  if (Command.PointerSize < 8 && (Value >> (8 * Command.PointerSize)) != 0)
    return EFI_PROTOCOL_ERROR;
  CopyMem(Pointer->Bytes + Command.PointerOffset, &Value, Command.PointerSize);
  return EFI_SUCCESS;
}

EFI_STATUS Loader::AddChecksum(const QEMU_LOADER_ADD_CHECKSUM& Command) {
  Blob* const Target = Find(Command.File);
  if (Target == nullptr || Command.ResultOffset >= Target->Size ||
      !FitsWithin(Command.Start, Command.Length, Target->Size)) {
    return EFI_PROTOCOL_ERROR;
  }
  Target->Bytes[Command.ResultOffset] = 0;
  Target->Bytes[Command.ResultOffset] = AcpiChecksum(Target->Bytes + Command.Start, Command.Length);
  return EFI_SUCCESS;
}

EFI_STATUS Loader::WritePointer(const QEMU_LOADER_WRITE_POINTER& Command) {
  const Blob* const Pointee = Find(Command.PointeeFile);
  if (Pointee == nullptr || !IsPointerSize(Command.PointerSize) ||
      Command.PointeeOffset >= Pointee->Size) {
    return EFI_PROTOCOL_ERROR;
  }
  CHAR8 Name[QEMU_LOADER_FNAME_SIZE + 1] = {};
  CopyMem(Name, Command.PointerFile, QEMU_LOADER_FNAME_SIZE);
  UINT16 Item;
  UINTN Size;
  RETURN_IF_ERROR(FwCfgLookupFile(Name, &Item, &Size));
  if (!FitsWithin(Command.PointerOffset, Command.PointerSize, Size)) return EFI_PROTOCOL_ERROR;
  const UINT64 Value = ToAddress(Pointee->Bytes) + Command.PointeeOffset;
  return FwCfgWrite(Item, Command.PointerOffset, Command.PointerSize, &Value);
}

EFI_STATUS Loader::Run(ByteSpan Commands) {
  ByteReader Reader{Commands};
  while (const auto Entry = Reader.Read<QEMU_LOADER_ENTRY>()) {
    EFI_STATUS Status = EFI_SUCCESS;
    switch (Entry->Type) {
      case QemuLoaderCmdAllocate:
        Status = Allocate(Entry->Command.Allocate);
        break;
      case QemuLoaderCmdAddPointer:
        Status = AddPointer(Entry->Command.AddPointer);
        break;
      case QemuLoaderCmdAddChecksum:
        Status = AddChecksum(Entry->Command.AddChecksum);
        break;
      case QemuLoaderCmdWritePointer:
        Status = WritePointer(Entry->Command.WritePointer);
        break;
      default:
        break;  // Later commands are hints that may be ignored.
    }
    RETURN_IF_ERROR(Status);
  }
  return EFI_SUCCESS;
}

// The bytes of a table that lies whole within one blob.
std::optional<ByteSpan> Loader::TableAt(UINT64 Address) const {
  for (const Blob& Each : mBlobs) {
    const UINT64 Start = ToAddress(Each.Bytes);
    if (Address < Start || Address >= Start + Each.Size) continue;
    const ByteReader Reader{Each.Bytes, Each.Size};
    const auto Length = Reader.ReadAt<UINT32>(Address - Start + sizeof(UINT32));
    if (!Length) return std::nullopt;
    return Reader.BytesAt(Address - Start, *Length);
  }
  return std::nullopt;
}

EFI_STATUS Loader::InstallAt(UINT64 Address, std::optional<ByteSpan>& Table) {
  Table = TableAt(Address);
  if (!Table) return EFI_PROTOCOL_ERROR;
  UINTN Key;
  return gTableStore.Add(Table->data(), Table->size(), &Key);
}

// The FADT's pointers, in either width; a revision 1 FADT has only the narrow ones.
EFI_STATUS Loader::InstallFadtTables(ByteSpan Fadt) {
  const ByteReader Reader{Fadt};
  const auto Fields = Reader.ReadAt<EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE>(0);
  const UINT64 Facs = Fields && Fields->XFirmwareCtrl != 0
                          ? Fields->XFirmwareCtrl
                          : Reader.ReadAt<UINT32>(kFirmwareCtrlOffset).value_or(0);
  const UINT64 Dsdt =
      Fields && Fields->XDsdt != 0 ? Fields->XDsdt : Reader.ReadAt<UINT32>(kDsdtOffset).value_or(0);
  std::optional<ByteSpan> Ignored;
  if (Facs != 0) RETURN_IF_ERROR(InstallAt(Facs, Ignored));
  if (Dsdt != 0) RETURN_IF_ERROR(InstallAt(Dsdt, Ignored));
  return EFI_SUCCESS;
}

EFI_STATUS Loader::InstallTables() {
  const Blob* Root = nullptr;
  for (const Blob& Each : mBlobs) {
    if (Each.IsRootPointer) Root = &Each;
  }
  if (Root == nullptr) return EFI_PROTOCOL_ERROR;
  // A first revision root pointer ends after the RSDT's address.
  const ByteReader Pointer{Root->Bytes, Root->Size};
  const auto RsdtAddress =
      Pointer.ReadAt<UINT32>(offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, RsdtAddress));
  if (Pointer.ReadAt<UINT64>(0) != kAcpiRootPointerSignature || !RsdtAddress)
    return EFI_PROTOCOL_ERROR;

  // QEMU gives an RSDT, whose entries are the 32-bit addresses of the other tables.
  const auto Rsdt = TableAt(*RsdtAddress);
  if (!Rsdt) return EFI_PROTOCOL_ERROR;
  ByteReader Reader{*Rsdt};
  const auto Header = Reader.Read<EFI_ACPI_DESCRIPTION_HEADER>();
  if (!Header || Header->Signature != kAcpiRsdtSignature) return EFI_PROTOCOL_ERROR;
  while (const auto Address = Reader.Read<UINT32>()) {
    std::optional<ByteSpan> Table;
    RETURN_IF_ERROR(InstallAt(*Address, Table));
    if (ByteReader{*Table}.Read<UINT32>() == kAcpiFadtSignature)
      RETURN_IF_ERROR(InstallFadtTables(*Table));
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InstallQemuTables() {
  UINT16 Item;
  UINTN Size;
  RETURN_IF_ERROR(FwCfgLookupFile(kQemuTableLoaderFile, &Item, &Size));
  PoolBytes Commands;
  RETURN_IF_ERROR(Commands.Resize(Size));
  FwCfgSelect(Item);
  FwCfgRead(Size, Commands.data());
  Loader Run;
  RETURN_IF_ERROR(Run.Run(Commands));
  return Run.InstallTables();
}
