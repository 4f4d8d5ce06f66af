// Where the two stores lie.
#include <tuple>

#include <Guid/VariableStore.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryLib.h>
#include <Library/PlatformLayoutLib.h>
#include <Pi/FirmwareVolume.h>

#include "NvReadPei.h"

namespace {

EFI_HOB_GUID_TYPE* FindSecond(const EFI_GUID& Name, EFI_HOB_GUID_TYPE* First) {
  return First == nullptr ? nullptr : FindNextGuidHob(Name, GetHobAfter(First));
}

VariableStore StoreInHob(EFI_HOB_GUID_TYPE* Hob) {
  return VariableStore{GuidHobData<VARIABLE_STORE_HEADER>(Hob), GuidHobDataSize(Hob)};
}

// At most one store may come in a HOB, of either format.
VARIABLE_STORE_INFO LocateHobStore() {
  EFI_HOB_GUID_TYPE* const Auth = FindFirstGuidHob(kAuthVariableStoreGuid);
  EFI_HOB_GUID_TYPE* const Plain = FindFirstGuidHob(kPlainVariableStoreGuid);
  if (Auth != nullptr) {
    if (FindSecond(kAuthVariableStoreGuid, Auth) != nullptr) {
      WriteDebugMessage(DEBUG_ERROR, "ERROR: Found two Auth Variable HOBs\n");
      ASSERT_UNREACHABLE();
    }
    if (Plain != nullptr) {
      WriteDebugMessage(DEBUG_ERROR, "ERROR: Found one Auth + one Normal Variable HOBs\n");
      ASSERT_UNREACHABLE();
    }
    return {.Type = VariableStoreTypeHob, .Store = StoreInHob(Auth)};
  }
  if (FindSecond(kPlainVariableStoreGuid, Plain) != nullptr) {
    WriteDebugMessage(DEBUG_ERROR, "ERROR: Found two Normal Variable HOBs\n");
    ASSERT_UNREACHABLE();
  }
  return {.Type = VariableStoreTypeHob,
          .Store = Plain != nullptr ? StoreInHob(Plain) : VariableStore{}};
}

bool LiesInStore(EFI_PHYSICAL_ADDRESS Address) {
  return Address > PlatformLayout().VariableStore.Base &&
         Address < PlatformLayout().VariableStore.End();
}

// The volume's address, and the last write when the spare area holds a part of the store only.
EFI_PHYSICAL_ADDRESS FlashVolumeAddress(const FTW_LAST_WRITE_DATA*& PartInSpare) {
  PartInSpare = nullptr;
  const auto* const LastWrite =
      GuidHobData<FTW_LAST_WRITE_DATA>(FindFirstGuidHob(FTW_LAST_WRITE_DATA::kGuid));
  if (LastWrite == nullptr) return PlatformLayout().VariableStore.Base;
  if (LastWrite->TargetAddress == PlatformLayout().VariableStore.Base) {
    WriteDebugMessage(DEBUG_INFO, "NvReadPei: NV storage is backed up in spare block: 0x%x\n",
                      LastWrite->SpareAddress);
    return LastWrite->SpareAddress;
  }
  if (LiesInStore(LastWrite->TargetAddress)) {
    WriteDebugMessage(
        DEBUG_INFO,
        "NvReadPei: High partial NV storage from offset: %x is backed up in spare "
        "block: 0x%x\n",
        static_cast<UINT32>(LastWrite->TargetAddress - PlatformLayout().VariableStore.Base),
        LastWrite->SpareAddress);
    PartInSpare = LastWrite;
  }
  return PlatformLayout().VariableStore.Base;
}

// Volume headers are a multiple of 8 bytes long, which keeps the store header behind aligned.
constexpr UINT16 kVolumeHeaderAlignment = 8;

// The store header behind a volume header that names the variable file system, or nullptr.
// Address is the header's physical address.
const VARIABLE_STORE_HEADER* StoreInVolume(EFI_PHYSICAL_ADDRESS Volume, UINTN& Capacity,
                                           EFI_PHYSICAL_ADDRESS& Address) {
  const ByteSpan Region = AsBytes(AtPhysical(Volume), PlatformLayout().VariableStore.Size);
  const auto Header = ByteReader{Region}.ReadAt<EFI_FIRMWARE_VOLUME_HEADER>(0);
  const bool IsVariableVolume =
      Header && Header->Signature == EFI_FVH_SIGNATURE &&
      Header->FileSystemGuid == kSystemNvDataVolumeGuid &&
      Header->HeaderLength % kVolumeHeaderAlignment == 0 &&
      FitsWithin(Header->HeaderLength, sizeof(VARIABLE_STORE_HEADER), Region.size());
  if (!IsVariableVolume) {
    WriteDebugMessage(DEBUG_ERROR, "Firmware Volume for Variable Store is corrupted\n");
    return nullptr;
  }
  Capacity = Region.size() - Header->HeaderLength;
  Address = Volume + Header->HeaderLength;
  return AtOffset<VARIABLE_STORE_HEADER>(Region.data(), Header->HeaderLength);
}

// The copy of the one record that begins in flash and ends in the spare area, with its offset,
// made on the first look that needs it. None when no record crosses.
std::pair<UINTN, ByteSpan> SplitRecord(const VariableStore& Store) {
  EFI_HOB_GUID_TYPE* Hob = FindFirstGuidHob(kVariableSplitRecordGuid);
  if (Hob == nullptr) {
    const auto Across = Store.RecordAcrossTail();
    if (!Across) return {};
    auto* const Data =
        static_cast<UINT8*>(CreateGuidHob(kVariableSplitRecordGuid, sizeof(UINT64) + Across->Size));
    if (Data == nullptr) return {};
    const UINT64 Offset = Across->Offset;
    CopyMem(Data, &Offset, sizeof Offset);
    Store.CopyOut(Across->Offset, {Data + sizeof Offset, Across->Size});
    Hob = FindFirstGuidHob(kVariableSplitRecordGuid);
  }
  const auto* const Data = GuidHobData<const UINT8>(Hob);
  UINT64 Offset = 0;
  CopyMem(&Offset, Data, sizeof Offset);
  return {Offset, AsBytes(Data + sizeof Offset, GuidHobDataSize(Hob) - sizeof Offset)};
}

VARIABLE_INDEX_TABLE* IndexTableFor(EFI_PHYSICAL_ADDRESS Header, VariableStore Store) {
  if (auto* const Table =
          GuidHobData<VARIABLE_INDEX_TABLE>(FindFirstGuidHob(VARIABLE_INDEX_TABLE::kGuid))) {
    return Table;
  }
  auto* const Table = static_cast<VARIABLE_INDEX_TABLE*>(
      CreateGuidHob(VARIABLE_INDEX_TABLE::kGuid, sizeof(VARIABLE_INDEX_TABLE)));
  if (Table == nullptr) return nullptr;
  ZeroMem(Table, sizeof *Table);
  Table->FirstRecord = Header + sizeof(VARIABLE_STORE_HEADER);
  Table->StoreEnd = Header + AlignUp(Store.Size(), kVariableRecordAlignment);
  return Table;
}

VARIABLE_STORE_INFO LocateFlashStore() {
  VARIABLE_STORE_INFO Info{.Type = VariableStoreTypeNv};
  UINTN Capacity = 0;
  EFI_PHYSICAL_ADDRESS Address = 0;
  const VARIABLE_STORE_HEADER* const Header =
      StoreInVolume(FlashVolumeAddress(Info.LastWrite), Capacity, Address);
  if (Header == nullptr) return {.Type = VariableStoreTypeNv};
  Info.Store = VariableStore{Header, Capacity};
  if (Info.LastWrite != nullptr) {
    // Every byte of the store at or above the target lies in the spare area.
    VariableStoreTail Tail{.From = static_cast<UINTN>(Info.LastWrite->TargetAddress - Address),
                           .Bytes = AtPhysical<const UINT8>(Info.LastWrite->SpareAddress)};
    std::tie(Tail.JoinedAt, Tail.Joined) = SplitRecord(VariableStore{Header, Capacity, Tail});
    Info.Store = VariableStore{Header, Capacity, Tail};
  }
  Info.IndexTable = IndexTableFor(Address, Info.Store);
  return Info;
}

}  // namespace

VARIABLE_STORE_INFO NvReadLocateStore(VARIABLE_STORE_TYPE Type) {
  switch (Type) {
    case VariableStoreTypeHob:
      return LocateHobStore();
    case VariableStoreTypeNv:
      return LocateFlashStore();
    default:
      ASSERT_UNREACHABLE();
      return {};
  }
}
