// SafeWriteMm over FlashBlockMm over the fake pflash. Boot starts both drivers as a reset would,
// after PEI has reported a staged write the way it does, from the journal.
#pragma once

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <Host/FakeHardware.h>
#include <Host/FakePflash.h>
#include <Host/HostTest.h>
#include <Host/LastWriteHob.h>
#include <Host/MmTest.h>
#include <Library/PlatformLayoutLib.h>

#include "../FtwDevice.h"

// FlashBlockMm's entry: the tests run the service on the real flash driver.
EFI_STATUS EFIAPI FlashFvbInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

inline constexpr UINTN kWorkLba = 15;
inline constexpr UINTN kSpareLba = 16;
inline constexpr UINTN kSpareBlocks = 16;
inline constexpr UINTN kStoreBlocks = 14;

// The work space of a journal that was just started.
inline constexpr std::array<UINT8, 32> kExpectedHeaderBytes = {
    0x2B, 0x29, 0x58, 0x9E, 0x68, 0x7C, 0x7D, 0x49, 0xA0, 0xCE, 0x65, 0x00, 0xFD, 0x9F, 0x1B, 0x95,
    0x2C, 0xAF, 0x2C, 0x64, 0xFE, 0xFF, 0xFF, 0xFF, 0xE0, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

class FtwTest : public MmTest {
 protected:
  FtwTest() { Hobs.Publish(); }

  MM_FAULT_TOLERANT_WRITE_PROTOCOL* Boot() {
    Reboot();
    Flash.PowerOn();
    if (CutDuringBoot) Flash.CutPowerAfter(*std::exchange(CutDuringBoot, std::nullopt));
    const auto Staged = FtwFindStagedWrite(Journal());
    Hobs.Set(Staged ? std::optional{FTW_LAST_WRITE_DATA{
                          PlatformLayout().SpareArea.Base + Staged->RelativeOffset,
                          PlatformLayout().SpareArea.Base, PlatformLayout().SpareArea.Size}}
                    : std::nullopt);
    EXPECT_EQ(FlashFvbInitialize(gImageHandle, gST), EFI_SUCCESS);
    EXPECT_EQ(FtwMmInitialize(gImageHandle, gST), EFI_SUCCESS);
    Ftw = static_cast<MM_FAULT_TOLERANT_WRITE_PROTOCOL*>(
        Locate(MM_FAULT_TOLERANT_WRITE_PROTOCOL::kGuid));
    EXPECT_NE(Ftw, nullptr);
    Fvb = Locate(MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL::kGuid);
    void* Handle = nullptr;
    UINTN Size = sizeof Handle;
    gMmst->MmLocateHandle(ByProtocol, &MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL::kGuid, nullptr, &Size,
                          reinterpret_cast<EFI_HANDLE*>(&Handle));
    FvbHandle = Handle;
    return Ftw;
  }

  std::span<UINT8> Journal() { return Flash.Block(kWorkLba); }
  std::span<UINT8> Store() { return Flash.Cells().first(kStoreBlocks * FakePflash::kBlockSize); }
  std::span<UINT8> Spare() {
    return Flash.Cells().subspan(kSpareLba * FakePflash::kBlockSize,
                                 kSpareBlocks * FakePflash::kBlockSize);
  }
  UINT8 HeaderState(UINTN Offset) { return Journal()[Offset]; }

  EFI_STATUS Write(EFI_LBA Lba, UINTN Offset, std::span<const UINT8> Data,
                   const void* PrivateData = nullptr) {
    return Ftw->Write(Ftw, Lba, Offset, Data.size(), PrivateData, FvbHandle, Data.data());
  }

  FakePflash Flash;
  LastWriteHob Hobs;
  // The power fails after this many flash operations of the next start.
  std::optional<UINTN> CutDuringBoot;
  MM_FAULT_TOLERANT_WRITE_PROTOCOL* Ftw = nullptr;
  void* Fvb = nullptr;
  EFI_HANDLE FvbHandle = nullptr;
};
