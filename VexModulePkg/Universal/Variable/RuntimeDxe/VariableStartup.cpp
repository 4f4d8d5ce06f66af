// NvStoreMm's start. Reads are served from the moment the image has run; writes to flash from the
// moment the fault-tolerant write service is there, whose notification starts the write service.
// Nothing here formats a store: a volume or store header that is not sound stops the start.
#include <Guid/FtwJournal.h>
#include <Guid/MmVariableCommunication.h>
#include <Guid/VariableErrorFlag.h>
#include <Library/DebugLib.h>
#include <Library/FtwJournalView.h>
#include <Library/HardwareLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryLib.h>
#include <Library/MmServicesTableLib.h>
#include <Library/PlatformLayoutLib.h>
#include <Library/UefiLib.h>
#include <Pi/FirmwareVolume.h>
#include <Protocol/MmEndOfDxe.h>
#include <Support/ByteReader.h>
#include <Support/PoolPtr.h>
#include <Support/ScopeExit.h>

#include "Variable.h"

namespace {

UINT64 VariableRangeBase() { return PlatformLayout().VariableStore.Base; }

MM_VARIABLE_PROTOCOL mMmVariable = {VariableServiceGetVariable, VariableServiceGetNextVariableName,
                                    MmTrustedSetVariable, VariableServiceQueryVariableInfo};
MM_VAR_CHECK_PROTOCOL mMmVarCheck = {VarCheckRegisterSetVariableCheckHandler,
                                     VarCheckVariablePropertySet, VarCheckVariablePropertyGet};
void* mEndOfDxeRegistration = nullptr;
void* mFtwRegistration = nullptr;

void InstallMarker(const EFI_GUID& Guid) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_SUCCEEDS(gBS->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, nullptr));
}

// A rewrite of the range that a reset interrupted is finished by the fault-tolerant write service
// when it starts; until then the spare area holds what the range will hold.
void RecoverFromSpare(UINT8* Range) {
  void* Ftw = nullptr;
  if (gMmst->MmLocateProtocol(&MM_FAULT_TOLERANT_WRITE_PROTOCOL::kGuid, nullptr, &Ftw) ==
      EFI_SUCCESS) {
    return;
  }
  EFI_HOB_GUID_TYPE* const Hob = FindFirstGuidHob(FTW_LAST_WRITE_DATA::kGuid);
  if (Hob == nullptr || GuidHobDataSize(Hob) < sizeof(FTW_LAST_WRITE_DATA)) return;
  FTW_LAST_WRITE_DATA LastWrite;
  CopyMem(&LastWrite, GuidHobData<FTW_LAST_WRITE_DATA>(Hob), sizeof LastWrite);
  if (LastWrite.TargetAddress == VariableRangeBase()) {
    WriteDebugMessage(DEBUG_INFO, "Variable: NV storage is backed up in spare block: 0x%x\n",
                      LastWrite.SpareAddress);
    CopyMem(Range, AtPhysical<const UINT8>(LastWrite.SpareAddress), kVariableRangeSize);
  } else if (LastWrite.TargetAddress > VariableRangeBase() &&
             LastWrite.TargetAddress < VariableRangeBase() + kVariableRangeSize) {
    const UINTN BackUpOffset = LastWrite.TargetAddress - VariableRangeBase();
    WriteDebugMessage(DEBUG_INFO,
                      "Variable: High partial NV storage from offset: %x is backed up in spare "
                      "block: 0x%x\n",
                      BackUpOffset, LastWrite.SpareAddress);
    CopyMem(Range + BackUpOffset, AtPhysical<const UINT8>(LastWrite.SpareAddress),
            kVariableRangeSize - BackUpOffset);
  }
}

// The volume header at the start of the variable range, as a copy.
EFI_FIRMWARE_VOLUME_HEADER VolumeHeaderOf(const UINT8* Range) {
  return *ByteReader{Range, kVariableRangeSize}.Read<EFI_FIRMWARE_VOLUME_HEADER>();
}

