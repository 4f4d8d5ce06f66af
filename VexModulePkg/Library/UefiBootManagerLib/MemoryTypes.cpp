// Before each boot: how many pages of each memory type the next boot should set aside.
#include <Guid/MemoryTypeInformation.h>
#include <Library/HobLib.h>
#include <Library/MemoryLib.h>
#include <Pi/BootMode.h>

#include "Internal.h"

namespace {

constexpr UINT32 kMemoryTypeCount = 15;  // The end of the table.

// Grows a type that used more than it had, and shrinks one that used far less only when the
// defaults are being restored; small counts are rounded up to 4 pages.
UINT32 NextPageCount(UINT32 Previous, UINT32 Current, bool Defaults) {
  UINT32 Next = Previous;
  if (Previous > Current + Current / 2) {
    if (Defaults) Next = Current + Current / 4;
  } else if (Previous < Current) {
    Next = Current + Current / 4;
  }
  return Next > 0 && Next < 4 ? 4 : Next;
}

}  // namespace

bool BmWarmResetAfterMemoryTypeChange = false;

void BmSetMemoryTypeInformationVariable(UINT32 OptionCategory) {
  const auto* const HandOff = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(LocateHobList());
  if (HandOff->BootMode == BOOT_IN_RECOVERY_MODE) return;
  const bool Defaults = HandOff->BootMode == BOOT_WITH_DEFAULT_SETTINGS;
  bool Exists = false;
  if (!Defaults) {
    UINTN Size = 0;
    Exists = gRT->GetVariable(kMemoryTypeInformationVariableName, &kMemoryTypeInformationGuid,
                              nullptr, &Size, nullptr) == EFI_BUFFER_TOO_SMALL;
  }

  void* Table = nullptr;
  if (EFI_ERROR(LookupConfigurationTable(kMemoryTypeInformationGuid, &Table)) || Table == nullptr) {
    return;
  }
  const auto* const Current = static_cast<const EFI_MEMORY_TYPE_INFORMATION*>(Table);
  EFI_HOB_GUID_TYPE* const Hob = FindFirstGuidHob(kMemoryTypeInformationGuid);
  if (Hob == nullptr) return;
  const UINTN Size = GuidHobDataSize(Hob);
  const auto Previous = PoolPtr<EFI_MEMORY_TYPE_INFORMATION>::CopyOf(GuidHobData(Hob), Size);
  if (!Previous) return;
  const UINTN Entries = Size / sizeof(EFI_MEMORY_TYPE_INFORMATION);

  WriteDebugMessage(DEBUG_INFO, "Memory  Previous  Current    Next   \n");
  WriteDebugMessage(DEBUG_INFO, " Type    Pages     Pages     Pages  \n");
  WriteDebugMessage(DEBUG_INFO, "======  ========  ========  ========\n");
  bool Changed = false;
  for (UINTN Index = 0; Index < Entries && Previous[Index].Type != kMemoryTypeCount; ++Index) {
    EFI_MEMORY_TYPE_INFORMATION& Entry = Previous[Index];
    const EFI_MEMORY_TYPE_INFORMATION* Used = Current;
    while (Used->Type != kMemoryTypeCount && Used->Type != Entry.Type) ++Used;
    if (Used->Type == kMemoryTypeCount) continue;
    const UINT32 Next = NextPageCount(Entry.NumberOfPages, Used->NumberOfPages, Defaults);
    WriteDebugMessage(DEBUG_INFO, "  %02x    %08x  %08x  %08x\n", Entry.Type, Entry.NumberOfPages,
                      Used->NumberOfPages, Next);
    if (Next != Entry.NumberOfPages) {
      Entry.NumberOfPages = Next;
      Changed = true;
    }
  }
  if (Exists && !Changed) return;
  const EFI_STATUS Status =
      BmWriteVariableOrReport(kMemoryTypeInformationVariableName, kMemoryTypeInformationGuid,
                              kVariableNvBs, Size, Previous.Get());
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR,
                      "Memory Type Information settings cannot be saved. OS S4 may fail!\n");
  } else if (Changed) {
    WriteDebugMessage(DEBUG_INFO, "Memory Type Information settings change.\n");
    if (BmWarmResetAfterMemoryTypeChange && OptionCategory == LOAD_OPTION_CATEGORY_BOOT) {
      WriteDebugMessage(DEBUG_INFO, "...Warm Reset!!!\n");
      gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
    }
  }
}
