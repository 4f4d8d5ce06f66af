// The writer of the stores. A change on flash is a sequence of writes that each leave the store
// readable: the old record marked as being replaced, the new header, its state header-valid, its
// name and data, its state added, the old record deleted. A lookup finds exactly one current copy
// after a power cut at any point. A full store is compacted and written whole through the
// fault-tolerant write service, which finishes an interrupted rewrite at the next start.
#include <Guid/VariableErrorFlag.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/MemoryLib.h>
#include <Library/MmServicesTableLib.h>
#include <Library/StringLib.h>
#include <Pi/FirmwareVolume.h>
#include <Support/PoolPtr.h>

#include "Variable.h"

VARIABLE_MODULE_GLOBAL* mVariableModuleGlobal = nullptr;

VARIABLE_STORE_HEADER* StoreOf(VARIABLE_STORE_TYPE Type) {
  switch (Type) {
    case VariableStoreTypeVolatile:
      return Global().VolatileVariableBase.Get();
    case VariableStoreTypeHob:
      return Global().HobVariableBase.Get();
    default:
      return Global().NvVariableCache;
  }
}

VariableStoreSet StoreSet(bool IgnoreRuntimeCheck) {
  VariableStoreSet Set{.RuntimeOnly = Global().AtRuntime && !IgnoreRuntimeCheck};
  for (UINTN Type = 0; Type < VariableStoreTypeMax; ++Type) {
    if (const VARIABLE_STORE_HEADER* Store = StoreOf(static_cast<VARIABLE_STORE_TYPE>(Type)))
      Set.Stores[Type] = VariableStore{Store};
  }
  return Set;
}