// Nothing else tells that records are lost, and the next reclaim compacts them away.
void LogDamage(const VariableStore& Store) {
  if (const auto Damage = Store.FindDamage()) {
    if (Damage->WalkGoesOn) {
      WriteDebugMessage(DEBUG_ERROR,
                        "Variable store: a damaged record at offset 0x%x; the walk goes on at "
                        "offset 0x%x, and the 0x%x bytes in between cannot be read.\n",
                        Damage->Offset, Damage->Offset + Damage->HiddenBytes, Damage->HiddenBytes);
    } else {
      WriteDebugMessage(DEBUG_ERROR,
                        "Variable store: a damaged record at offset 0x%x ends the walk; the 0x%x "
                        "bytes from there to the last written one cannot be read.\n",
                        Damage->Offset, Damage->HiddenBytes);
    }
  }
  for (const VariableRecord Record : Store) {
    if (!Record.IsDamaged()) continue;
    WriteDebugMessage(DEBUG_ERROR,
                      "Variable store: the record at offset 0x%x has a damaged name; it is passed "
                      "over, and the next reclaim leaves it out.\n",
                      Store.OffsetOf(Record));
  }
}

EFI_STATUS InitNonVolatileStore(VARIABLE_MODULE_GLOBAL& Module) {
  PoolPtr<UINT8> Range = PoolPtr<UINT8>::Zeroed(kVariableRangeSize);
  if (!Range) return EFI_OUT_OF_RESOURCES;
  CopyMem(Range.Get(), AtPhysical<const UINT8>(VariableRangeBase()), kVariableRangeSize);
  RecoverFromSpare(Range.Get());

  const EFI_FIRMWARE_VOLUME_HEADER Volume = VolumeHeaderOf(Range.Get());
  // The header comes from flash: its length must leave room for a store behind it.
  if (Volume.Signature != EFI_FVH_SIGNATURE || Volume.FileSystemGuid != kSystemNvDataVolumeGuid ||
      Volume.HeaderLength < sizeof Volume ||
      Volume.HeaderLength > kVariableRangeSize - sizeof(VARIABLE_STORE_HEADER) ||
      Volume.FvLength < kVariableRangeSize) {
    WriteDebugMessage(DEBUG_ERROR, "Firmware Volume for Variable Store is corrupted\n");
    return EFI_VOLUME_CORRUPTED;
  }
  const auto Header = ByteReader{Range.Get(), kVariableRangeSize}.ReadAt<VARIABLE_STORE_HEADER>(
      Volume.HeaderLength);
  const UINTN StoreLength = kVariableRangeSize - Volume.HeaderLength;
  if (GetStoreStatus(*Header) != VARIABLE_STORE_STATUS::Valid || Header->Size != StoreLength) {
    WriteDebugMessage(DEBUG_ERROR, "Variable Store header is corrupted\n");
    return EFI_VOLUME_CORRUPTED;
  }

  const UINTN Space = StoreLength - sizeof(VARIABLE_STORE_HEADER);
  Module.CommonVariableSpace = Module.CommonMaxUserVariableSpace =
      Module.CommonRuntimeVariableSpace = Space;
  WriteDebugMessage(DEBUG_INFO, "Variable driver common space: 0x%x 0x%x 0x%x\n", Space, Space,
                    Space);
  ASSERT(kMaxAuthVariableSize < Space);
  // The header was checked: the cache is the range's store, in place.
  auto* const Store = AtOffset<VARIABLE_STORE_HEADER>(Range.Get(), Volume.HeaderLength);
  Module.NvFvHeaderCache = std::move(Range);
  Module.NvVariableCache = Store;
  Module.NonVolatileVariableBase = ToAddress(Store);
  Module.AuthFormat = Header->Signature == kAuthVariableStoreGuid;
  Module.MaxVariableSize = kMaxVariableSize;
  Module.MaxAuthVariableSize = kMaxAuthVariableSize;
  RecountNvStore();
  LogDamage(VariableStore{Module.NvVariableCache});
  return EFI_SUCCESS;
}

