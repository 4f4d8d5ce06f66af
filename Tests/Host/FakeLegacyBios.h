// A legacy BIOS whose BBS table a test fills. It records the devices it is asked to boot, and
// every boot comes back with EFI_DEVICE_ERROR.
#pragma once

#include <utility>
#include <vector>

#include <Protocol/LegacyBios.h>

struct FakeLegacyBios {
  static FakeLegacyBios* mActive;

  static EFI_STATUS EFIAPI CheckPciRom(EFI_LEGACY_BIOS_PROTOCOL*, EFI_HANDLE, void**, UINTN*,
                                       UINTN*) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI LegacyBoot(EFI_LEGACY_BIOS_PROTOCOL*, BBS_BBS_DEVICE_PATH* Node,
                                      UINT32 Size, void* Data) {
    mActive->Booted.push_back(
        {Node->DeviceType,
         std::vector<UINT8>(static_cast<UINT8*>(Data), static_cast<UINT8*>(Data) + Size)});
    return EFI_DEVICE_ERROR;  // A boot that came back.
  }
  static EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL*, UINT16* HddCount, HDD_INFO** Hdd,
                                      UINT16* Count, BBS_TABLE** Table) {
    *HddCount = 0;
    *Hdd = nullptr;
    *Count = static_cast<UINT16>(mActive->Table.size());
    *Table = mActive->Table.data();
    return EFI_SUCCESS;
  }

  FakeLegacyBios() { mActive = this; }

  // Entries of Type at the given indexes; every other entry is ignored.
  void Put(UINTN Index, UINT16 Type, UINT16 Priority = BBS_UNPRIORITIZED_ENTRY) {
    if (Table.size() <= Index) Table.resize(Index + 1, BBS_TABLE{.BootPriority = BBS_IGNORE_ENTRY});
    Table[Index] = {.BootPriority = Priority, .DeviceType = Type};
  }

  std::vector<BBS_TABLE> Table;
  std::vector<std::pair<UINT16, std::vector<UINT8>>> Booted;
  EFI_LEGACY_BIOS_PROTOCOL Protocol{
      .CheckPciRom = CheckPciRom, .LegacyBoot = LegacyBoot, .GetBbsInfo = GetBbsInfo};
};
inline FakeLegacyBios* FakeLegacyBios::mActive = nullptr;