namespace {

constexpr UINT8 kErased = 0xFF;

const EFI_FIRMWARE_VOLUME_HEADER& VolumeHeader() {
  return *reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(Global().NvFvHeaderCache.Get());
}

UINTN NvStoreSize() { return Global().NvVariableCache->Size; }

UINTN OffsetOf(VariableRecord Record, VARIABLE_STORE_TYPE Type) {
  return Record.Address() - reinterpret_cast<const UINT8*>(StoreOf(Type));
}

VariableRecord RecordAt(VARIABLE_STORE_TYPE Type, UINTN Offset) {
  return {reinterpret_cast<const UINT8*>(StoreOf(Type)) + Offset, Global().AuthFormat};
}

bool IsDeletion(UINT32 Attributes, UINTN DataSize) {
  return ((Attributes & EFI_VARIABLE_APPEND_WRITE) == 0 && DataSize == 0) ||
         (Attributes & kAccessBits) == 0;
}

// Flash through the volume's blocks: Operation runs once for each block that the range touches.
template <typename Operation>
EFI_STATUS ForEachBlock(EFI_PHYSICAL_ADDRESS Address, UINTN Size, Operation&& Run) {
  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* const Fvb = Global().FvbInstance;
  if (Fvb == nullptr) return EFI_UNSUPPORTED;
  EFI_PHYSICAL_ADDRESS FvBase = 0;
  ASSERT_SUCCEEDS(Fvb->GetPhysicalAddress(Fvb, &FvBase));
  const EFI_FIRMWARE_VOLUME_HEADER& Header = VolumeHeader();
  if (Address < FvBase) return EFI_INVALID_PARAMETER;
  if (!FitsWithin(Address - FvBase, Size, Header.FvLength)) return EFI_OUT_OF_RESOURCES;

  EFI_LBA Lba = 0;
  UINT64 BlockStart = FvBase;
  UINTN Done = 0;
  for (const EFI_FV_BLOCK_MAP_ENTRY Entry : BlockMapEntries(Header)) {
    if (Done >= Size) break;
    for (UINT32 Block = 0; Block < Entry.NumBlocks && Done < Size; ++Block, ++Lba) {
      const UINT64 BlockEnd = BlockStart + Entry.Length;
      const UINT64 At = Address + Done;
      if (At < BlockEnd) {
        const UINTN Piece = static_cast<UINTN>(std::min<UINT64>(Size - Done, BlockEnd - At));
        RETURN_IF_ERROR(Run(Fvb, Lba, static_cast<UINTN>(At - BlockStart), Done, Piece));
        Done += Piece;
      }
      BlockStart = BlockEnd;
    }
  }
  return EFI_SUCCESS;
}

// Reads the store on flash back into the cache.
EFI_STATUS ReadNvStoreFromFlash() {
  auto* const Cache = reinterpret_cast<UINT8*>(Global().NvVariableCache);
  return ForEachBlock(Global().NonVolatileVariableBase, NvStoreSize(),
                      [&](MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb, EFI_LBA Lba, UINTN Offset,
                          UINTN Done, UINTN Piece) {
                        UINTN Length = Piece;
                        return Fvb->Read(Fvb, Lba, Offset, &Length, Cache + Done);
                      });
}

EFI_STATUS WriteState(VARIABLE_STORE_TYPE Type, VariableRecord Record, UINT8 Mask) {
  const UINT8 State = Record.State() & Mask;
  return WriteStoreBytes(Type == VariableStoreTypeVolatile,
                         OffsetOf(Record, Type) + kVariableStateOffset, AsBytes(&State, 1));
}

// Retires both copies that a track names.
EFI_STATUS DeleteRecords(const VARIABLE_TRACK& Track) {
  if (Track.InDeletedTransition) {
    RETURN_IF_ERROR(WriteState(Track.Store, Track.InDeletedTransition, VARIABLE_STATE_DELETED));
  }
  return WriteState(Track.Store, Track.Current, VARIABLE_STATE_DELETED);
}

void MarkCaches(bool NonVolatile) {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  const EFI_STATUS Status =
      NonVolatile
          ? MarkRuntimeCache(Module.NvCache, AlignUp(NvStoreSize(), kVariableRecordAlignment))
          : MarkRuntimeCache(Module.VolatileCache, Module.VolatileVariableBase->Size);
  ASSERT_EFI_ERROR(Status);
}

// TRUE when First is not later than Second, to the second.
bool CompareTimeStamp(const EFI_TIME& First, const EFI_TIME& Second) {
  const UINT32 Left[] = {First.Year, First.Month, First.Day, First.Hour, First.Minute};
  const UINT32 Right[] = {Second.Year, Second.Month, Second.Day, Second.Hour, Second.Minute};
  for (UINTN Index = 0; Index < std::size(Left); ++Index) {
    if (Left[Index] != Right[Index]) return Left[Index] < Right[Index];
  }
  return First.Second <= Second.Second;
}

UINT8* ScratchArea() {
  return reinterpret_cast<UINT8*>(Global().VolatileVariableBase.Get()) + kVolatileStoreSize;
}

// The header of the new record in the scratch area, State still blank.
void BuildHeader(UINT8* Scratch, const EFI_GUID& Guid, UINT32 Attributes, UINTN NameSize,
                 UINTN DataSize, UINT32 KeyIndex, UINT64 MonotonicCount, const EFI_TIME& Stamp) {
  if (Global().AuthFormat) {
    AUTH_VARIABLE_RECORD_HEADER Header{};
    Header.StartId = kVariableStartId;
    Header.State = VARIABLE_STATE_BLANK;
    Header.Attributes = Attributes;
    Header.MonotonicCount = MonotonicCount;
    Header.TimeStamp = Stamp;
    Header.PubKeyIndex = KeyIndex;
    Header.NameSize = static_cast<UINT32>(NameSize);
    Header.DataSize = static_cast<UINT32>(DataSize);
    Header.VendorGuid = Guid;
    CopyMem(Scratch, &Header, sizeof Header);
  } else {
    VARIABLE_RECORD_HEADER Header{};
    Header.StartId = kVariableStartId;
    Header.State = VARIABLE_STATE_BLANK;
    Header.Attributes = Attributes;
    Header.NameSize = static_cast<UINT32>(NameSize);
    Header.DataSize = static_cast<UINT32>(DataSize);
    Header.VendorGuid = Guid;
    CopyMem(Scratch, &Header, sizeof Header);
  }
}

bool ExceedsUserSpace(bool IsUser, UINTN VarSize) {
  const VARIABLE_MODULE_GLOBAL& Module = Global();
  return IsUser && Module.CommonUserVariableTotalSize + VarSize > Module.CommonMaxUserVariableSpace;
}

// Whether a record of VarSize bytes may be appended to the non-volatile store.
bool NvRecordFits(UINT32 Attributes, bool IsUser, UINTN VarSize) {
  const VARIABLE_MODULE_GLOBAL& Module = Global();
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) return false;  // No space is kept.
  const UINTN Total = Module.CommonVariableTotalSize + VarSize;
  if (Total > Module.CommonVariableSpace) return false;
  if (Module.AtRuntime && Total > Module.CommonRuntimeVariableSpace) return false;
  if (ExceedsUserSpace(IsUser, VarSize)) return false;
  // The totals count what lies in the store, but a torn header is stepped over in smaller pieces
  // than it was counted in: the store's end is the last word.
  return FitsWithin(Module.NonVolatileLastVariableOffset, VarSize, NvStoreSize());
}

