// Legacy boot options, kept in step with the legacy BIOS's BBS table at every refresh.
#include "LegacyBootOptions.h"

#include <algorithm>

#include <Guid/GlobalVariable.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HardwareLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Support/ByteReader.h>

namespace FrontDesk {
namespace {

constexpr UINT16 kAnyIndex = 0xFFFF;
constexpr UINT16 kNoType = 0xFF;
constexpr UINTN kDescriptionBytes = 32;
constexpr UINTN kNameCharacters = 33;
constexpr UINTN kFirstNumberedIndex = 5;
constexpr UINTN kLastNumberedIndex = 16;
constexpr UINT16 kOptionalDataSize = sizeof(UINT16);

EFI_LEGACY_BIOS_PROTOCOL* LegacyBios() { return LocateProtocolOrNull<EFI_LEGACY_BIOS_PROTOCOL>(); }

EFI_STATUS GetBbsTable(EFI_LEGACY_BIOS_PROTOCOL& Bios, std::span<BBS_TABLE>& Table) {
  UINT16 HddCount = 0;
  HDD_INFO* Hdd = nullptr;
  UINT16 Count = 0;
  BBS_TABLE* Entries = nullptr;
  RETURN_IF_ERROR(Bios.GetBbsInfo(&Bios, &HddCount, &Hdd, &Count, &Entries));
  Table = {Entries, Entries != nullptr ? Count : 0U};
  return EFI_SUCCESS;
}

const BBS_BBS_DEVICE_PATH* LegacyNode(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (Path == nullptr || DevicePathType(Path) != BBS_DEVICE_PATH ||
      DevicePathSubType(Path) != BBS_BBS_DP ||
      GetDevicePathNodeLength(Path) < sizeof(BBS_BBS_DEVICE_PATH)) {
    return nullptr;
  }
  return reinterpret_cast<const BBS_BBS_DEVICE_PATH*>(Path);
}

// The table index that a legacy option stores; none when its optional data is not exactly that.
std::optional<UINT16> StoredIndex(const LOAD_OPTION_RECORD& Option) {
  if (Option.OptionalDataSize != kOptionalDataSize) return std::nullopt;
  return ByteReader{Option.OptionalData, Option.OptionalDataSize}.Read<UINT16>();
}

const CHAR16* TypeText(UINT16 Type) {
  switch (Type) {
    case BBS_TYPE_FLOPPY:
      return u"Floppy";
    case BBS_TYPE_HARDDRIVE:
      return u"Harddisk";
    case BBS_TYPE_CDROM:
      return u"CDROM";
    case BBS_TYPE_PCMCIA:
      return u"PCMCIAe";
    case BBS_TYPE_USB:
      return u"USB";
    case BBS_TYPE_EMBEDDED_NETWORK:
      return u"Network";
    case BBS_TYPE_BEV:
      return u"BEVe";
    default:
      return u"Unknown";
  }
}

constexpr const CHAR16* kIdeFormats[] = {u"%s", u"Primary Master %s", u"Primary Slave %s",
                                         u"Secondary Master %s", u"Secondary Slave %s"};

// The legacy BIOS's description of the entry, read from its real-mode address.
PoolString EntryDescription(const BBS_TABLE& Entry) {
  const UINT64 Address = UINT64{Entry.DescStringSegment} * 16 + Entry.DescStringOffset;
  if (Address == 0) return {};
  CHAR8 Ascii[kDescriptionBytes + 1] = {};
  CopyMem(Ascii, AtPhysical<const CHAR8>(Address), kDescriptionBytes);
  CHAR16 Wide[kDescriptionBytes + 1] = {};
  AsciiStrToUnicodeStrS(Ascii, Wide, std::size(Wide));
  return PoolString::CopyOf(Wide);
}

// The bytes of Path up to and including the end of the whole path.
UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const auto* const Start = reinterpret_cast<const UINT8*>(Path);
  const auto* Node = Path;
  while (!IsDevicePathEnd(Node)) Node = GetNextDevicePathNode(Node);
  return static_cast<UINTN>(reinterpret_cast<const UINT8*>(Node) - Start) +
         GetDevicePathNodeLength(Node);
}

PoolVector<EFI_HANDLE> LocateHandles(const EFI_GUID& Protocol) {
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &Count, &Handles))) {
    return {};
  }
  return PoolVector<EFI_HANDLE>::Adopt(Handles, Count);
}

