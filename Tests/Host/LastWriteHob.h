// The HOB list that PEI leaves for the flash drivers: empty, or the report of a write whose data
// lies in the spare area, and any further GUID HOBs a test adds. Publish it before the first driver
// looks for HOBs.
//
// Images keep the address of the list they found first, so every fixture shares one list.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <Guid/FtwJournal.h>
#include <Guid/HobList.h>
#include <Library/UefiLib.h>
#include <Pi/Hob.h>

class LastWriteHob {
 public:
  LastWriteHob() { Rebuild(); }

  void Publish() { gBS->InstallConfigurationTable(&kHobListGuid, mList.data()); }

  void Set(std::optional<FTW_LAST_WRITE_DATA> Data) {
    mLastWrite = Data;
    Rebuild();
  }

  // A GUID HOB behind the report, as PEI may leave one for the drivers.
  void AddGuid(const EFI_GUID& Name, const std::vector<UINT8>& Data) {
    mExtra.push_back({Name, Data});
    Rebuild();
  }

 private:
  struct GuidHob {
    EFI_GUID Name;
    std::vector<UINT8> Data;
  };

  void Rebuild() {
    std::fill(mList.begin(), mList.end(), 0);
    UINTN Used = 0;
    const auto Put = [&](const EFI_GUID& Name, const void* Data, UINTN Size) {
      auto* const Hob = reinterpret_cast<EFI_HOB_GUID_TYPE*>(mList.data() + Used);
      const UINTN Length = AlignUp(sizeof(EFI_HOB_GUID_TYPE) + Size, 8);
      *Hob = {{EFI_HOB_GUID_TYPE::kType, static_cast<UINT16>(Length), 0}, Name};
      std::copy_n(static_cast<const UINT8*>(Data), Size, mList.data() + Used + sizeof *Hob);
      Used += Length;
    };
    // An unknown GUID hides the report from the drivers.
    const FTW_LAST_WRITE_DATA Report = mLastWrite.value_or(FTW_LAST_WRITE_DATA{});
    Put(mLastWrite ? FTW_LAST_WRITE_DATA::kGuid : EFI_GUID{}, &Report, sizeof Report);
    for (const GuidHob& Extra : mExtra) Put(Extra.Name, Extra.Data.data(), Extra.Data.size());
    *reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(mList.data() + Used) = {
        EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  }

  alignas(8) static inline std::array<UINT8, 0x10000> mList{};
  std::optional<FTW_LAST_WRITE_DATA> mLastWrite;
  std::vector<GuidHob> mExtra;
};
