// Lock boxes in SMRAM. The queue and its records are read by the S3 resume path too, which finds
// them through the MM configuration table.
#include <utility>

#include <Guid/LockBox.h>
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/MmSealVaultLib.h>
#include <Library/MmServicesTableLib.h>
#include <Protocol/MmEndOfDxe.h>
#include <Protocol/MmEndOfS3.h>
#include <Protocol/MmReadyToLock.h>
#include <Protocol/MmSxDispatch2.h>
#include <Support/List.h>

namespace {

constexpr UINT64 kKnownAttributes =
    LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE | LOCK_BOX_ATTRIBUTE_RESTORE_IN_S3_ONLY;
constexpr EFI_MEMORY_TYPE kBoxMemoryType = EfiRuntimeServicesData;

constinit List<&LOCK_BOX_ENTRY::Link> mLockBoxQueue;
LOCK_BOX_CONTEXT mLockBoxContext{};
bool mLockBoxReadyToLock = false;
bool mLockBoxInS3Resume = false;
bool mLockBoxContextInstalled = false;
void* mReadyToLockRegistration = nullptr;
void* mEndOfDxeRegistration = nullptr;
void* mEndOfS3Registration = nullptr;

UINT64 BoxPages(UINT64 Length) { return SizeToPages(Length); }

LOCK_BOX_CONTEXT* FindLockBoxContext() {
  for (UINTN Index = 0; Index < gMmst->NumberOfTableEntries; ++Index) {
    const EFI_CONFIGURATION_TABLE& Entry = gMmst->MmConfigurationTable[Index];
    if (Entry.VendorGuid == kLockBoxCommunicationGuid)
      return static_cast<LOCK_BOX_CONTEXT*>(Entry.VendorTable);
  }
  return nullptr;
}

const LIST_NODE& GetLockBoxQueue() {
  const LOCK_BOX_CONTEXT* const Context = FindLockBoxContext();
  ASSERT_TEXT(Context != nullptr, "MmSealVaultContext != ((void *) 0)");
  return *ToPointer<const LIST_NODE>(Context->LockBoxDataAddress);
}

LOCK_BOX_ENTRY* FindLockBoxByGuid(const EFI_GUID& Guid) {
  for (LOCK_BOX_ENTRY& Box : ListRange<&LOCK_BOX_ENTRY::Link>{GetLockBoxQueue()}) {
    if (Box.Guid == Guid) return &Box;
  }
  return nullptr;
}

EFI_STATUS EFIAPI OnReadyToLock(const EFI_GUID*, void*, EFI_HANDLE) {
  mLockBoxReadyToLock = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OnS3Entry(EFI_HANDLE, const void*, void*, UINTN*) {
  mLockBoxInS3Resume = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OnEndOfS3(const EFI_GUID*, void*, EFI_HANDLE) {
  mLockBoxInS3Resume = false;
  return EFI_SUCCESS;
}

// Without a chipset's sleep dispatcher, nothing tells of an S3 entry.
EFI_STATUS EFIAPI OnEndOfDxe(const EFI_GUID*, void*, EFI_HANDLE) {
  EFI_MM_SX_DISPATCH2_PROTOCOL* Sx = nullptr;
  if (EFI_ERROR(gMmst->MmLocateProtocol(&EFI_MM_SX_DISPATCH2_PROTOCOL::kGuid, nullptr,
                                        reinterpret_cast<void**>(&Sx)))) {
    return EFI_SUCCESS;
  }
  const EFI_MM_SX_REGISTER_CONTEXT Context{SxS3, SxEntry};
  EFI_HANDLE Handle = nullptr;
  ASSERT_SUCCEEDS(Sx->Register(Sx, OnS3Entry, &Context, &Handle));
  return EFI_SUCCESS;
}

void* AllocateBoxPages(UINT64 Length) {
  EFI_PHYSICAL_ADDRESS Pages = 0;
  const EFI_STATUS Status =
      gMmst->MmAllocatePages(AllocateAnyPages, kBoxMemoryType, BoxPages(Length), &Pages);
  return EFI_ERROR(Status) ? nullptr : ToPointer(Pages);
}

void FreeBoxPages(EFI_PHYSICAL_ADDRESS Pages, UINT64 Length) {
  ASSERT_SUCCEEDS(gMmst->MmFreePages(Pages, BoxPages(Length)));
}

EFI_STATUS ExitSave(EFI_STATUS Status) {
  WriteDebugMessage(DEBUG_INFO, "MmSealVaultSmmLib SaveLockBox - Exit (%r)\n", Status);
  return Status;
}

EFI_STATUS ExitUpdate(EFI_STATUS Status) {
  WriteDebugMessage(DEBUG_INFO, "MmSealVaultSmmLib UpdateLockBox - Exit (%r)\n", Status);
  return Status;
}

EFI_STATUS ExitSetAttributes(EFI_STATUS Status) {
  WriteDebugMessage(DEBUG_INFO, "MmSealVaultSmmLib SetLockBoxAttributes - Exit (%r)\n", Status);
  return Status;
}

void LogExclusiveAttributes() {
  WriteDebugMessage(
      DEBUG_INFO,
      "  LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE and LOCK_BOX_ATTRIBUTE_RESTORE_IN_S3_ONLY\n\n");
  WriteDebugMessage(DEBUG_INFO, "  can not be set together\n");
}

// Gives an S3-only box room for Length bytes, on new pages when its own are too few. The bytes
// between its end and Offset read as zero.
EFI_STATUS EnlargeLockBox(LOCK_BOX_ENTRY& Box, UINT64 Offset, UINT64 NewLength) {
  WriteDebugMessage(DEBUG_INFO,
                    "MmSealVaultSmmLib UpdateLockBox - Origin LockBox too small, enlarge.\n");
  if (NewLength > PagesToSize(BoxPages(Box.Length))) {
    WriteDebugMessage(DEBUG_INFO,
                      "MmSealVaultSmmLib UpdateLockBox - Allocate new buffer to enlarge.\n");
    void* const Pages = AllocateBoxPages(NewLength);
    if (Pages == nullptr) return EFI_OUT_OF_RESOURCES;
    CopyMem(Pages, ToPointer(Box.SmramBuffer), Box.Length);
    ZeroMem(ToPointer(Box.SmramBuffer), Box.Length);
    FreeBoxPages(Box.SmramBuffer, Box.Length);
    Box.SmramBuffer = ToAddress(Pages);
  }
  if (Offset > Box.Length)
    ZeroMem(ToPointer<UINT8>(Box.SmramBuffer) + Box.Length, Offset - Box.Length);
  Box.Length = NewLength;
  // The memory it was saved from is shorter now, so the box can no longer be restored in place.
  Box.Buffer = 0;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS MmSealVaultSmmConstructor() {
  WriteDebugMessage(DEBUG_INFO, "MmSealVaultSmmLib MmSealVaultSmmConstructor - Enter\n");
  ASSERT_SUCCEEDS(gMmst->MmRegisterProtocolNotify(&kMmReadyToLockProtocolGuid, OnReadyToLock,
                                                  &mReadyToLockRegistration));
  ASSERT_SUCCEEDS(gMmst->MmRegisterProtocolNotify(&kMmEndOfDxeProtocolGuid, OnEndOfDxe,
                                                  &mEndOfDxeRegistration));
  ASSERT_SUCCEEDS(
      gMmst->MmRegisterProtocolNotify(&kMmEndOfS3ProtocolGuid, OnEndOfS3, &mEndOfS3Registration));
  if (FindLockBoxContext() != nullptr) {
    WriteDebugMessage(DEBUG_INFO, "MmSealVaultSmmLib MmSealVaultContext - already installed\n");
  } else {
    mLockBoxContext.LockBoxDataAddress = ToAddress(static_cast<LIST_NODE*>(&mLockBoxQueue));
    ASSERT_SUCCEEDS(gMmst->MmInstallConfigurationTable(gMmst, &kLockBoxCommunicationGuid,
                                                       &mLockBoxContext, sizeof mLockBoxContext));
    mLockBoxContextInstalled = true;
    WriteDebugMessage(DEBUG_INFO, "MmSealVaultSmmLib MmSealVaultContext - %x\n", &mLockBoxContext);
    WriteDebugMessage(DEBUG_INFO, "MmSealVaultSmmLib LockBoxDataAddress - %x\n", &mLockBoxQueue);
  }
  WriteDebugMessage(DEBUG_INFO, "MmSealVaultSmmLib MmSealVaultSmmConstructor - Exit\n");
  return EFI_SUCCESS;
}

void MmSealVaultSmmDestructor() {
  WriteDebugMessage(DEBUG_INFO, "MmSealVaultSmmLib MmSealVaultSmmDestructor in %a module\n",
                    gImageBaseName);
  if (mLockBoxContextInstalled) {
    ASSERT_SUCCEEDS(
        gMmst->MmInstallConfigurationTable(gMmst, &kLockBoxCommunicationGuid, nullptr, 0));
    WriteDebugMessage(DEBUG_INFO,
                      "MmSealVaultSmmLib uninstall MmSealVaultCommunication configuration table\n");
  }
  const struct {
    const EFI_GUID& Protocol;
    void** Registration;
  } kNotifications[] = {{kMmReadyToLockProtocolGuid, &mReadyToLockRegistration},
                        {kMmEndOfDxeProtocolGuid, &mEndOfDxeRegistration},
                        {kMmEndOfS3ProtocolGuid, &mEndOfS3Registration}};
  for (const auto& Each : kNotifications) {
    if (*Each.Registration != nullptr)
      ASSERT_SUCCEEDS(gMmst->MmRegisterProtocolNotify(&Each.Protocol, nullptr, Each.Registration));
  }
}

EFI_STATUS SaveLockBox(const EFI_GUID& Guid, const void* Buffer, UINTN Length) {
  WriteDebugMessage(DEBUG_INFO, "MmSealVaultSmmLib SaveLockBox - Enter\n");
  if (Buffer == nullptr || Length == 0) return ExitSave(EFI_INVALID_PARAMETER);
  if (FindLockBoxByGuid(Guid) != nullptr) return ExitSave(EFI_ALREADY_STARTED);

  void* const Pages = AllocateBoxPages(Length);
  ASSERT_EFI_ERROR(Pages == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS);
  if (Pages == nullptr) return ExitSave(EFI_OUT_OF_RESOURCES);
  auto* const Box = static_cast<LOCK_BOX_ENTRY*>(AllocPool(sizeof(LOCK_BOX_ENTRY)));
  ASSERT_EFI_ERROR(Box == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS);
  if (Box == nullptr) {
    FreeBoxPages(ToAddress(Pages), Length);
    return ExitSave(EFI_OUT_OF_RESOURCES);
  }
  CopyMem(Pages, Buffer, Length);
  *Box = {.Guid = Guid,
          .Buffer = ToAddress(Buffer),
          .Length = Length,
          .Attributes = 0,
          .SmramBuffer = ToAddress(Pages),
          .Link = {}};
  WriteDebugMessage(DEBUG_INFO, "LockBoxGuid - %g, SmramBuffer - 0x%lx, Length - 0x%lx\n", &Guid,
                    Box->SmramBuffer, Box->Length);
  InsertNodeAtTail(const_cast<LIST_NODE*>(&GetLockBoxQueue()), &Box->Link);
  return ExitSave(EFI_SUCCESS);
}

EFI_STATUS UpdateLockBox(const EFI_GUID& Guid, UINTN Offset, const void* Buffer, UINTN Length) {
  WriteDebugMessage(DEBUG_INFO, "MmSealVaultSmmLib UpdateLockBox - Enter\n");
  UINT64 End = 0;
  if (Buffer == nullptr || Length == 0 || __builtin_add_overflow(Offset, Length, &End))
    return ExitUpdate(EFI_INVALID_PARAMETER);
  LOCK_BOX_ENTRY* const Box = FindLockBoxByGuid(Guid);
  if (Box == nullptr) return ExitUpdate(EFI_NOT_FOUND);
  if (End > Box->Length) {
    if ((Box->Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_S3_ONLY) == 0)
      return ExitUpdate(EFI_BUFFER_TOO_SMALL);
    const EFI_STATUS Status = EnlargeLockBox(*Box, Offset, End);
    if (EFI_ERROR(Status)) return ExitUpdate(Status);
  }
  ASSERT_TEXT(Box->SmramBuffer <= UINT64_MAX - Offset,
              "(UINTN)LockBox->SmramBuffer <= (0xFFFFFFFFFFFFFFFFULL - Offset)");
  CopyMem(ToPointer<UINT8>(Box->SmramBuffer) + Offset, Buffer, Length);
  return ExitUpdate(EFI_SUCCESS);
}

EFI_STATUS SetLockBoxAttributes(const EFI_GUID& Guid, UINT64 Attributes) {
  WriteDebugMessage(DEBUG_INFO, "MmSealVaultSmmLib SetLockBoxAttributes - Enter\n");
  if ((Attributes & ~kKnownAttributes) != 0) return ExitSetAttributes(EFI_INVALID_PARAMETER);
  if (Attributes == kKnownAttributes) {
    ExitSetAttributes(EFI_INVALID_PARAMETER);
    LogExclusiveAttributes();
    return EFI_INVALID_PARAMETER;
  }
  LOCK_BOX_ENTRY* const Box = FindLockBoxByGuid(Guid);
  if (Box == nullptr) return ExitSetAttributes(EFI_NOT_FOUND);
  // A box has one of the two attributes at most, so the other one is refused while it has one.
  if (Attributes != 0 && Box->Attributes != 0 && Box->Attributes != Attributes) {
    WriteDebugMessage(DEBUG_INFO,
                      "MmSealVaultSmmLib SetLockBoxAttributes 0x%lx 0x%lx - Exit (%r)\n",
                      Box->Attributes, Attributes, EFI_INVALID_PARAMETER);
    LogExclusiveAttributes();
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) != 0 && Box->Buffer == 0) {
    WriteDebugMessage(DEBUG_INFO, "  an enlarged box can not be restored in place\n");
    return ExitSetAttributes(EFI_INVALID_PARAMETER);
  }
  Box->Attributes = Attributes;
  return ExitSetAttributes(EFI_SUCCESS);
}

EFI_STATUS RestoreLockBox(const EFI_GUID& Guid, void* Buffer, UINTN* Length) {
  WriteDebugMessage(DEBUG_INFO, "MmSealVaultSmmLib RestoreLockBox - Enter\n");
  const auto Exit = [](EFI_STATUS Status) {
    WriteDebugMessage(DEBUG_INFO, "MmSealVaultSmmLib RestoreLockBox - Exit (%r)\n", Status);
    return Status;
  };
  if ((Buffer == nullptr) != (Length == nullptr)) return Exit(EFI_INVALID_PARAMETER);
  const LOCK_BOX_ENTRY* const Box = FindLockBoxByGuid(Guid);
  if (Box == nullptr) return Exit(EFI_NOT_FOUND);
  if ((Box->Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_S3_ONLY) != 0 && mLockBoxReadyToLock &&
      !mLockBoxInS3Resume) {
    return Exit(EFI_ACCESS_DENIED);
  }
  void* Target = Buffer;
  if (Buffer == nullptr) {
    if ((Box->Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) == 0)
      return Exit(EFI_WRITE_PROTECTED);
    Target = ToPointer(Box->Buffer);
  }
  if (Length != nullptr) {
    const UINTN Room = std::exchange(*Length, Box->Length);
    if (Room < Box->Length) return Exit(EFI_BUFFER_TOO_SMALL);
  }
  CopyMem(Target, ToPointer(Box->SmramBuffer), Box->Length);
  return Exit(EFI_SUCCESS);
}

EFI_STATUS RestoreAllLockBoxInPlace() {
  WriteDebugMessage(DEBUG_INFO, "MmSealVaultSmmLib RestoreAllLockBoxInPlace - Enter\n");
  for (const LOCK_BOX_ENTRY& Box : ListRange<&LOCK_BOX_ENTRY::Link>{GetLockBoxQueue()}) {
    if ((Box.Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) != 0)
      CopyMem(ToPointer(Box.Buffer), ToPointer(Box.SmramBuffer), Box.Length);
  }
  WriteDebugMessage(DEBUG_INFO, "MmSealVaultSmmLib RestoreAllLockBoxInPlace - Exit (%r)\n",
                    EFI_SUCCESS);
  return EFI_SUCCESS;
}
