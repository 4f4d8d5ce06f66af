// The checks and repairs of the variable volume's header and of the store header behind it.
#include "VolumeRepair.h"

#include <algorithm>

#include <Guid/FtwJournal.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryLib.h>
#include <Library/VariableStoreView.h>
#include <Pi/Hob.h>
#include <Platform/MemoryMap.h>
#include <Support/ByteReader.h>
#include <Support/PoolPtr.h>

#include "QemuFlash.h"
#include "VolumeHeader.h"

namespace {

constexpr UINTN kStoreRangeBlocks = kFlashVariableStore.Size / kQemuFlashBlockSize;
constexpr UINTN kChecksumOffset = offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum);

const UINT8* FlashBytes(UINTN Offset) { return AtPhysical<const UINT8>(kQemuFlashBase + Offset); }

// The write that PEI found interrupted, when it targets the variable range.
const FTW_LAST_WRITE_DATA* LastWriteToStore() {
  EFI_HOB_GUID_TYPE* const Hob = FindFirstGuidHob(FTW_LAST_WRITE_DATA::kGuid);
  if (Hob == nullptr || GuidHobDataSize(Hob) < sizeof(FTW_LAST_WRITE_DATA)) return nullptr;
  const auto* const LastWrite = GuidHobData<FTW_LAST_WRITE_DATA>(Hob);
  const bool InStore =
      LastWrite->TargetAddress >= kFlashVariableStore.Base &&
      LastWrite->TargetAddress < kFlashVariableStore.Base + kFlashVariableStore.Size;
  return InStore ? LastWrite : nullptr;
}

// The copy in the spare area of the volume header that the last write was rewriting, if PEI found
// such a write. The journal finishes the write once it starts.
const EFI_FIRMWARE_VOLUME_HEADER* FindStagedVolumeHeader() {
  const FTW_LAST_WRITE_DATA* const LastWrite = LastWriteToStore();
  if (LastWrite == nullptr || LastWrite->TargetAddress != kQemuFlashBase) return nullptr;
  const auto* Staged = AtPhysical<const EFI_FIRMWARE_VOLUME_HEADER>(kFlashSpareArea.Base);
  return EFI_ERROR(CheckVariableVolumeHeader(Staged)) ? nullptr : Staged;
}

const EFI_FIRMWARE_VOLUME_HEADER& Template() {
  const EFI_FIRMWARE_VOLUME_HEADER* Good = nullptr;
  ASSERT_SUCCEEDS(GetFvbInfo(kVariableVolumeLength, &Good));
  ASSERT(Good->HeaderLength <= kQemuFlashBlockSize);
  return *Good;
}

// Whether a store header with the length that the volume header leaves it lies behind it.
bool IsStoreSound(UINTN HeaderLength) {
  const auto Store =
      ByteReader{FlashBytes(0), kFlashVariableStore.Size}.ReadAt<VARIABLE_STORE_HEADER>(
          HeaderLength);
  return HeaderLength >= sizeof(EFI_FIRMWARE_VOLUME_HEADER) && Store &&
         GetStoreStatus(*Store) == VARIABLE_STORE_STATUS::Valid &&
         Store->Size == kFlashVariableStore.Size - HeaderLength;
}

bool DiffersOnlyInChecksum(const EFI_FIRMWARE_VOLUME_HEADER& Good) {
  const UINT8* const Flash = FlashBytes(0);
  const auto* const Expected = reinterpret_cast<const UINT8*>(&Good);
  const UINTN After = kChecksumOffset + sizeof Good.Checksum;
  return std::equal(Flash, Flash + kChecksumOffset, Expected) &&
         std::equal(Flash + After, Flash + Good.HeaderLength, Expected + After);
}

UINTN CountWrittenBytes(UINTN Offset, UINTN Size) {
  const UINT8* const Start = FlashBytes(Offset);
  return std::count_if(Start, Start + Size, [](UINT8 Byte) { return Byte != UINT8_MAX; });
}

// The records that the variable walk still reads in a store whose header is gone, packed as a
// reclaim packs them: the live ones with sound names, in their order. Past the damage the walk
// finds them only where sound records run up to the last written byte.
struct KeptRecords {
  PoolPtr<UINT8> Bytes;
  UINTN Length = 0;
  UINTN Count = 0;
  UINTN WrittenBytes = 0;  // Of Bytes, those that are not erased.
};