void RecordSpaceFailure(const CHAR16* Name, const EFI_GUID& Guid, UINT32 Attributes, bool IsUser,
                        UINTN VarSize) {
  const VARIABLE_MODULE_GLOBAL& Module = Global();
  if (ExceedsUserSpace(IsUser, VarSize))
    RecordVarErrorFlag(VAR_ERROR_FLAG_USER_SPACE, Name, Guid, Attributes, VarSize);
  const UINTN Limit =
      Module.AtRuntime ? Module.CommonRuntimeVariableSpace : Module.CommonVariableSpace;
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) == 0 &&
      Module.CommonVariableTotalSize + VarSize > Limit) {
    RecordVarErrorFlag(VAR_ERROR_FLAG_SYSTEM_SPACE, Name, Guid, Attributes, VarSize);
  }
}

// The four writes of a new record on flash. Each written piece is in the cache already, so after a
// failure a walk of the cache finds where the next record may go.
EFI_STATUS AppendNvRecord(std::span<UINT8> Record, bool IsUser) {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  const UINTN Offset = Module.NonVolatileLastVariableOffset;
  const UINTN Header = HeaderSize();
  const auto SetState = [&](UINT8 State) {
    Record[kVariableStateOffset] = State;
    return WriteStoreBytes(false, Offset + kVariableStateOffset,
                           Record.subspan(kVariableStateOffset, 1));
  };
  Record[kVariableStateOffset] = VARIABLE_STATE_BLANK;
  EFI_STATUS Status = WriteStoreBytes(false, Offset, Record.first(Header));
  if (!EFI_ERROR(Status)) Status = SetState(VARIABLE_STATE_HEADER_VALID);
  if (!EFI_ERROR(Status)) Status = WriteStoreBytes(false, Offset + Header, Record.subspan(Header));
  if (!EFI_ERROR(Status)) Status = SetState(VARIABLE_STATE_ADDED);
  if (EFI_ERROR(Status)) {
    RecountNvStore();
    return Status;
  }
  const UINTN Aligned = AlignUp(Record.size(), kVariableRecordAlignment);
  Module.NonVolatileLastVariableOffset += Aligned;
  Module.CommonVariableTotalSize += Aligned;
  if (IsUser) Module.CommonUserVariableTotalSize += Aligned;
  return EFI_SUCCESS;
}

// A full volatile store is compacted in SMRAM, which places the record too.
EFI_STATUS AppendVolatileRecord(std::span<UINT8> Record, VARIABLE_TRACK& Track, bool& Reclaimed) {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  Reclaimed = !FitsWithin(Module.VolatileLastVariableOffset, Record.size(),
                          Module.VolatileVariableBase->Size);
  if (Reclaimed) return ReclaimStore(true, &Track, Record);
  Record[kVariableStateOffset] = VARIABLE_STATE_ADDED;
  RETURN_IF_ERROR(WriteStoreBytes(true, Module.VolatileLastVariableOffset, Record));
  Module.VolatileLastVariableOffset += AlignUp(Record.size(), kVariableRecordAlignment);
  return EFI_SUCCESS;
}

// One request to UpdateVariableRecord, as its steps see it.
struct UpdateRequest {
  const CHAR16* Name;
  const EFI_GUID& Guid;
  const void* Data;
  UINTN DataSize;  // An append adds the stored data, which is then in the scratch area already.
  UINT32 Attributes;
  UINTN NameSize;
  bool Append;
  bool Exists;
  bool Volatile;
};