// The ASCII BBS node of a new option, followed by the end node.
PoolBytes BuildLegacyDevicePath(const BBS_TABLE& Entry, const PoolString& Name) {
  const UINTN Length = std::min<UINTN>(Name.View().size(), kDescriptionBytes);
  const UINTN NodeSize = sizeof(BBS_BBS_DEVICE_PATH) + Length + 1;
  PoolBytes Bytes;
  ASSERT_SUCCEEDS(Bytes.Resize(NodeSize + sizeof(EFI_DEVICE_PATH_PROTOCOL)));
  auto* const Node = reinterpret_cast<BBS_BBS_DEVICE_PATH*>(Bytes.data());
  Node->Header.Type = BBS_DEVICE_PATH;
  Node->Header.SubType = BBS_BBS_DP;
  WriteDevicePathNodeLength(Node, NodeSize);
  Node->DeviceType = Entry.DeviceType;
  Node->StatusFlag = Entry.StatusFlags;
  auto* const Text = reinterpret_cast<CHAR8*>(Bytes.data() + sizeof(BBS_BBS_DEVICE_PATH));
  for (UINTN Index = 0; Index < Length; ++Index) {
    const CHAR16 Character = Name.View()[Index];
    ASSERT(Character <= 0xFF);
    Text[Index] = static_cast<CHAR8>(Character);
  }
  Text[Length] = '\0';
  WriteEndDevicePathNode(Bytes.data() + NodeSize);
  return Bytes;
}

void DeleteLegacyOptions() {
  const OwnedOptions Options = OwnedOptions::BootOptions();
  for (const LOAD_OPTION_RECORD& Option : Options.View()) {
    if (LegacyNode(Option.FilePath) == nullptr) continue;
    ASSERT_SUCCEEDS(BmDeleteLoadOptionVariable(Option.OptionNumber, LoadOptionTypeBoot));
  }
  // Only an order that is there is deleted: a firmware without variable services has none.
  UINTN Size = 0;
  if (gRT->GetVariable(kLegacyDevOrderName, &kLegacyDevOrderGuid, nullptr, &Size, nullptr) ==
      EFI_BUFFER_TOO_SMALL) {
    ASSERT_SUCCEEDS(gRT->SetVariable(kLegacyDevOrderName, &kLegacyDevOrderGuid, 0, 0, nullptr));
  }
}

// Connects the root bridges, then the PCI devices whose legacy ROM the BIOS can run.
void DispatchLegacyRoms(EFI_LEGACY_BIOS_PROTOCOL& Bios) {
  for (const EFI_HANDLE Bridge : LocateHandles(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL::kGuid)) {
    gBS->ConnectController(Bridge, nullptr, nullptr, false);
    for (const EFI_HANDLE Device : LocateHandles(EFI_PCI_IO_PROTOCOL::kGuid)) {
      void* Rom = nullptr;
      UINTN RomSize = 0;
      UINTN Flags = 0;
      if (!EFI_ERROR(Bios.CheckPciRom(&Bios, Device, &Rom, &RomSize, &Flags))) {
        gBS->ConnectController(Device, nullptr, nullptr, false);
      }
    }
  }
}

bool NameMatches(const BBS_TABLE& Entry, UINTN Index, const LOAD_OPTION_RECORD& Option) {
  const PoolString Name = BuildLegacyOptionName(Entry, Index);
  return Name && Option.Description != nullptr &&
         Name.View() == std::u16string_view{Option.Description};
}

// The entry that a legacy option stands for now, marked used; none when its device has gone.
std::optional<UINT16> MatchEntry(std::span<const BBS_TABLE> Table, std::span<bool> Used,
                                 const LOAD_OPTION_RECORD& Option, UINT16 Type) {
  const std::optional<UINT16> Stored = StoredIndex(Option);
  if (!Stored) return std::nullopt;
  const auto Fits = [&](UINTN Index) {
    return !Used[Index] && Table[Index].DeviceType == Type &&
           NameMatches(Table[Index], Index, Option);
  };
  if (*Stored < Table.size() && Fits(*Stored)) {
    Used[*Stored] = true;
    return Stored;
  }
  for (UINTN Index = 0; Index < Table.size(); ++Index) {
    if (IsUsableBbsEntry(Table[Index]) && Fits(Index)) {
      Used[Index] = true;
      return static_cast<UINT16>(Index);
    }
  }
  return std::nullopt;
}

