// The memory lock-box table, as DXE would leave it at 0x806000.
#include <cstring>

#include <Guid/LockBox.h>
#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Library/ImageEntry.h>
#include <Library/MmSealVaultLib.h>
#include <Library/PlatformLayoutLib.h>

namespace {

constexpr EFI_GUID kPlaced = "6C1F0A11-0000-4000-8000-0000000000A1"_guid;
constexpr EFI_GUID kKept = "6C1F0A11-0000-4000-8000-0000000000A2"_guid;
constexpr EFI_GUID kBehindEnd = "6C1F0A11-0000-4000-8000-0000000000A3"_guid;

class MemoryLockBoxTest : public testing::Test {
 protected:
  void SetUp() override {
    mTable = reinterpret_cast<MEMORY_LOCK_BOX_TABLE*>(Machine().AddMemory(
        PlatformLayout().LockBoxTable.Base, PlatformLayout().LockBoxTable.Size));
  }

  void Add(UINTN Index, const EFI_GUID& Guid, UINT8* Original, const UINT8* Copy, UINT32 Size,
           UINT64 Attributes) {
    mTable->Entries[Index] = {Guid, ToAddress(Original), ToAddress(Copy), Size, Attributes};
  }

  MEMORY_LOCK_BOX_TABLE* mTable = nullptr;
};

TEST_F(MemoryLockBoxTest, TheImageStampsTheSignatureAndNothingElse) {
  mTable->Entries[0].Size = 7;
  RunLibraryConstructors();
  EXPECT_EQ(mTable->Signature, 0x5347424CU);
  EXPECT_EQ(mTable->Entries[0].Size, 7U);
}

TEST_F(MemoryLockBoxTest, RestoresOneBox) {
  UINT8 Original[8] = {}, Other[8] = {};
  const UINT8 Copy[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Add(0, kPlaced, Original, Copy, 8, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  Add(1, kKept, Other, Copy, 8, 0);
  Add(3, kBehindEnd, Other, Copy, 8, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);

  UINT8 Buffer[8] = {};
  UINTN Length = 4;
  EXPECT_EQ(RestoreLockBox(kKept, Buffer, &Length), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Length, 8U);
  EXPECT_EQ(Buffer[0], 0);
  EXPECT_EQ(RestoreLockBox(kKept, Buffer, &Length), EFI_SUCCESS);
  EXPECT_EQ(Buffer[7], 8);
  EXPECT_EQ(RestoreLockBox(kKept, nullptr, nullptr), EFI_WRITE_PROTECTED);
  EXPECT_EQ(RestoreLockBox(kPlaced, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Original[3], 4);
  EXPECT_EQ(RestoreLockBox(kPlaced, Buffer, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RestoreLockBox(kPlaced, nullptr, &Length), EFI_INVALID_PARAMETER);
  // An entry of size 0 ends the table.
  EXPECT_EQ(RestoreLockBox(kBehindEnd, nullptr, nullptr), EFI_NOT_FOUND);
}

TEST_F(MemoryLockBoxTest, RestoresEveryBoxThatBelongsInPlace) {
  UINT8 First[4] = {}, Second[4] = {}, Kept[4] = {};
  const UINT8 Copy[4] = {9, 9, 9, 9};
  EXPECT_EQ(RestoreAllLockBoxInPlace(), EFI_SUCCESS);
  Add(0, kPlaced, First, Copy, 4, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  Add(1, kKept, Kept, Copy, 4, LOCK_BOX_ATTRIBUTE_RESTORE_IN_S3_ONLY);
  Add(kMemoryLockBoxEntryCount - 1, kBehindEnd, Second, Copy, 4, 0);
  for (UINTN Index = 2; Index + 1 < kMemoryLockBoxEntryCount; ++Index) {
    Add(Index, kBehindEnd, Second, Copy, 4, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  }
  EXPECT_EQ(RestoreAllLockBoxInPlace(), EFI_SUCCESS);
  EXPECT_EQ(First[0], 9);
  EXPECT_EQ(Second[3], 9);
  EXPECT_EQ(Kept[0], 0);
  EXPECT_EQ(RestoreLockBox(kBehindEnd, nullptr, nullptr), EFI_SUCCESS);
}

}  // namespace
