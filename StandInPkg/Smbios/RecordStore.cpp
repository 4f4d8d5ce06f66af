// Structures keep the order of their addition; the end structure is always last.
#include "RecordStore.h"

#include <algorithm>

#include <Base/Address.h>
#include <IndustryStandard/Smbios.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>

constinit RecordStore gRecordStore;

namespace {

constexpr UINT64 kBelow4GiB = UINT32_MAX;
constexpr UINTN kEntryPointRoom = 32;
constexpr UINT8 kEndStructure[] = {SMBIOS_TYPE_END_OF_TABLE, 4, 0xFF, 0xFE, 0, 0};
constexpr EFI_SMBIOS_HANDLE kFirstFreeHandle = 0x100;

template <auto kMember, typename... Arguments>
EFI_STATUS EFIAPI Call(const EFI_SMBIOS_PROTOCOL*, Arguments... Values) {
  return (gRecordStore.*kMember)(Values...);
}

UINT8 Checksum(const void* Bytes, UINTN Size) {
  UINT8 Sum = 0;
  for (const UINT8 Byte : AsBytes(Bytes, Size)) Sum += Byte;
  return static_cast<UINT8>(-Sum);
}

}  // namespace

std::optional<UINTN> SmbiosStructureSize(ByteSpan Bytes) {
  const ByteReader Reader{Bytes};
  const auto Header = Reader.ReadAt<SMBIOS_STRUCTURE>(0);
  if (!Header || Header->Length < sizeof(SMBIOS_STRUCTURE) || Header->Length > Bytes.size())
    return std::nullopt;
  // Two zeros end the strings; a structure without strings has just those.
  for (UINTN Offset = Header->Length; Offset + 1 < Bytes.size(); ++Offset) {
    if (Bytes[Offset] == 0 && Bytes[Offset + 1] == 0) return Offset + 2;
  }
  return std::nullopt;
}

EFI_SMBIOS_HANDLE RecordStore::Record::Handle() const {
  return ByteReader{Bytes}.ReadAt<SMBIOS_STRUCTURE>(0)->Handle;
}

EFI_STATUS RecordStore::Install(UINT8 Major, UINT8 Minor) {
  Protocol = {Call<&RecordStore::Add>,
              Call<&RecordStore::UpdateString>,
              Call<&RecordStore::Remove>,
              Call<&RecordStore::GetNext>,
              Major,
              Minor};
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallProtocolInterface(&Handle, &EFI_SMBIOS_PROTOCOL::kGuid, EFI_NATIVE_INTERFACE,
                                       &Protocol);
}

RecordStore::Record* RecordStore::Find(EFI_SMBIOS_HANDLE Handle) {
  for (Record& Each : mRecords) {
    if (Each.Handle() == Handle) return &Each;
  }
  return nullptr;
}