void RemoveOrRepairStaleOptions(std::span<const BBS_TABLE> Table) {
  LegacyDevOrder Order;
  const bool HasOrder = !EFI_ERROR(ReadLegacyDevOrder(Order));
  const OwnedOptions Options = OwnedOptions::BootOptions();
  PoolVector<bool> Used;
  ASSERT_SUCCEEDS(Used.Resize(Table.size()));
  for (LOAD_OPTION_RECORD& Option : Options.View()) {
    const BBS_BBS_DEVICE_PATH* const Node = LegacyNode(Option.FilePath);
    if (Node == nullptr) continue;
    const std::optional<UINT16> Stored = StoredIndex(Option);
    const std::optional<UINT16> Now =
        MatchEntry(Table, {Used.data(), Used.size()}, Option, Node->DeviceType);
    if (!Now) {
      WriteDebugMessage(DEBUG_INFO, "[LegacyBds] Delete Boot Option Boot%04x: %s\n",
                        Option.OptionNumber, Option.Description);
      if (HasOrder && Stored) {
        ReplaceBbsIndexInDevOrder(Order, Node->DeviceType, *Stored, kRemoveOrderEntry);
      }
      BmDeleteLoadOptionVariable(Option.OptionNumber, LoadOptionTypeBoot);
    } else if (*Now != *Stored) {
      WriteDebugMessage(DEBUG_INFO,
                        "[LegacyBds] Update Boot Option Boot%04x: %s Bbs0x%04x->Bbs0x%04x\n",
                        Option.OptionNumber, Option.Description, *Stored, *Now);
      if (HasOrder) ReplaceBbsIndexInDevOrder(Order, Node->DeviceType, *Stored, *Now);
      CopyMem(Option.OptionalData, &*Now, sizeof *Now);
      BmWriteLoadOptionVariable(&Option);
    }
  }
  if (HasOrder) ASSERT_SUCCEEDS(WriteLegacyDevOrder(Order));
}

bool SameOption(const LOAD_OPTION_RECORD& Existing, const LOAD_OPTION_RECORD& Created) {
  const UINTN Size = PathSize(Created.FilePath);
  return Existing.Description != nullptr &&
         std::u16string_view{Existing.Description} == std::u16string_view{Created.Description} &&
         PathSize(Existing.FilePath) >= Size &&
         CompareMem(Existing.FilePath, Created.FilePath, Size) == 0 &&
         Existing.OptionalDataSize == Created.OptionalDataSize &&
         CompareMem(Existing.OptionalData, Created.OptionalData, Created.OptionalDataSize) == 0;
}

void AddNewOptions(std::span<const BBS_TABLE> Table) {
  const OwnedOptions Existing = OwnedOptions::BootOptions();
  for (UINTN Index = 0; Index < Table.size(); ++Index) {
    if (!IsUsableBbsEntry(Table[Index])) continue;
    const PoolString Name = BuildLegacyOptionName(Table[Index], Index);
    ASSERT_NOT_NULL(Name);
    const PoolBytes PathBytes = BuildLegacyDevicePath(Table[Index], Name);
    const auto* const Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(PathBytes.data());
    const auto TableIndex = static_cast<UINT16>(Index);
    OwnedOption Owned;
    LOAD_OPTION_RECORD& Created = Owned.Record;
    ASSERT_SUCCEEDS(BmInitLoadOption(
        &Created, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
        Name.CStr(), Path, reinterpret_cast<const UINT8*>(&TableIndex), sizeof TableIndex));
    const bool Known = std::ranges::any_of(Existing.View(), [&](const LOAD_OPTION_RECORD& Option) {
      return SameOption(Option, Created);
    });
    if (!Known) {
      const EFI_STATUS Status = BmAddLoadOptionToOrder(&Created);
      WriteDebugMessage(DEBUG_INFO, "[LegacyBds] New Boot Option: Boot%04x Bbs0x%04x %s %r\n",
                        Created.OptionNumber, TableIndex, Created.Description, Status);
    }
  }
}

bool Holds(const LegacyOrderGroup& Group, UINT16 Index) {
  return std::ranges::any_of(Group.Entries, [&](UINT16 Entry) { return (Entry & 0xFF) == Index; });
}