// At most one store HOB may exist, of either format; two are a platform error.
void CheckForDuplicateStoreHobs() {
  const auto Second = [](EFI_HOB_GUID_TYPE* First, const EFI_GUID& Guid) {
    return FindNextGuidHob(Guid, GetHobAfter(First)) != nullptr;
  };
  EFI_HOB_GUID_TYPE* const Auth = FindFirstGuidHob(kAuthVariableStoreGuid);
  EFI_HOB_GUID_TYPE* const Plain = FindFirstGuidHob(kPlainVariableStoreGuid);
  if (Auth != nullptr) {
    if (Second(Auth, kAuthVariableStoreGuid)) {
      WriteDebugMessage(DEBUG_ERROR, "ERROR: Found two Auth Variable HOBs\n");
      ASSERT_UNREACHABLE();
    } else if (Plain != nullptr) {
      WriteDebugMessage(DEBUG_ERROR, "ERROR: Found one Auth + one Normal Variable HOBs\n");
      ASSERT_UNREACHABLE();
    }
  } else if (Plain != nullptr && Second(Plain, kPlainVariableStoreGuid)) {
    WriteDebugMessage(DEBUG_ERROR, "ERROR: Found two Normal Variable HOBs\n");
    ASSERT_UNREACHABLE();
  }
}

// The store in a HOB, when its header is sound and its Size stays within the HOB.
const VARIABLE_STORE_HEADER* StoreInHob(EFI_HOB_GUID_TYPE* Hob) {
  const UINTN Length = GuidHobDataSize(Hob);
  const auto* const Store = GuidHobData<const VARIABLE_STORE_HEADER>(Hob);
  if (Length < sizeof *Store || GetStoreStatus(*Store) != VARIABLE_STORE_STATUS::Valid ||
      Store->Size < sizeof *Store || Store->Size > Length) {
    WriteDebugMessage(DEBUG_ERROR, "HOB Variable Store header is corrupted!\n");
    return nullptr;
  }
  return Store;
}

// The cache of a store is read in whole words, so a copy is allocated to the next word.
VARIABLE_STORE_HEADER* CopyStore(const VARIABLE_STORE_HEADER& Store) {
  auto* const Copy =
      static_cast<UINT8*>(AllocZeroPool(AlignUp(Store.Size, kVariableRecordAlignment)));
  if (Copy != nullptr) CopyMem(Copy, &Store, Store.Size);
  return reinterpret_cast<VARIABLE_STORE_HEADER*>(Copy);
}

// A plain store rewritten in the authenticated layout: its added records with a zero count, time
// stamp and key index. Size ends at the last record's last byte.
VARIABLE_STORE_HEADER* ConvertToAuthStore(const VARIABLE_STORE_HEADER& Plain) {
  const VariableStore Source{&Plain};
  UINTN Size = sizeof(VARIABLE_STORE_HEADER);
  for (const VariableRecord Record : Source) {
    if (!Record.IsAdded()) continue;
    Size = AlignUp(Size, kVariableRecordAlignment) + sizeof(AUTH_VARIABLE_RECORD_HEADER) +
           Record.NameSize() + Record.DataSize();
  }
  auto* const Bytes = static_cast<UINT8*>(AllocZeroPool(AlignUp(Size, kVariableRecordAlignment)));
  ASSERT_NOT_NULL(Bytes);
  if (Bytes == nullptr) return nullptr;

  UINTN End = sizeof(VARIABLE_STORE_HEADER);
  for (const VariableRecord Record : Source) {
    if (!Record.IsAdded()) continue;
    const UINTN At = AlignUp(End, kVariableRecordAlignment);
    AUTH_VARIABLE_RECORD_HEADER Header{};
    Header.State = Record.State();
    Header.Attributes = Record.Attributes();
    Header.NameSize = static_cast<UINT32>(Record.NameSize());
    Header.DataSize = static_cast<UINT32>(Record.DataSize());
    Header.VendorGuid = Record.Guid();
    CopyMem(Bytes + At, &Header, sizeof Header);
    CopyMem(Bytes + At + sizeof Header, Record.Name().data(), Header.NameSize);
    CopyMem(Bytes + At + sizeof Header + Header.NameSize, Record.Data().data(), Header.DataSize);
    End = At + sizeof Header + Header.NameSize + Header.DataSize;
  }
  const VARIABLE_STORE_HEADER StoreHeader{.Signature = kAuthVariableStoreGuid,
                                          .Size = static_cast<UINT32>(End),
                                          .Format = Plain.Format,
                                          .State = Plain.State};
  ASSERT_TEXT(StoreHeader.Size <= Size, "AuthVarStorage->Size <= AuthVarStroageSize");
  CopyMem(Bytes, &StoreHeader, sizeof StoreHeader);
  return reinterpret_cast<VARIABLE_STORE_HEADER*>(Bytes);
}