KeptRecords FindRecordsToKeep(UINTN HeaderLength) {
  KeptRecords Kept;
  const UINTN StoreLength = kFlashVariableStore.Size - HeaderLength;
  PoolPtr<UINT8> Old = PoolPtr<UINT8>::CopyOf(FlashBytes(HeaderLength), StoreLength);
  Kept.Bytes = PoolPtr<UINT8>::Zeroed(StoreLength);
  if (!Old || !Kept.Bytes) return {};
  // The empty store has the authenticated layout: records of the other one cannot go into it.
  const auto* const OldHeader = reinterpret_cast<const VARIABLE_STORE_HEADER*>(Old.Get());
  if (GetStoreStatus(*OldHeader) == VARIABLE_STORE_STATUS::Valid &&
      OldHeader->Signature == kPlainVariableStoreGuid) {
    return {};
  }
  // The layout that this firmware formats stands in for the lost header.
  const VARIABLE_STORE_HEADER Header{.Signature = kAuthVariableStoreGuid,
                                     .Size = static_cast<UINT32>(StoreLength)};
  CopyMem(Old.Get(), &Header, sizeof Header);
  SetMem(Kept.Bytes.Get(), StoreLength, UINT8_MAX);
  for (const VariableRecord Record :
       VariableStore{reinterpret_cast<const VARIABLE_STORE_HEADER*>(Old.Get()), StoreLength}) {
    if (!Record.IsLive() || Record.IsDamaged()) continue;
    CopyMem(Kept.Bytes.Get() + Kept.Length, Record.Bytes().data(), Record.Bytes().size());
    Kept.Length += Record.AlignedSize();
    ++Kept.Count;
  }
  const UINT8* const Start = Kept.Bytes.Get();
  Kept.WrittenBytes =
      std::count_if(Start, Start + Kept.Length, [](UINT8 Byte) { return Byte != UINT8_MAX; });
  return Kept;
}

// Programs the template's header and an empty store in the authenticated layout behind it, as the
// build formats the flash; the blocks under them are erased.
EFI_STATUS WriteEmptyVolume(const EFI_FIRMWARE_VOLUME_HEADER& Good) {
  const VARIABLE_STORE_HEADER Store{
      .Signature = kAuthVariableStoreGuid,
      .Size = static_cast<UINT32>(kFlashVariableStore.Size - Good.HeaderLength)};
  UINTN WriteLength = Good.HeaderLength;
  EFI_STATUS Status = QemuFlashWrite(0, 0, WriteLength, reinterpret_cast<const UINT8*>(&Good));
  ASSERT_EFI_ERROR(Status);
  ASSERT(WriteLength == Good.HeaderLength);
  if (!EFI_ERROR(Status)) {
    Status =
        QemuFlashWrite(0, Good.HeaderLength, sizeof Store, reinterpret_cast<const UINT8*>(&Store));
  }
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "QEMU Flash: Unable to initialize variable FV header\n");
    return EFI_WRITE_PROTECTED;
  }
  return EFI_SUCCESS;
}

// The records found behind the damage go into the empty store. A power cut before they are
// programmed loses them with the rest.
EFI_STATUS WriteKeptRecords(const EFI_FIRMWARE_VOLUME_HEADER& Good, const KeptRecords& Kept) {
  if (Kept.Length == 0) return EFI_SUCCESS;
  return QemuFlashWrite(0, Good.HeaderLength + sizeof(VARIABLE_STORE_HEADER), Kept.Length,
                        Kept.Bytes.Get());
}

void LogReinitialized(const CHAR8* Erased, UINTN Written, const KeptRecords& Kept) {
  const UINTN Lost = Written - std::min(Written, Kept.WrittenBytes);
  if (Kept.Count == 0) {
    WriteDebugMessage(DEBUG_ERROR,
                      "Variable flash reinitialized: %a erased; %u bytes that were written there "
                      "are lost.\n",
                      Erased, Lost);
    return;
  }
  WriteDebugMessage(DEBUG_ERROR,
                    "Variable flash reinitialized: %a erased, and the %u variable records that "
                    "could still be read are written back; %u bytes that were written there are "
                    "lost.\n",
                    Erased, Kept.Count, Lost);
}