// Volatile variables can be written before the write service starts; the others cannot.
EFI_STATUS CheckWriteServiceStarted(UINT32 Attributes) {
  if (Global().FvbInstance != nullptr) return EFI_SUCCESS;
  if ((Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
    WriteDebugMessage(DEBUG_ERROR,
                      "Update NV variable before EFI_VARIABLE_WRITE_ARCH_PROTOCOL ready - %r\n",
                      EFI_NOT_AVAILABLE_YET);
    return EFI_NOT_AVAILABLE_YET;
  }
  if ((Attributes & kAuthBits) != 0) {
    WriteDebugMessage(DEBUG_ERROR,
                      "Update AUTH variable before EFI_VARIABLE_WRITE_ARCH_PROTOCOL ready - %r\n",
                      EFI_NOT_AVAILABLE_YET);
    return EFI_NOT_AVAILABLE_YET;
  }
  return EFI_SUCCESS;
}

// The HOB copy is never rewritten: the variable goes to flash, and the flush at the end retires
// the HOB copy. A deletion of what only the HOB holds retires it at once and ends the update.
std::optional<EFI_STATUS> MoveTrackOffHob(const CHAR16* Name, const EFI_GUID& Guid,
                                          UINT32 Attributes, UINTN DataSize,
                                          VARIABLE_TRACK& Track) {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  if (!Track || Track.Store != VariableStoreTypeHob || Module.HobVariableBase == nullptr)
    return std::nullopt;
  VARIABLE_TRACK NvTrack =
      FindVariableInStore(VariableStore{Module.NvVariableCache}, {Name, Guid}, false);
  const bool Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  if (!NvTrack && !Append && (Attributes == 0 || DataSize == 0)) {
    FlushHobVariables(Name, &Guid);
    return EFI_SUCCESS;
  }
  NvTrack.Store = VariableStoreTypeNv;
  Track = NvTrack;
  return std::nullopt;
}

// A change on flash retires the HOB copy; the runtime cache of the changed store follows.
EFI_STATUS FinishUpdate(const UpdateRequest& Request) {
  if (!Request.Volatile) FlushHobVariables(Request.Name, &Request.Guid);
  MarkCaches(!Request.Volatile);
  return EFI_SUCCESS;
}

// Places the stored data and the appended data behind the new record's name in the scratch area.
EFI_STATUS MergeAppend(UpdateRequest& Request, VariableRecord Current) {
  const VARIABLE_MODULE_GLOBAL& Module = Global();
  UINTN Limit = (Request.Attributes & kAuthBits) != 0 ? Module.MaxAuthVariableSize
                : !Request.Volatile                   ? Module.MaxVariableSize
                                                      : Module.MaxVolatileVariableSize;
  if ((Request.Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0)
    Limit = kMaxHardwareErrorVariableSize;
  // The merged record is built in the scratch area, whatever the limit.
  Limit = std::min(Limit, Module.ScratchBufferSize);
  const UINTN Used = HeaderSize() + Current.NameSize();
  const UINTN Stored = Current.DataSize();
  if (Used > Limit || Stored > Limit - Used || Request.DataSize > Limit - Used - Stored)
    return EFI_INVALID_PARAMETER;
  UINT8* const Data = ScratchArea() + HeaderSize() + Request.NameSize;
  CopyMem(Data, Current.Data().data(), Stored);
  CopyMem(Data + Stored, Request.Data, Request.DataSize);
  Request.DataSize += Stored;
  return EFI_SUCCESS;
}

// An existing variable: a deletion or an unchanged value ends the update here; otherwise the
// current record is marked as being replaced. nullopt: the new record is to be written.
std::optional<EFI_STATUS> PrepareReplacement(UpdateRequest& Request, const VARIABLE_TRACK& Track,
                                             const EFI_TIME* TimeStamp) {
  const VariableRecord Current = Track.Current;
  if (Global().AtRuntime) {
    if (Request.Volatile) return EFI_WRITE_PROTECTED;
    if ((Current.Attributes() & kNvRuntime) != kNvRuntime) return EFI_INVALID_PARAMETER;
  }
  if (IsDeletion(Request.Attributes, Request.DataSize)) {
    RETURN_IF_ERROR(DeleteRecords(Track));
    return FinishUpdate(Request);
  }
  if (Current.DataSize() == Request.DataSize && TimeStamp == nullptr && !Request.Append &&
      CompareMem(Current.Data().data(), Request.Data, Request.DataSize) == 0) {
    MarkCaches(!Request.Volatile);
    return EFI_SUCCESS;
  }
  if (Request.Append) RETURN_IF_ERROR(MergeAppend(Request, Current));
  RETURN_IF_ERROR(WriteState(Track.Store, Current, VARIABLE_STATE_IN_DELETED_TRANSITION));
  // The state is copied into the cache, so the record reads as being replaced from here on.
  return std::nullopt;
}

// A new variable needs data and an access bit; at runtime it must be non-volatile and runtime.
std::optional<EFI_STATUS> CheckNewVariable(const UpdateRequest& Request) {
  if (Request.DataSize == 0) return Request.Append ? EFI_SUCCESS : EFI_NOT_FOUND;
  if ((Request.Attributes & kAccessBits) == 0) return EFI_NOT_FOUND;
  if (Global().AtRuntime && (Request.Attributes & kNvRuntime) != kNvRuntime)
    return EFI_INVALID_PARAMETER;
  return std::nullopt;
}

// A time-based write stamps its record; an append keeps the later of the two stamps.
EFI_TIME StampOfRecord(const UpdateRequest& Request, const VARIABLE_TRACK& Track,
                       const EFI_TIME* TimeStamp) {
  EFI_TIME Stamp{};
  if ((Request.Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) == 0 ||
      TimeStamp == nullptr) {
    return Stamp;
  }
  if (!Request.Append) {
    Stamp = *TimeStamp;
  } else if (Request.Exists && Track.Current.AuthHeader() != nullptr) {
    const EFI_TIME Stored = Track.Current.AuthHeader()->TimeStamp;
    Stamp = CompareTimeStamp(Stored, *TimeStamp) ? *TimeStamp : Stored;
  }
  return Stamp;
}

// The new record in the scratch area: header, name, and the data unless a merge placed it.
std::span<UINT8> AssembleRecord(const UpdateRequest& Request, UINT32 KeyIndex,
                                UINT64 MonotonicCount, const EFI_TIME& Stamp, UINTN VarSize) {
  UINT8* const Scratch = ScratchArea();
  const UINTN Header = HeaderSize();
  BuildHeader(Scratch, Request.Guid, Request.Attributes & ~EFI_VARIABLE_APPEND_WRITE,
              Request.NameSize, Request.DataSize, KeyIndex, MonotonicCount, Stamp);
  CopyMem(Scratch + Header, Request.Name, Request.NameSize);
  if (!(Request.Exists && Request.Append))
    CopyMem(Scratch + Header + Request.NameSize, Request.Data, Request.DataSize);
  return {Scratch, VarSize};
}

// A record that does not fit is refused at runtime; before, a reclaim of the store places it.
EFI_STATUS WriteNvRecord(const UpdateRequest& Request, std::span<UINT8> Record,
                         VARIABLE_TRACK& Track, bool& Reclaimed) {
  const bool IsUser = IsUserVariable({Request.Name, Request.Guid});
  if (NvRecordFits(Request.Attributes, IsUser, Record.size()))
    return AppendNvRecord(Record, IsUser);
  if (Global().AtRuntime) {
    RecordSpaceFailure(Request.Name, Request.Guid, Request.Attributes, IsUser, Record.size());
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_STATUS Status = ReclaimStore(false, &Track, Record);
  if (EFI_ERROR(Status)) {
    RecordSpaceFailure(Request.Name, Request.Guid, Request.Attributes, IsUser, Record.size());
    return Status;
  }
  Reclaimed = true;
  return EFI_SUCCESS;
}

// The compacted image of a store, built in pool memory and counted as it grows.
struct CompactedStore {
  PoolPtr<UINT8> Buffer;
  UINTN Size = 0;
  UINTN Length = sizeof(VARIABLE_STORE_HEADER);
  UINTN HwErrTotal = 0;
  UINTN CommonTotal = 0;
  UINTN UserTotal = 0;

  // An erased buffer of the store's size that starts with the store's header.
  bool Start(const VARIABLE_STORE_HEADER& Base) {
    Size = Base.Size;
    Buffer.Reset(static_cast<UINT8*>(AllocPool(Size)));
    if (!Buffer) return false;
    SetMem(Buffer.Get(), Size, kErased);
    CopyMem(Buffer.Get(), &Base, sizeof(VARIABLE_STORE_HEADER));
    return true;
  }

  // Copies a record behind the others, as added, and counts it; returns where it went.
  UINTN Place(ByteSpan Bytes) {
    CopyMem(Buffer.Get() + Length, Bytes.data(), Bytes.size());
    Buffer[Length + kVariableStateOffset] = VARIABLE_STATE_ADDED;
    const UINTN Aligned = AlignUp(Bytes.size(), kVariableRecordAlignment);
    const VariableRecord Placed{Buffer.Get() + Length, Global().AuthFormat};
    if ((Placed.Attributes() & kHwErrNv) == kHwErrNv) {
      HwErrTotal += Aligned;
    } else {
      CommonTotal += Aligned;
      if (IsUserVariable(Placed)) UserTotal += Aligned;
    }
    const UINTN At = Length;
    Length += Aligned;
    return At;
  }

  VariableStore Copied() const {
    return VariableStore{reinterpret_cast<const VARIABLE_STORE_HEADER*>(Buffer.Get()), Length};
  }
};

// What a reclaim drops besides dead records: damaged ones, and bytes the walk cannot read.
void LogDroppedDamage(const VariableStore& Old) {
  for (const VariableRecord Record : Old) {
    if (!Record.IsDamaged()) continue;
    WriteDebugMessage(
        DEBUG_ERROR,
        "Variable store: the reclaim leaves out the record at offset 0x%x, whose name "
        "is damaged.\n",
        Old.OffsetOf(Record));
  }
  if (const auto Damage = Old.FindDamage()) {
    WriteDebugMessage(DEBUG_ERROR,
                      "Variable store: the reclaim leaves out the 0x%x bytes at offset 0x%x that "
                      "cannot be read.\n",
                      Damage->HiddenBytes, Damage->Offset);
  }
}

void CopyAddedRecords(CompactedStore& Image, const VariableStore& Old, VariableRecord Updating) {
  for (const VariableRecord Record : Old) {
    if (Record.IsAdded() && !Record.IsDamaged() && Record != Updating) Image.Place(Record.Bytes());
  }
}

// A copy being replaced whose successor never arrived is the variable's only copy.
void CopyUnreplacedRecords(CompactedStore& Image, const VariableStore& Old, VariableRecord Updating,
                           VariableRecord UpdatingInDeleted) {
  for (const VariableRecord Record : Old) {
    if (Record.State() != VARIABLE_STATE_BEING_REPLACED || Record.IsDamaged() ||
        Record == Updating || Record == UpdatingInDeleted) {
      continue;
    }
    if (!FindVariableInStore(Image.Copied(), Record.Key(), false)) Image.Place(Record.Bytes());
  }
}

// No space is kept for hardware-error records, so on flash one never fits. The totals are tested
// with the record placed, where it reads as added.
EFI_STATUS PlaceNewRecord(CompactedStore& Image, bool IsVolatile, ByteSpan NewRecord,
                          std::optional<UINTN>& NewOffset) {
  const VARIABLE_MODULE_GLOBAL& Module = Global();
  const bool IsHwErr =
      (VariableRecord{NewRecord.data(), Module.AuthFormat}.Attributes() & kHwErrNv) == kHwErrNv;
  if (Image.Length + NewRecord.size() <= Image.Size) NewOffset = Image.Place(NewRecord);
  const bool Fits =
      NewOffset && (IsVolatile || (!IsHwErr && Image.CommonTotal <= Module.CommonVariableSpace &&
                                   Image.UserTotal <= Module.CommonMaxUserVariableSpace));
  return Fits ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS CommitVolatileStore(const CompactedStore& Image) {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  auto* const Store = reinterpret_cast<UINT8*>(Module.VolatileVariableBase.Get());
  SetMem(Store, Image.Size, kErased);
  CopyMem(Store, Image.Buffer.Get(), Image.Length);
  Module.VolatileLastVariableOffset = Image.Length;
  return EFI_SUCCESS;
}

// The whole store in one fault-tolerant write, which the next start finishes if it is cut.
EFI_STATUS WriteStoreThroughFtw(const CompactedStore& Image) {
  const VARIABLE_MODULE_GLOBAL& Module = Global();
  MM_FAULT_TOLERANT_WRITE_PROTOCOL* Ftw = nullptr;
  if (EFI_ERROR(gMmst->MmLocateProtocol(&MM_FAULT_TOLERANT_WRITE_PROTOCOL::kGuid, nullptr,
                                        reinterpret_cast<void**>(&Ftw)))) {
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE Handle = nullptr;
  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb = nullptr;
  RETURN_IF_ERROR(GetFvbByAddress(Module.NonVolatileVariableBase, &Handle, &Fvb));
  EFI_PHYSICAL_ADDRESS FvBase = 0;
  if (EFI_ERROR(Fvb->GetPhysicalAddress(Fvb, &FvBase))) return EFI_ABORTED;
  const EFI_FIRMWARE_VOLUME_HEADER& Header = VolumeHeader();
  if (Header.FvLength <= Header.HeaderLength) return EFI_ABORTED;
  // The store lies in the volume's first run of blocks.
  const BlockMapEntries Map(Header);
  const auto First = Map.begin();
  if (First == Map.end()) return EFI_ABORTED;
  const EFI_FV_BLOCK_MAP_ENTRY Run = *First;
  const UINT64 Relative = Module.NonVolatileVariableBase - FvBase;
  if (Run.Length == 0 || Relative / Run.Length >= Run.NumBlocks) return EFI_ABORTED;
  return Ftw->Write(Ftw, Relative / Run.Length, Relative % Run.Length, Image.Size, nullptr, Handle,
                    Image.Buffer.Get());
}

// Flash holds the old store or the new; the cache and the totals follow what it holds.
EFI_STATUS CommitNvStore(const CompactedStore& Image) {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  const EFI_STATUS Status = WriteStoreThroughFtw(Image);
  const EFI_STATUS ReadStatus = ReadNvStoreFromFlash();
  ASSERT_EFI_ERROR(ReadStatus);
  if (EFI_ERROR(Status)) {
    RecountNvStore();
    return Status;
  }
  Module.HwErrVariableTotalSize = Image.HwErrTotal;
  Module.CommonVariableTotalSize = Image.CommonTotal;
  Module.CommonUserVariableTotalSize = Image.UserTotal;
  Module.NonVolatileLastVariableOffset = Image.Length;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS WriteStoreBytes(bool Volatile, UINTN Offset, ByteSpan Bytes) {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  if (Volatile) {
    if (!FitsWithin(Offset, Bytes.size(), Module.VolatileVariableBase->Size))
      return EFI_OUT_OF_RESOURCES;
    CopyMem(reinterpret_cast<UINT8*>(Module.VolatileVariableBase.Get()) + Offset, Bytes.data(),
            Bytes.size());
    return EFI_SUCCESS;
  }
  auto* const Cache = reinterpret_cast<UINT8*>(Module.NvVariableCache);
  return ForEachBlock(
      Module.NonVolatileVariableBase + Offset, Bytes.size(),
      [&](MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb, EFI_LBA Lba, UINTN BlockOffset, UINTN Done,
          UINTN Piece) {
        UINTN Length = Piece;
        RETURN_IF_ERROR(Fvb->Write(Fvb, Lba, BlockOffset, &Length, Bytes.data() + Done));
        if (FitsWithin(Offset + Done, Piece, NvStoreSize()))
          CopyMem(Cache + Offset + Done, Bytes.data() + Done, Piece);
        return EFI_SUCCESS;
      });
}

void RecountNvStore() {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  Module.HwErrVariableTotalSize = 0;
  Module.CommonVariableTotalSize = 0;
  Module.CommonUserVariableTotalSize = 0;
  const VariableStore Store{Module.NvVariableCache};
  for (const VariableRecord Record : Store) {
    if ((Record.Attributes() & kHwErrNv) == kHwErrNv) {
      Module.HwErrVariableTotalSize += Record.AlignedSize();
    } else {
      Module.CommonVariableTotalSize += Record.AlignedSize();
      if (IsUserVariable(Record)) Module.CommonUserVariableTotalSize += Record.AlignedSize();
    }
  }
  Module.NonVolatileLastVariableOffset = Store.LastVariableOffset();
}

EFI_STATUS UpdateVariableRecord(const CHAR16* Name, const EFI_GUID& Guid, const void* Data,
                                UINTN DataSize, UINT32 Attributes, UINT32 KeyIndex,
                                UINT64 MonotonicCount, VARIABLE_TRACK& Track,
                                const EFI_TIME* TimeStamp) {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  RETURN_IF_ERROR(CheckWriteServiceStarted(Attributes));
  if (const auto Done = MoveTrackOffHob(Name, Guid, Attributes, DataSize, Track)) return *Done;

  UpdateRequest Request{.Name = Name,
                        .Guid = Guid,
                        .Data = Data,
                        .DataSize = DataSize,
                        .Attributes = Attributes,
                        .NameSize = StrSize(Name),
                        .Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0,
                        .Exists = static_cast<bool>(Track),
                        .Volatile = Track ? Track.Store == VariableStoreTypeVolatile
                                          : (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0};
  SetMem(ScratchArea(), Module.ScratchBufferSize, kErased);
  if (const auto Done = Request.Exists ? PrepareReplacement(Request, Track, TimeStamp)
                                       : CheckNewVariable(Request)) {
    return *Done;
  }

  const UINTN VarSize = HeaderSize() + Request.NameSize + Request.DataSize;
  if (VarSize > Module.ScratchBufferSize) return EFI_INVALID_PARAMETER;
  const EFI_TIME Stamp = StampOfRecord(Request, Track, TimeStamp);
  const std::span<UINT8> Record = AssembleRecord(Request, KeyIndex, MonotonicCount, Stamp, VarSize);

  bool Reclaimed = false;
  RETURN_IF_ERROR(Request.Volatile ? AppendVolatileRecord(Record, Track, Reclaimed)
                                   : WriteNvRecord(Request, Record, Track, Reclaimed));
  if (Request.Exists && !Reclaimed) RETURN_IF_ERROR(DeleteRecords(Track));
  return FinishUpdate(Request);
}

void FlushHobVariables(const CHAR16* Name, const EFI_GUID* Guid) {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  // The writes below must reach flash, not come back here through the HOB store.
  PoolPtr<VARIABLE_STORE_HEADER> Hob = std::move(Module.HobVariableBase);
  if (!Hob) return;
  bool Failed = false;
  for (const VariableRecord Record : VariableStore{Hob.Get()}) {
    if (!Record.IsAdded() || Record.IsDamaged()) continue;
    ASSERT_TEXT((Record.Attributes() & EFI_VARIABLE_NON_VOLATILE) != 0,
                "(Variable->Attributes & 0x00000001) != 0");
    const EFI_GUID VendorGuid = Record.Guid();
    const auto* const VariableName = reinterpret_cast<const CHAR16*>(Record.Name().data());
    const bool WrittenByCaller =
        Name != nullptr && Guid != nullptr && Record.Key() == VariableKey{Name, *Guid};
    if (!WrittenByCaller) {
      VARIABLE_TRACK Track = FindVariableInStores(StoreSet(true), Record.Key());
      const EFI_STATUS Status =
          UpdateVariableRecord(VariableName, VendorGuid, Record.Data().data(), Record.DataSize(),
                               Record.Attributes(), 0, 0, Track, nullptr);
      WriteDebugMessage(DEBUG_INFO, "Variable driver flush the HOB variable to flash: %g %s %r\n",
                        &VendorGuid, VariableName, Status);
      if (EFI_ERROR(Status)) {
        Failed = true;
        continue;
      }
    }
    const_cast<UINT8*>(Record.Address())[kVariableStateOffset] =
        Record.State() & VARIABLE_STATE_DELETED;
    WriteDebugMessage(DEBUG_INFO,
                      "Variable driver set the HOB variable to DELETED state in local: %g %s\n",
                      &VendorGuid, VariableName);
  }
  // The store's own size: the cache header lies outside SMRAM, where anyone may change it.
  const UINT32 HobSize = Hob->Size;
  const auto MarkHobCache = [&] {
    if (Module.HobCache.Store != nullptr)
      ASSERT_EFI_ERROR(
          MarkRuntimeCache(Module.HobCache, AlignUp(HobSize, kVariableRecordAlignment)));
  };
  if (Failed) {
    // Kept while a variable is still only in the HOB store; the runtime copy follows its states.
    Module.HobVariableBase = std::move(Hob);
    MarkHobCache();
    return;
  }
  MarkHobCache();
  WriteDebugMessage(DEBUG_INFO, "Variable driver: all HOB variables have been flushed in flash.\n");
  if (Module.HobFlushComplete != nullptr) *Module.HobFlushComplete = 1;
  // At runtime the copy stays allocated; before, it goes with its owner.
  if (Module.AtRuntime) Hob.Release();
}

EFI_STATUS ReclaimStore(bool IsVolatile, VARIABLE_TRACK* Track, ByteSpan NewRecord) {
  const VARIABLE_STORE_TYPE Type = IsVolatile ? VariableStoreTypeVolatile : VariableStoreTypeNv;
  const VARIABLE_STORE_HEADER* const Base = StoreOf(Type);
  const VariableRecord Updating = Track != nullptr ? Track->Current : VariableRecord{};
  const VariableRecord UpdatingInDeleted =
      Track != nullptr ? Track->InDeletedTransition : VariableRecord{};

  CompactedStore Image;
  if (!Image.Start(*Base)) return EFI_OUT_OF_RESOURCES;
  const VariableStore Old{Base};
  LogDroppedDamage(Old);
  CopyAddedRecords(Image, Old, Updating);
  CopyUnreplacedRecords(Image, Old, Updating, UpdatingInDeleted);
  std::optional<UINTN> NewOffset;
  EFI_STATUS Status =
      NewRecord.empty() ? EFI_SUCCESS : PlaceNewRecord(Image, IsVolatile, NewRecord, NewOffset);
  if (!EFI_ERROR(Status)) Status = IsVolatile ? CommitVolatileStore(Image) : CommitNvStore(Image);

  if (!EFI_ERROR(Status) && Track != nullptr && NewOffset) {
    Track->Current = RecordAt(Type, *NewOffset);
    Track->InDeletedTransition = {};
  }
  MarkCaches(!IsVolatile);
  return Status;
}

void ReclaimBeforeBoot() {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  Module.ReclaimedBeforeBoot = true;
  const UINTN Remaining = Module.CommonRuntimeVariableSpace > Module.CommonVariableTotalSize
                              ? Module.CommonRuntimeVariableSpace - Module.CommonVariableTotalSize
                              : 0;
  if (Remaining < Module.MaxVariableSize || Remaining < Module.MaxAuthVariableSize) {
    ASSERT_SUCCEEDS(ReclaimStore(false, nullptr, {}));
  }
}

EFI_STATUS GetFvbByAddress(EFI_PHYSICAL_ADDRESS Address, EFI_HANDLE* Handle,
                           MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL** Fvb) {
  UINTN Size = 0;
  EFI_STATUS Status = gMmst->MmLocateHandle(ByProtocol, &MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL::kGuid,
                                            nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_NOT_FOUND;
  PoolPtr<EFI_HANDLE> Handles{static_cast<EFI_HANDLE*>(AllocPool(Size))};
  if (!Handles) return EFI_NOT_FOUND;
  Status = gMmst->MmLocateHandle(ByProtocol, &MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL::kGuid, nullptr,
                                 &Size, Handles.Get());
  if (EFI_ERROR(Status)) return EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Size / sizeof(EFI_HANDLE); ++Index) {
    MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Volume = nullptr;
    if (EFI_ERROR(gMmst->MmHandleProtocol(Handles[Index], &MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL::kGuid,
                                          reinterpret_cast<void**>(&Volume)))) {
      return EFI_NOT_FOUND;
    }
    UINT32 Attributes = 0;
    EFI_PHYSICAL_ADDRESS Base = 0;
    UINTN BlockSize = 0;
    UINTN Blocks = 0;
    if (EFI_ERROR(Volume->GetAttributes(Volume, &Attributes)) ||
        (Attributes & EFI_FVB2_WRITE_STATUS) == 0 ||
        EFI_ERROR(Volume->GetPhysicalAddress(Volume, &Base)) ||
        EFI_ERROR(Volume->GetBlockSize(Volume, 0, &BlockSize, &Blocks))) {
      continue;
    }
    if (Address >= Base && Address - Base < UINT64{BlockSize} * Blocks) {
      if (Handle != nullptr) *Handle = Handles[Index];
      if (Fvb != nullptr) *Fvb = Volume;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