// Variables that PEI handed over in a HOB are served from an SMRAM copy until the write service
// has moved them to flash. A plain store under an authenticated one is converted. EFI_SUCCESS also
// when there is no usable HOB; EFI_OUT_OF_RESOURCES when the copy cannot be made.
EFI_STATUS InitHobStore(VARIABLE_MODULE_GLOBAL& Module) {
  CheckForDuplicateStoreHobs();
  const EFI_GUID& Format = Module.NvVariableCache->Signature;
  bool Convert = false;
  EFI_HOB_GUID_TYPE* Hob = FindFirstGuidHob(Format);
  if (Hob == nullptr && Module.AuthFormat) {
    Hob = FindFirstGuidHob(kPlainVariableStoreGuid);
    Convert = true;
  }
  if (Hob == nullptr) return EFI_SUCCESS;
  const VARIABLE_STORE_HEADER* const Store = StoreInHob(Hob);
  if (Store == nullptr) return EFI_SUCCESS;
  Module.HobVariableBase.Reset(Convert ? ConvertToAuthStore(*Store) : CopyStore(*Store));
  return Module.HobVariableBase != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS InitVolatileStore(VARIABLE_MODULE_GLOBAL& Module) {
  Module.MaxVolatileVariableSize = Module.MaxVariableSize;
  Module.ScratchBufferSize = kScratchBufferSize;
  auto* const Bytes = static_cast<UINT8*>(AllocPool(kVolatileStoreSize + kScratchBufferSize));
  if (Bytes == nullptr) return EFI_OUT_OF_RESOURCES;
  SetMem(Bytes, kVolatileStoreSize + kScratchBufferSize, 0xFF);
  const VARIABLE_STORE_HEADER Header{.Signature = Module.NvVariableCache->Signature,
                                     .Size = kVolatileStoreSize};
  CopyMem(Bytes, &Header, sizeof Header);
  Module.VolatileVariableBase.Reset(reinterpret_cast<VARIABLE_STORE_HEADER*>(Bytes));
  Module.VolatileLastVariableOffset = sizeof Header;
  return EFI_SUCCESS;
}

void InitVariableWriteService() {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  const auto* const Store = reinterpret_cast<const UINT8*>(Module.NvVariableCache);
  EFI_STATUS Status = EFI_SUCCESS;
  if (!IsErasedFlash({Store + Module.NonVolatileLastVariableOffset,
                      Module.NvVariableCache->Size - Module.NonVolatileLastVariableOffset})) {
    Status = ReclaimStore(false, nullptr, {});
  }
  if (!EFI_ERROR(Status)) FlushHobVariables(nullptr, nullptr);
  Module.AuthSupport = false;
  if (!EFI_ERROR(Status) && Module.AuthFormat) Status = StartAuthVariableLib();
  if (!EFI_ERROR(Status)) {
    const VAR_CHECK_PROPERTY ErrorFlag{.Revision = VAR_CHECK_PROPERTY_REVISION,
                                       .Property = VAR_CHECK_PROPERTY_READ_ONLY,
                                       .Attributes = kVariableNvBsRt,
                                       .MinSize = 1,
                                       .MaxSize = 1};
    ASSERT_SUCCEEDS(
        VarCheckVariablePropertySet(VAR_ERROR_FLAG_NAME, &kVarErrorFlagGuid, &ErrorFlag));
    MorLockRequireInitialization();
  } else {
    WriteDebugMessage(DEBUG_ERROR, "Variable write service initialization failed. Status = %r\n",
                      Status);
  }
  InstallMarker(kMmVariableWriteReadyGuid);
}

EFI_STATUS EFIAPI VariableOnFtwReady(const EFI_GUID*, void*, EFI_HANDLE) {
  VARIABLE_MODULE_GLOBAL& Module = Global();
  if (Module.FvbInstance != nullptr) return EFI_SUCCESS;
  MM_FAULT_TOLERANT_WRITE_PROTOCOL* Ftw = nullptr;
  RETURN_IF_ERROR(gMmst->MmLocateProtocol(&MM_FAULT_TOLERANT_WRITE_PROTOCOL::kGuid, nullptr,
                                          reinterpret_cast<void**>(&Ftw)));
  UINTN BlockSize = 0;
  if (!EFI_ERROR(Ftw->GetMaxBlockSize(Ftw, &BlockSize))) {
    ASSERT_TEXT(kVariableRangeSize <= BlockSize,
                "_gPcd_FixedAtBuild_PcdFlashNvStorageVariableSize <= FtwMaxBlockSize");
  }
  const EFI_PHYSICAL_ADDRESS FlashStore =
      VariableRangeBase() + VolumeHeaderOf(Module.NvFvHeaderCache.Get()).HeaderLength;
  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb = nullptr;
  if (EFI_ERROR(GetFvbByAddress(VariableRangeBase(), nullptr, &Fvb))) return EFI_NOT_FOUND;
  Module.NonVolatileVariableBase = FlashStore;
  Module.FvbInstance = Fvb;
  InitVariableWriteService();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VariableOnMmEndOfDxe(const EFI_GUID*, void*, EFI_HANDLE) {
  if (!Global().EndOfDxe) VariableEndOfDxe();
  return EFI_SUCCESS;
}

EFI_STATUS VariableServicesInit() {
  PoolPtr<VARIABLE_MODULE_GLOBAL> Module = MakePool<VARIABLE_MODULE_GLOBAL>();
  if (!Module) return EFI_OUT_OF_RESOURCES;
  Module->RequestSource = kVarCheckUntrusted;
  Module->CurrentBootVarErrFlag = 0xFF;
  mVariableModuleGlobal = Module.Get();
  // A step that fails leaves no state behind: the module's owners free what the steps made.
  ScopeExit Forget{[] { mVariableModuleGlobal = nullptr; }};
  RETURN_IF_ERROR(InitNonVolatileStore(*Module));
  WriteDebugMessage(DEBUG_INFO, Module->AuthFormat
                                    ? "Variable driver will work with auth variable format!\n"
                                    : "Variable driver will work without auth variable support!\n");
  RETURN_IF_ERROR(InitHobStore(*Module));
  RETURN_IF_ERROR(InitVolatileStore(*Module));
  Module->CommPayloadSize =
      kMaxAuthVariableSize + sizeof(MM_VARIABLE_PROPERTY_RECORD) - HeaderSize();
  Module->CommPayloadBuffer.Reset(static_cast<UINT8*>(AllocPool(Module->CommPayloadSize)));
  if (!Module->CommPayloadBuffer) return EFI_OUT_OF_RESOURCES;
  Forget.Dismiss();
  Module.Release();

  EFI_HANDLE Handle = nullptr;
  ASSERT_SUCCEEDS(gMmst->MmInstallProtocolInterface(&Handle, &MM_VARIABLE_PROTOCOL::kGuid,
                                                    EFI_NATIVE_INTERFACE, &mMmVariable));
  ASSERT_SUCCEEDS(gMmst->MmInstallProtocolInterface(&Handle, &MM_VAR_CHECK_PROTOCOL::kGuid,
                                                    EFI_NATIVE_INTERFACE, &mMmVarCheck));
  EFI_HANDLE Dispatch = nullptr;
  ASSERT_SUCCEEDS(
      gMmst->MmiHandlerRegister(SmmVariableHandler, &MM_VARIABLE_PROTOCOL::kGuid, &Dispatch));
  InstallMarker(kMmVariableReadReadyGuid);
  ASSERT_SUCCEEDS(gMmst->MmRegisterProtocolNotify(&kMmEndOfDxeProtocolGuid, VariableOnMmEndOfDxe,
                                                  &mEndOfDxeRegistration));
  ASSERT_SUCCEEDS(gMmst->MmRegisterProtocolNotify(&MM_FAULT_TOLERANT_WRITE_PROTOCOL::kGuid,
                                                  VariableOnFtwReady, &mFtwRegistration));
  VariableOnFtwReady(nullptr, nullptr, nullptr);
  return EFI_SUCCESS;
}

}  // namespace

void VariableEndOfDxe() {
  WriteDebugMessage(DEBUG_INFO, "[Variable]SMM_END_OF_DXE is signaled\n");
  MorLockInitAtEndOfDxe();
  Global().EndOfDxe = true;
  VarCheckOnEndOfDxe();
  InitializeVariableQuota();
}

EFI_STATUS EFIAPI NvStoreMmImageEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  VarCheckReset();
  ResetLanguages();
  ResetMor();
  VarCheckRegisterUefiVariables();
  const EFI_STATUS Status = VariableServicesInit();
  ASSERT_EFI_ERROR(Status);
  return Status;
}
