#include "HobList.h"

#include <Library/MemoryLib.h>

namespace {

constexpr UINT16 kHeaderSize = sizeof(EFI_HOB_GENERIC_HEADER);

void EndListAt(EFI_HOB_HANDOFF_INFO_TABLE& HandOff, UINT64 Address) {
  *ToPointer<EFI_HOB_GENERIC_HEADER>(Address) = {EFI_HOB_TYPE_END_OF_HOB_LIST, kHeaderSize, 0};
  HandOff.EfiEndOfHobList = Address;
  HandOff.EfiFreeMemoryBottom = Address + kHeaderSize;
}

// Makes room for Length bytes before the end HOB, or logs Complaint and gives nullptr.
void* Extend(EFI_HOB_HANDOFF_INFO_TABLE& HandOff, UINTN Length, const CHAR8* Complaint) {
  if (Length > HandOff.EfiFreeMemoryTop - HandOff.EfiFreeMemoryBottom) {
    WriteDebugMessage(DEBUG_ERROR, Complaint, Length);
    WriteDebugMessage(DEBUG_ERROR, "  FreeMemoryTop    - 0x%08x\n", HandOff.EfiFreeMemoryTop);
    WriteDebugMessage(DEBUG_ERROR, "  FreeMemoryBottom - 0x%08x\n", HandOff.EfiFreeMemoryBottom);
    return nullptr;
  }
  const UINT64 Start = HandOff.EfiEndOfHobList;
  EndListAt(HandOff, Start + Length);
  return ToPointer(Start);
}

}  // namespace

EFI_STATUS EFIAPI PeiGetBootMode(const EFI_PEI_SERVICES** PeiServices, EFI_BOOT_MODE* BootMode) {
  if (BootMode == nullptr) return EFI_INVALID_PARAMETER;
  *BootMode = InstanceOf(PeiServices).HobList->BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiSetBootMode(const EFI_PEI_SERVICES** PeiServices, EFI_BOOT_MODE BootMode) {
  InstanceOf(PeiServices).HobList->BootMode = BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiGetHobList(const EFI_PEI_SERVICES** PeiServices, void** HobList) {
  if (HobList == nullptr) return EFI_INVALID_PARAMETER;
  *HobList = InstanceOf(PeiServices).HobList;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiCreateHob(const EFI_PEI_SERVICES** PeiServices, UINT16 Type, UINT16 Length,
                               void** Hob) {
  if (Hob == nullptr || Length > kMaxHobLength) return EFI_INVALID_PARAMETER;
  Length = AlignUp(Length, kHobAlignment);
  void* const Room =
      Extend(*InstanceOf(PeiServices).HobList, Length, "PeiCreateHob fail: Length - 0x%08x\n");
  if (Room == nullptr) return EFI_OUT_OF_RESOURCES;
  *static_cast<EFI_HOB_GENERIC_HEADER*>(Room) = {Type, Length, 0};
  *Hob = Room;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiAllocatePool(const EFI_PEI_SERVICES** PeiServices, UINTN Size, void** Buffer) {
  if (Size > kMaxHobLength - kHeaderSize) return EFI_OUT_OF_RESOURCES;
  void* Hob = nullptr;
  const EFI_STATUS Status = PeiCreateHob(PeiServices, EFI_HOB_TYPE_MEMORY_POOL,
                                         static_cast<UINT16>(kHeaderSize + Size), &Hob);
  ASSERT_EFI_ERROR(Status);
  *Buffer = EFI_ERROR(Status) ? nullptr : AtOffset(Hob, kHeaderSize);
  return Status;
}

EFI_HOB_HANDOFF_INFO_TABLE* CreateHobList(void* Memory, UINTN Size) {
  auto* const HandOff = static_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(Memory);
  const UINT64 Base = ToAddress(Memory);
  *HandOff = {.Header = {EFI_HOB_TYPE_HANDOFF, sizeof *HandOff, 0},
              .Version = EFI_HOB_HANDOFF_TABLE_VERSION,
              .BootMode = BOOT_WITH_FULL_CONFIGURATION,
              .EfiMemoryTop = Base + Size,
              .EfiMemoryBottom = Base,
              .EfiFreeMemoryTop = Base + Size};
  EndListAt(*HandOff, Base + sizeof *HandOff);
  return HandOff;
}

EFI_STATUS PeiInstallSecHobData(PEI_FOUNDATION_INSTANCE& Core,
                                const EFI_HOB_GENERIC_HEADER* SecHobList) {
  ASSERT(SecHobList->HobType != EFI_HOB_TYPE_HANDOFF);
  UINTN Length = 0;
  for (const auto* Hob = SecHobList; Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = AtOffset<EFI_HOB_GENERIC_HEADER>(SecHobList, Length)) {
    Length += Hob->HobLength;
  }
  ASSERT(IsAligned(Length, kHobAlignment));

  void* const Room =
      Extend(*Core.HobList, Length, "PeiInstallSecHobData fail: SecHobListLength - 0x%08x\n");
  if (Room == nullptr) return EFI_OUT_OF_RESOURCES;
  CopyMem(Room, SecHobList, Length);
  return EFI_SUCCESS;
}