// Keeps the order and the disabled marks of the devices that are still there, and adds the new
// ones before the disabled devices of their group.
void RebuildLegacyDevOrder(std::span<const BBS_TABLE> Table) {
  LegacyDevOrder Old;
  const bool HasOld =
      !EFI_ERROR(ReadLegacyDevOrder(Old)) && Old.size() >= std::size(kLegacyOrderTypes);
  LegacyDevOrder New;
  for (UINTN Position = 0; Position < std::size(kLegacyOrderTypes); ++Position) {
    const UINT8 Type = kLegacyOrderTypes[Position];
    LegacyOrderGroup Group{HasOld ? Old[Position].Type : Type, {}};
    if (HasOld) {
      for (const UINT16 Entry : Old[Position].Entries) {
        const UINTN Index = Entry & 0xFF;
        if (Index < Table.size() && IsUsableBbsEntry(Table[Index]) &&
            Table[Index].DeviceType == Type) {
          ASSERT_SUCCEEDS(Group.Entries.Append(Entry));
        }
      }
      for (UINTN Index = 0; Index < Table.size(); ++Index) {
        if (!IsUsableBbsEntry(Table[Index]) || Table[Index].DeviceType != Type ||
            Holds(Group, static_cast<UINT16>(Index))) {
          continue;
        }
        UINTN At = 0;
        while (At < Group.Entries.size() && (Group.Entries[At] & kDisabledOrderEntry) == 0) ++At;
        ASSERT_SUCCEEDS(Group.Entries.Insert(At, static_cast<UINT16>(Index)));
      }
    } else {
      FillDevOrderData(Table, Type, Group.Entries);
    }
    ASSERT_SUCCEEDS(New.Append(std::move(Group)));
  }
  WriteLegacyDevOrder(New);
}

void PrintBbsTable(std::span<const BBS_TABLE> Table) {
  WriteDebugMessage(DEBUG_INFO, "\n");
  WriteDebugMessage(DEBUG_INFO, " NO  Prio bb/dd/ff cl/sc Type Stat segm:offs\n");
  WriteDebugMessage(DEBUG_INFO, "=============================================\n");
  for (UINTN Index = 0; Index < Table.size(); ++Index) {
    // A copy: the fields of the packed table cannot be passed by reference.
    const BBS_TABLE Entry = Table[Index];
    if (!IsUsableBbsEntry(Entry)) continue;
    WriteDebugMessage(DEBUG_INFO, " %02x: %04x %02x/%02x/%02x %02x/%02x %04x %04x %04x:%04x\n",
                      Index, +Entry.BootPriority, +Entry.Bus, +Entry.Device, +Entry.Function,
                      +Entry.Class, +Entry.SubClass, +Entry.DeviceType, +Entry.StatusFlags,
                      +Entry.BootHandlerSegment, +Entry.BootHandlerOffset);
  }
  WriteDebugMessage(DEBUG_INFO, "\n");
}

// The priorities of the chosen device and its type first, then of every other type in the order
// that "BootOrder" first names it.
EFI_STATUS SetBootPriorities(const LOAD_OPTION_RECORD& Record, std::span<BBS_TABLE> Table) {
  for (BBS_TABLE& Entry : Table) {
    if (IsUsableBbsEntry(Entry)) Entry.BootPriority = BBS_UNPRIORITIZED_ENTRY;
  }
  UINT16 Next = 0;
  UINT16 ChosenType = kNoType;
  if (const BBS_BBS_DEVICE_PATH* const Node = LegacyNode(Record.FilePath)) {
    const std::optional<UINT16> Index = StoredIndex(Record);
    if (!Index) return EFI_NOT_FOUND;
    ChosenType = Node->DeviceType;
    RETURN_IF_ERROR(AssignTypePriorities(ChosenType, *Index, Table, Next));
  }
  PoolVector<UINT16> Handled;
  ASSERT_SUCCEEDS(Handled.Append(ChosenType));
  EFI_STATUS Status = EFI_SUCCESS;
  const OwnedOptions Options = OwnedOptions::BootOptions();
  for (const LOAD_OPTION_RECORD& Option : Options.View()) {
    const BBS_BBS_DEVICE_PATH* const Node = LegacyNode(Option.FilePath);
    if (Node == nullptr || std::ranges::find(Handled, Node->DeviceType) != Handled.end()) continue;
    ASSERT_SUCCEEDS(Handled.Append(Node->DeviceType));
    Status = AssignTypePriorities(Node->DeviceType, kAnyIndex, Table, Next);
    // A type without a group (USB, PCMCIA) has no priorities to give; it stops no boot.
    if (Status == EFI_NOT_FOUND) Status = EFI_SUCCESS;
  }
  return Status;
}

}  // namespace

bool IsUsableBbsEntry(const BBS_TABLE& Entry) {
  return Entry.BootPriority < BBS_DO_NOT_BOOT_FROM || Entry.BootPriority == BBS_UNPRIORITIZED_ENTRY;
}

UINT16 GetBbsDeviceType(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const BBS_BBS_DEVICE_PATH* const Node = LegacyNode(Path);
  ASSERT_NOT_NULL(Node);
  return Node->DeviceType;
}