// The store, the journal and the spare area go: nothing in them can be trusted under a bad header,
// but the records that read as sound.
EFI_STATUS ReinitializeVolume() {
  WriteDebugMessage(DEBUG_INFO, "Variable FV header is not valid. It will be reinitialized.\n");
  const EFI_FIRMWARE_VOLUME_HEADER& Good = Template();
  const UINTN Written =
      CountWrittenBytes(Good.HeaderLength, kVariableVolumeLength - Good.HeaderLength);
  const KeptRecords Kept = FindRecordsToKeep(Good.HeaderLength);
  for (EFI_LBA Lba = 0; Lba < kVariableVolumeBlocks; ++Lba) QemuFlashEraseBlock(Lba);
  RETURN_IF_ERROR(WriteEmptyVolume(Good));
  RETURN_IF_ERROR(WriteKeptRecords(Good, Kept));
  LogReinitialized("the store, the write journal and the spare area are", Written, Kept);
  return EFI_SUCCESS;
}

// The journal and the spare area stay: they are sound or not on their own.
EFI_STATUS ReinitializeStore(UINTN HeaderLength) {
  WriteDebugMessage(DEBUG_INFO, "Variable Store header is not valid. It will be reinitialized.\n");
  const EFI_FIRMWARE_VOLUME_HEADER& Good = Template();
  const UINTN Written = CountWrittenBytes(HeaderLength, kFlashVariableStore.Size - HeaderLength);
  const KeptRecords Kept = FindRecordsToKeep(HeaderLength);
  for (EFI_LBA Lba = 0; Lba < kStoreRangeBlocks; ++Lba) QemuFlashEraseBlock(Lba);
  RETURN_IF_ERROR(WriteEmptyVolume(Good));
  RETURN_IF_ERROR(WriteKeptRecords(Good, Kept));
  LogReinitialized("the store is", Written, Kept);
  return EFI_SUCCESS;
}

// Only the checksum changes, so the rest of the block is programmed back as it was. Where the right
// checksum only clears bits, nothing is erased.
EFI_STATUS RewriteChecksum(const EFI_FIRMWARE_VOLUME_HEADER& Good) {
  WriteDebugMessage(
      DEBUG_INFO,
      "Variable FV header has a wrong checksum. It is rewritten, and the store kept.\n");
  const auto* const Checksum = reinterpret_cast<const UINT8*>(&Good.Checksum);
  const UINT8* const Stored = FlashBytes(kChecksumOffset);
  if ((Stored[0] & Checksum[0]) == Checksum[0] && (Stored[1] & Checksum[1]) == Checksum[1]) {
    return QemuFlashWrite(0, kChecksumOffset, sizeof Good.Checksum, Checksum);
  }
  PoolPtr<UINT8> Block = PoolPtr<UINT8>::CopyOf(FlashBytes(0), kQemuFlashBlockSize);
  if (!Block) return EFI_OUT_OF_RESOURCES;
  CopyMem(Block.Get(), &Good, Good.HeaderLength);
  // A power cut between the erase and the end of the program loses the store: the next start finds
  // no valid header and formats the volume.
  QemuFlashEraseBlock(0);
  return QemuFlashWrite(0, 0, kQemuFlashBlockSize, Block.Get());
}

EFI_STATUS RepairVolumeHeader() {
  const EFI_FIRMWARE_VOLUME_HEADER& Good = Template();
  if (DiffersOnlyInChecksum(Good) && IsStoreSound(Good.HeaderLength) &&
      !EFI_ERROR(RewriteChecksum(Good))) {
    return EFI_SUCCESS;
  }
  return ReinitializeVolume();
}

}  // namespace

EFI_STATUS SelectVolumeHeader(const EFI_FIRMWARE_VOLUME_HEADER*& Header) {
  Header = AtPhysical<const EFI_FIRMWARE_VOLUME_HEADER>(kQemuFlashBase);
  if (EFI_ERROR(CheckVariableVolumeHeader(Header))) {
    if (const auto* Staged = FindStagedVolumeHeader()) {
      WriteDebugMessage(DEBUG_INFO,
                        "Variable FV header is being rewritten; its staged copy stands for it.\n");
      Header = Staged;
    } else {
      RETURN_IF_ERROR(RepairVolumeHeader());
    }
  } else if (LastWriteToStore() == nullptr && !IsStoreSound(Header->HeaderLength)) {
    RETURN_IF_ERROR(ReinitializeStore(Header->HeaderLength));
  }
  if (EFI_ERROR(CheckFvHeader(Header))) {
    const EFI_FIRMWARE_VOLUME_HEADER* Unused = nullptr;
    if (EFI_ERROR(GetFvbInfo(kFlash.Size, &Unused))) {
      WriteDebugMessage(DEBUG_ERROR, "EFI_ERROR (GetFvbInfo (Length, &FwVolHeader))\n");
      return EFI_WRITE_PROTECTED;
    }
  }
  return EFI_SUCCESS;
}