EFI_STATUS RecordStore::Insert(EFI_HANDLE Producer, ByteSpan Bytes, EFI_SMBIOS_HANDLE* Handle) {
  if (*Handle == SMBIOS_HANDLE_PI_RESERVED) {
    EFI_SMBIOS_HANDLE Free = kFirstFreeHandle;
    while (Find(Free) != nullptr) ++Free;
    if (Free >= SMBIOS_HANDLE_PI_RESERVED) return EFI_OUT_OF_RESOURCES;
    *Handle = Free;
  } else if (*Handle >= SMBIOS_HANDLE_PI_RESERVED) {
    return EFI_INVALID_PARAMETER;
  } else if (Find(*Handle) != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  Record Added{{}, Producer};
  RETURN_IF_ERROR(Added.Bytes.AppendAll(Bytes));
  WriteUnaligned<UINT16>(&Added.Bytes[offsetof(SMBIOS_STRUCTURE, Handle)], *Handle);
  return mRecords.Append(std::move(Added));
}

EFI_STATUS RecordStore::AddTable(ByteSpan Table) {
  while (!Table.empty()) {
    const auto Size = SmbiosStructureSize(Table);
    if (!Size) return EFI_INVALID_PARAMETER;
    const auto Header = *ByteReader{Table}.ReadAt<SMBIOS_STRUCTURE>(0);
    if (Header.Type == SMBIOS_TYPE_END_OF_TABLE) break;
    EFI_SMBIOS_HANDLE Handle = Header.Handle;
    RETURN_IF_ERROR(Insert(nullptr, Table.first(*Size), &Handle));
    Table = Table.subspan(*Size);
  }
  return Publish();
}

EFI_STATUS RecordStore::Add(EFI_HANDLE Producer, EFI_SMBIOS_HANDLE* Handle,
                            const EFI_SMBIOS_TABLE_HEADER* Header) {
  if (Handle == nullptr || Header == nullptr) return EFI_INVALID_PARAMETER;
  // The strings end within what a structure may be: the formatted area and 256 strings.
  constexpr UINTN kMostStrings = 256 * (kMaxStringLength + 1) + 1;
  const auto Size = SmbiosStructureSize(AsBytes(Header, Header->Length + kMostStrings));
  if (!Size || Header->Type == SMBIOS_TYPE_END_OF_TABLE) return EFI_INVALID_PARAMETER;
  RETURN_IF_ERROR(Insert(Producer, AsBytes(Header, *Size), Handle));
  return Publish();
}

EFI_STATUS RecordStore::UpdateString(EFI_SMBIOS_HANDLE* Handle, UINTN* StringNumber,
                                     const CHAR8* String) {
  if (Handle == nullptr || StringNumber == nullptr || String == nullptr)
    return EFI_INVALID_PARAMETER;
  const std::string_view Text{String};
  if (Text.size() > kMaxStringLength || *StringNumber == 0) return EFI_UNSUPPORTED;
  Record* const Target = Find(*Handle);
  if (Target == nullptr) return EFI_INVALID_PARAMETER;

  PoolBytes& Bytes = Target->Bytes;
  const UINTN Length = Bytes[offsetof(SMBIOS_STRUCTURE, Length)];
  UINTN Start = Length;
  for (UINTN Number = 1; Number < *StringNumber; ++Number) {
    while (Start < Bytes.size() && Bytes[Start] != 0) ++Start;
    if (++Start >= Bytes.size() - 1) return EFI_NOT_FOUND;
  }
  UINTN End = Start;
  while (End < Bytes.size() && Bytes[End] != 0) ++End;
  if (End == Start) return EFI_NOT_FOUND;  // The zeros that end the strings.

  PoolBytes Changed;
  RETURN_IF_ERROR(Changed.AppendAll(ByteSpan{Bytes}.first(Start)));
  RETURN_IF_ERROR(Changed.AppendAll(AsBytes(Text.data(), Text.size())));
  RETURN_IF_ERROR(Changed.AppendAll(ByteSpan{Bytes}.subspan(End)));
  Bytes = std::move(Changed);
  return Publish();
}

EFI_STATUS RecordStore::Remove(EFI_SMBIOS_HANDLE Handle) {
  Record* const Target = Find(Handle);
  if (Target == nullptr) return EFI_INVALID_PARAMETER;
  mRecords.Erase(Target - mRecords.begin());
  return Publish();
}

EFI_STATUS RecordStore::GetNext(EFI_SMBIOS_HANDLE* Handle, const EFI_SMBIOS_TYPE* Type,
                                EFI_SMBIOS_TABLE_HEADER** Header, EFI_HANDLE* Producer) {
  if (Handle == nullptr || Header == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Next = 0;
  if (*Handle != SMBIOS_HANDLE_PI_RESERVED) {
    const Record* const Current = Find(*Handle);
    if (Current == nullptr) return EFI_NOT_FOUND;
    Next = Current - mRecords.begin() + 1;
  }
  for (; Next < mRecords.size(); ++Next) {
    Record& Candidate = mRecords[Next];
    if (Type != nullptr && Candidate.Bytes[0] != *Type) continue;
    *Handle = Candidate.Handle();
    *Header = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(Candidate.Bytes.data());
    if (Producer != nullptr) *Producer = Candidate.Producer;
    return EFI_SUCCESS;
  }
  *Handle = SMBIOS_HANDLE_PI_RESERVED;
  return EFI_NOT_FOUND;
}

namespace {

// Where the table lies and what the entry point says of it.
struct TableLayout {
  UINTN TableSize;
  UINTN Largest;
  UINTN Count;
  UINT64 TableAddress;
};

// Writes the 64-bit entry point at Block and installs it.
EFI_STATUS InstallEntryPoint3(const EFI_SMBIOS_PROTOCOL& Protocol, const TableLayout& Layout,
                              UINT8* Block) {
  SMBIOS_TABLE_3_0_ENTRY_POINT Entry{{'_', 'S', 'M', '3', '_'},
                                     0,
                                     sizeof Entry,
                                     Protocol.MajorVersion,
                                     Protocol.MinorVersion,
                                     0,
                                     1,
                                     0,
                                     static_cast<UINT32>(Layout.TableSize),
                                     Layout.TableAddress};
  Entry.EntryPointStructureChecksum = Checksum(&Entry, sizeof Entry);
  CopyMem(Block, &Entry, sizeof Entry);
  return gBS->InstallConfigurationTable(&kSmbios3TableGuid, Block);
}

// Writes the 32-bit entry point, with its intermediate part, at Block and installs it.
EFI_STATUS InstallEntryPoint2(const EFI_SMBIOS_PROTOCOL& Protocol, const TableLayout& Layout,
                              UINT8* Block) {
  SMBIOS_TABLE_ENTRY_POINT Entry{
      {'_', 'S', 'M', '_'},
      0,
      sizeof Entry,
      Protocol.MajorVersion,
      Protocol.MinorVersion,
      static_cast<UINT16>(Layout.Largest),
      0,
      {},
      {'_', 'D', 'M', 'I', '_'},
      0,
      static_cast<UINT16>(Layout.TableSize),
      static_cast<UINT32>(Layout.TableAddress),
      static_cast<UINT16>(Layout.Count + 1),
      static_cast<UINT8>(Protocol.MajorVersion << 4 | (Protocol.MinorVersion & 0xF))};
  constexpr UINTN kIntermediate = offsetof(SMBIOS_TABLE_ENTRY_POINT, IntermediateAnchorString);
  Entry.IntermediateChecksum = Checksum(reinterpret_cast<const UINT8*>(&Entry) + kIntermediate,
                                        sizeof Entry - kIntermediate);
  Entry.EntryPointStructureChecksum = Checksum(&Entry, sizeof Entry);
  CopyMem(Block, &Entry, sizeof Entry);
  return gBS->InstallConfigurationTable(&kSmbiosTableGuid, Block);
}

}  // namespace

// The entry point lies before the table, in memory that outlives the boot services.
EFI_STATUS RecordStore::Publish() {
  TableLayout Layout{.TableSize = sizeof kEndStructure,
                     .Largest = sizeof kEndStructure,
                     .Count = mRecords.size(),
                     .TableAddress = 0};
  for (const Record& Each : mRecords) {
    Layout.TableSize += Each.Bytes.size();
    Layout.Largest = std::max(Layout.Largest, Each.Bytes.size());
  }
  const bool IsVersion3 = Protocol.MajorVersion >= 3;
  if (!IsVersion3 && Layout.TableSize > UINT16_MAX) return EFI_OUT_OF_RESOURCES;

  const UINTN Pages = SizeToPages(kEntryPointRoom + Layout.TableSize);
  EFI_PHYSICAL_ADDRESS Address = kBelow4GiB;
  RETURN_IF_ERROR(gBS->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesData, Pages, &Address));
  auto* const Block = ToPointer<UINT8>(Address);
  ZeroMem(Block, PagesToSize(Pages));
  UINT8* Cursor = Block + kEntryPointRoom;
  for (const Record& Each : mRecords) {
    CopyMem(Cursor, Each.Bytes.data(), Each.Bytes.size());
    Cursor += Each.Bytes.size();
  }
  CopyMem(Cursor, kEndStructure, sizeof kEndStructure);
  Layout.TableAddress = Address + kEntryPointRoom;

  const EFI_STATUS Status = IsVersion3 ? InstallEntryPoint3(Protocol, Layout, Block)
                                       : InstallEntryPoint2(Protocol, Layout, Block);
  if (EFI_ERROR(Status)) {
    gBS->FreePages(Address, Pages);
    return Status;
  }
  if (mTable != nullptr) gBS->FreePages(ToAddress(mTable), mTablePages);
  mTable = Block;
  mTablePages = Pages;
  return EFI_SUCCESS;
}