PoolString BuildLegacyOptionName(const BBS_TABLE& Entry, UINTN Index) {
  PoolString Text = EntryDescription(Entry);
  const CHAR16* Format = Index < std::size(kIdeFormats) ? kIdeFormats[Index] : u"%s";
  if (Text) {
    Format = u"%s";
  } else {
    Text = PoolString::CopyOf(TypeText(Entry.DeviceType));
    if (!Text) return {};
  }
  const bool Numbered =
      Index >= kFirstNumberedIndex && Index <= kLastNumberedIndex &&
      (Entry.DeviceType == BBS_TYPE_HARDDRIVE || Entry.DeviceType == BBS_TYPE_CDROM);
  PoolString Name = Numbered ? Formatted(u"%s %d", Text.CStr(), Index - kFirstNumberedIndex)
                             : Formatted(Format, Text.CStr());
  if (Name && Name.View().size() >= kNameCharacters) {
    Name = PoolString::CopyOf(Name.View().substr(0, kNameCharacters - 1));
  }
  return Name;
}

void FillDevOrderData(std::span<const BBS_TABLE> Table, UINT8 Type, PoolVector<UINT16>& Out) {
  for (UINTN Index = 0; Index < Table.size(); ++Index) {
    if (IsUsableBbsEntry(Table[Index]) && Table[Index].DeviceType == Type) {
      ASSERT_SUCCEEDS(Out.Append(static_cast<UINT16>(Index & 0xFF)));
    }
  }
}

void ReplaceBbsIndexInDevOrder(LegacyDevOrder& Order, UINT16 Type, UINT16 OldIndex,
                               UINT16 NewIndex) {
  LegacyOrderGroup* const Group = FindOrderGroup(Order, Type);
  if (Group == nullptr) return;
  for (UINTN At = 0; At < Group->Entries.size(); ++At) {
    if ((Group->Entries[At] & 0xFF) != OldIndex) continue;
    if (NewIndex == kRemoveOrderEntry) {
      Group->Entries.Erase(At);
    } else {
      Group->Entries[At] =
          static_cast<UINT16>((Group->Entries[At] & kDisabledOrderEntry) | (NewIndex & 0xFF));
    }
    return;
  }
}

EFI_STATUS AssignTypePriorities(UINT16 Type, UINT16 Index, std::span<BBS_TABLE> Table,
                                UINT16& NextPriority) {
  LegacyDevOrder Order;
  if (EFI_ERROR(ReadLegacyDevOrder(Order))) return EFI_OUT_OF_RESOURCES;
  const LegacyOrderGroup* const Group = FindOrderGroup(Order, Type);
  if (Group == nullptr) return EFI_NOT_FOUND;
  if (Index != kAnyIndex) {
    if (Index >= Table.size() || !IsUsableBbsEntry(Table[Index]) ||
        Table[Index].DeviceType != Type) {
      return EFI_NOT_FOUND;
    }
    Table[Index].BootPriority = NextPriority++;
  }
  for (const UINT16 Entry : Group->Entries) {
    const UINT16 Device = Entry & 0xFF;
    // An index of an older table has no entry to give a priority to.
    if ((Entry & kDisabledOrderEntry) == kDisabledOrderEntry || Device == Index ||
        Device >= Table.size()) {
      continue;
    }
    Table[Device].BootPriority = NextPriority++;
  }
  return EFI_SUCCESS;
}

void RefreshLegacyBootOptions() {
  EFI_LEGACY_BIOS_PROTOCOL* const Bios = LegacyBios();
  if (Bios == nullptr) {
    DeleteLegacyOptions();
    return;
  }
  DispatchLegacyRoms(*Bios);
  std::span<BBS_TABLE> Table;
  if (!EFI_ERROR(GetBbsTable(*Bios, Table))) RemoveOrRepairStaleOptions(Table);
  if (!EFI_ERROR(GetBbsTable(*Bios, Table))) AddNewOptions(Table);
  if (!EFI_ERROR(GetBbsTable(*Bios, Table))) RebuildLegacyDevOrder(Table);
}

void BootLegacyOption(LOAD_OPTION_RECORD* Record) {
  EFI_LEGACY_BIOS_PROTOCOL* const Bios = LegacyBios();
  if (Bios == nullptr) {
    Record->Status = EFI_UNSUPPORTED;
    return;
  }
  std::span<BBS_TABLE> Table;
  Record->Status = GetBbsTable(*Bios, Table);
  if (EFI_ERROR(Record->Status)) return;
  Record->Status = SetBootPriorities(*Record, Table);
  PrintBbsTable(Table);
  if (EFI_ERROR(Record->Status)) return;
  auto* const Node = reinterpret_cast<BBS_BBS_DEVICE_PATH*>(Record->FilePath);
  Record->Status = Bios->LegacyBoot(Bios, Node, Record->OptionalDataSize, Record->OptionalData);
}

}  // namespace FrontDesk
