// The HOB list that PEI leaves for the flash drivers: empty, or the report of a write whose data
// lies in the spare area. Publish it before the first driver looks for HOBs.
#pragma once

#include <optional>

#include <Guid/FtwJournal.h>
#include <Guid/HobList.h>
#include <Library/UefiLib.h>
#include <Pi/Hob.h>

class LastWriteHob {
 public:
  void Publish() { gBS->InstallConfigurationTable(&kHobListGuid, &mList); }

  void Set(std::optional<FTW_LAST_WRITE_DATA> Data) {
    // An unknown GUID hides the HOB from the drivers.
    mList.Hob.Name = Data ? FTW_LAST_WRITE_DATA::kGuid : EFI_GUID{};
    mList.Data = Data.value_or(FTW_LAST_WRITE_DATA{});
  }

 private:
  struct List {
    EFI_HOB_GUID_TYPE Hob{{EFI_HOB_GUID_TYPE::kType, sizeof(EFI_HOB_GUID_TYPE) + 24, 0}, {}};
    FTW_LAST_WRITE_DATA Data{};
    EFI_HOB_GENERIC_HEADER End{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  } mList;
};
