// SafeWriteMm on a volume of large blocks, where the working block is larger than the work space
// and its copy does not start the spare area.
#include <vector>

#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Host/MmTest.h>
#include <Library/MemoryLib.h>
#include <Pi/FirmwareVolume.h>

#include "../FtwDevice.h"

namespace {

using testing::HasSubstr;

// A flash volume in host memory stands in for the real driver, with eight blocks of 64 KiB based
// at 4 GiB. The test starts the service while no volume exists, moves the work space and the spare
// area into this one, and then installs it. The notification runs the whole setup inside that
// call, so the results can be read from the device and from the volume's bytes right after it.
constexpr UINT64 kBase = 0x100000000;
constexpr UINTN kBlockSize = 0x10000;
constexpr UINTN kBlocks = 8;
constexpr UINT32 kAttributes = EFI_FVB2_WRITE_STATUS | EFI_FVB2_READ_STATUS;

// A volume in host memory, whose programs only clear bits.
struct MemoryVolume {
  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL Protocol;
  std::vector<UINT8> Bytes = std::vector<UINT8>(kBlockSize * kBlocks, 0xFF);
};
MemoryVolume mVolume{};

// Neither the block nor the offset is checked here; Read and Write compare the end of the range
// with the volume first.
UINT8* At(EFI_LBA Lba, UINTN Offset) { return &mVolume.Bytes[Lba * kBlockSize + Offset]; }

EFI_STATUS EFIAPI GetAttributes(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL*, UINT32* Attributes) {
  *Attributes = kAttributes;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetPhysicalAddress(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL*,
                                     EFI_PHYSICAL_ADDRESS* Address) {
  *Address = kBase;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetBlockSize(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL*, EFI_LBA Lba,
                               UINTN* BlockSize, UINTN* NumberOfBlocks) {
  if (Lba >= kBlocks) return EFI_INVALID_PARAMETER;
  if (BlockSize != nullptr) *BlockSize = kBlockSize;
  // The count runs from Lba to the end of the volume, so a query for block 0 gives all 8 and one
  // for block 6 gives 2.
  if (NumberOfBlocks != nullptr) *NumberOfBlocks = kBlocks - Lba;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Read(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL*, EFI_LBA Lba, UINTN Offset,
                       UINTN* NumBytes, void* Buffer) {
  if (Lba * kBlockSize + Offset + *NumBytes > mVolume.Bytes.size()) return EFI_INVALID_PARAMETER;
  CopyMem(Buffer, At(Lba, Offset), *NumBytes);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Write(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL*, EFI_LBA Lba, UINTN Offset,
                        UINTN* NumBytes, const void* Buffer) {
  if (Lba * kBlockSize + Offset + *NumBytes > mVolume.Bytes.size()) return EFI_INVALID_PARAMETER;
  // Programming can only clear bits, so data written over a block that was not erased would come
  // out as a mix and fail the checks.
  for (UINTN Index = 0; Index < *NumBytes; ++Index)
    At(Lba, Offset)[Index] &= static_cast<const UINT8*>(Buffer)[Index];
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI EraseBlocks(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This, ...) {
  __builtin_ms_va_list Arguments;
  __builtin_ms_va_start(Arguments, This);
  // The variable arguments are pairs of a first block and a count, ended by the terminator in
  // place of a block.
  for (EFI_LBA Lba = __builtin_va_arg(Arguments, EFI_LBA); Lba != EFI_LBA_LIST_TERMINATOR;
       Lba = __builtin_va_arg(Arguments, EFI_LBA)) {
    const UINT64 Count = __builtin_va_arg(Arguments, UINT64);
    SetMem(At(Lba, 0), Count * kBlockSize, 0xFF);
  }
  __builtin_ms_va_end(Arguments);
  return EFI_SUCCESS;
}

class GeometryTest : public MmTest {};

TEST_F(GeometryTest, WorkingBlockEndsWithTheBlockOfTheWorkSpace) {
  mVolume.Protocol = {GetAttributes, nullptr, GetPhysicalAddress, GetBlockSize,
                      Read,          Write,   EraseBlocks,        nullptr};
  ASSERT_EQ(FtwMmInitialize(gImageHandle, gST), EFI_SUCCESS);
  // Without a volume the entry point still succeeds, but nothing is offered yet.
  EXPECT_EQ(Locate(MM_FAULT_TOLERANT_WRITE_PROTOCOL::kGuid), nullptr);

  // The fixed places, moved into this volume before it appears.
  mFtwDevice->WorkSpaceAddress = kBase + 3 * kBlockSize + 0xF000;
  mFtwDevice->SpareAreaAddress = kBase + 4 * kBlockSize;
  mFtwDevice->SpareAreaLength = 2 * kBlockSize;
  // The blocks of the working block before the work space hold something of their own.
  std::fill(At(2, 0), At(3, 0xF000), 0x5A);
  HostMm::Install(MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL::kGuid, &mVolume.Protocol);

  const FTW_DEVICE& Device = *mFtwDevice;
  EXPECT_EQ(Device.FtwWorkSpaceLba, 3U);
  EXPECT_EQ(Device.FtwWorkSpaceBase, 0xF000U);
  // Four blocks up to the work space's end are 0x40000 bytes, too many for a spare area of
  // 0x20000, so the two blocks 2 and 3 remain.
  EXPECT_EQ(Device.NumberOfWorkBlock, 2U);
  EXPECT_EQ(Device.FtwWorkBlockLba, 2U);
  // The work space lies 0x1F000 bytes into the working block, hence block 1 and offset 0xF000 of
  // the spare area.
  EXPECT_EQ(Device.WorkSpaceLbaInSpare, 1U);
  EXPECT_EQ(Device.WorkSpaceBaseInSpare, 0xF000U);
  EXPECT_EQ(Device.NumberOfSpareBlock, 2U);
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("Ftw: Both working and spare blocks are invalid, init workspace"));

  // The rewrite of the working block kept what lies before the work space.
  EXPECT_TRUE(std::all_of(At(2, 0), At(3, 0xF000), [](UINT8 Byte) { return Byte == 0x5A; }));
  // Checked in the volume's bytes rather than in the service's buffer, so the new header did reach
  // the flash.
  EXPECT_TRUE(FtwIsWorkSpaceValid(reinterpret_cast<FTW_WORKING_BLOCK_HEADER*>(At(3, 0xF000))));
  EXPECT_NE(Locate(MM_FAULT_TOLERANT_WRITE_PROTOCOL::kGuid), nullptr);
}

}  // namespace
