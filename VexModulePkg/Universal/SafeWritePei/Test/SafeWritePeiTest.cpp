// SafeWritePei over journals built in a fake flash.
#include <cstring>

#include <Guid/VariableStore.h>
#include <Host/FakeHardware.h>
#include <Host/FakePeiServices.h>
#include <Host/HostTest.h>
#include <Library/PlatformLayoutLib.h>

#include "../SafeWritePei.h"

namespace {

using testing::HasSubstr;

constexpr UINT8 kDone = 0;              // Every flag set.
constexpr UINT8 kStaged = 0xFF & ~0x2;  // SpareComplete only.

struct Write {
  UINT8 HeaderState = 0xFF & ~0x3;  // Allocated, not complete.
  UINT64 NumberOfWrites = 1;
  UINT64 PrivateDataSize = 0;
  std::vector<UINT8> RecordStates = {kStaged};
  INT64 RelativeOffset = -0x10000;
};

class SafeWritePeiTest : public testing::Test {
 protected:
  void SetUp() override {
    StartFakePei();
    mFlash = Machine().AddMemory(PlatformLayout().VariableVolume.Base,
                                 PlatformLayout().VariableVolume.Size);
    std::memset(mFlash, 0xFF, PlatformLayout().VariableVolume.Size);
  }

  UINT8* At(UINT64 Address) { return mFlash + (Address - PlatformLayout().VariableVolume.Base); }

  void PutHeader(UINT64 Address, const EFI_GUID& Signature = gCorvatWorkingBlockSignatureGuid,
                 UINT8 State = 0xFE, UINT64 QueueSize = 0xFE0) {
    FTW_WORKING_BLOCK_HEADER Header{Signature, 0x642CAF2C, {State}, {0xFF, 0xFF, 0xFF}, QueueSize};
    std::memcpy(At(Address), &Header, sizeof Header);
  }

  // Writes the journal's headers one after the other behind a valid working block header.
  void PutJournal(const std::vector<Write>& Writes,
                  UINT64 Base = PlatformLayout().WorkingBlock.Base) {
    PutHeader(Base);
    UINT64 Address = Base + sizeof(FTW_WORKING_BLOCK_HEADER);
    for (const Write& Each : Writes) {
      FTW_WRITE_HEADER Header{};
      std::memset(&Header, 0xFF, sizeof Header);
      Header.State.Bits = Each.HeaderState;
      Header.NumberOfWrites = Each.NumberOfWrites;
      Header.PrivateDataSize = Each.PrivateDataSize;
      std::memcpy(At(Address), &Header, sizeof Header);
      Address += sizeof Header;
      for (const UINT8 State : Each.RecordStates) {
        FTW_WRITE_RECORD Record{{State}, {}, 0, 0, 0x10000, Each.RelativeOffset};
        std::memcpy(At(Address), &Record, sizeof Record);
        Address += sizeof Record + Each.PrivateDataSize;
      }
    }
  }

  // The target that the HOB names, or 0 for no HOB.
  UINT64 RunAndFindTarget() {
    EXPECT_EQ(SafeWritePeiImageEntry(nullptr, Pei().Services()), EFI_SUCCESS);
    EXPECT_TRUE(Pei().Has(FTW_LAST_WRITE_DATA::kGuid));
    const auto Hobs = Pei().GuidHobs(FTW_LAST_WRITE_DATA::kGuid);
    if (Hobs.empty()) return 0;
    EXPECT_EQ(Hobs.size(), 1U);
    FTW_LAST_WRITE_DATA Data;
    std::memcpy(&Data, Hobs[0].data(), sizeof Data);
    EXPECT_EQ(Data.SpareAddress, PlatformLayout().SpareArea.Base);
    EXPECT_EQ(Data.Length, PlatformLayout().SpareArea.Size);
    return Data.TargetAddress;
  }

  UINT8* mFlash = nullptr;
};

struct JournalCase {
  const char* Name;
  std::vector<Write> Writes;
  UINT64 Target;
};

TEST_F(SafeWritePeiTest, TheLastWriteDecides) {
  const Write Finished{.HeaderState = kDone, .RecordStates = {kDone}};
  const std::vector<JournalCase> Cases = {
      {"erased journal", {}, 0},
      {"clean shutdown", {Finished, Finished}, 0},
      {"staged into the whole store", {Finished, Write{}}, 0xFFE00000},
      {"staged into the next block", {Write{.RelativeOffset = -0xF000}}, 0xFFE01000},
      {"not yet staged", {Write{.RecordStates = {0xFF}}}, 0},
      {"first unfinished record decides",
       {Write{.NumberOfWrites = 3, .PrivateDataSize = 8, .RecordStates = {kDone, kStaged, 0xFF}}},
       0xFFE00000},
      {"all records finished, header open",
       {Write{.NumberOfWrites = 2, .RecordStates = {kDone, kDone}}},
       0},
      {"no records", {Write{.NumberOfWrites = 0, .RecordStates = {}}}, 0},
      {"records pass the work space", {Write{.NumberOfWrites = 110}}, 0},
      {"a size that wraps",
       {Write{.HeaderState = kDone, .NumberOfWrites = 2, .PrivateDataSize = UINT64_MAX - 39}},
       0},
      {"a stride that wraps to the start",
       {Write{.HeaderState = kDone, .NumberOfWrites = 1ULL << 59, .PrivateDataSize = 0}},
       0},
  };
  for (const JournalCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    SetUp();
    PutJournal(Case.Writes);
    EXPECT_EQ(RunAndFindTarget(), Case.Target);
  }
}

TEST_F(SafeWritePeiTest, AJournalThatFillsTheWorkSpaceHasNoPendingWrite) {
  // The one header and its record end exactly at 0x1000.
  PutJournal({Write{.HeaderState = kDone, .PrivateDataSize = 0x1000 - 32 - 80}});
  EXPECT_EQ(RunAndFindTarget(), 0U);
}

TEST_F(SafeWritePeiTest, ChecksTheWorkingBlockHeader) {
  struct Case {
    EFI_GUID Signature;
    UINT8 State;
    UINT64 QueueSize;
    UINT8 FirstQueueByte;
    bool Valid;
    const char* Message;
  };
  const Case Cases[] = {
      {gCorvatWorkingBlockSignatureGuid, 0xFE, 0xFE0, 0xFF, true, ""},
      {gCorvatWorkingBlockSignatureGuid, 0xFC, 0xFE0, 0xFF, false, "valid bit check error"},
      {gCorvatWorkingBlockSignatureGuid, 0xFF, 0xFE0, 0xFF, false, "valid bit check error"},
      {gCorvatWorkingBlockSignatureGuid, 0xFE, 0xFE8, 0xFF, false, "WriteQueueSize check error"},
      {kSystemNvDataVolumeGuid, 0xFE, 0xFE0, 0xFF, true, "signature check error"},
      {kSystemNvDataVolumeGuid, 0xFE, 0xFE0, 0x00, false, "Old format FTW structure"},
      {kAuthVariableStoreGuid, 0xFE, 0xFE0, 0xFF, false, "signature check error"},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Message);
    Machine().DebugLog.clear();
    PutHeader(PlatformLayout().WorkingBlock.Base, Each.Signature, Each.State, Each.QueueSize);
    *At(PlatformLayout().WorkingBlock.Base + 32) = Each.FirstQueueByte;
    EXPECT_EQ(SafeWriteCheckWorkSpace({At(PlatformLayout().WorkingBlock.Base), 0x1000}),
              Each.Valid);
    EXPECT_THAT(Machine().DebugLog, HasSubstr(Each.Message));
  }
  EXPECT_FALSE(SafeWriteCheckWorkSpace({}));
}

TEST_F(SafeWritePeiTest, AWorkSpaceInTheSpareAreaStandsForItsBlock) {
  struct Case {
    UINT64 Copy;
    UINT64 Target;
  };
  for (const Case Each :
       {Case{0xFFE1F000, 0xFFE00000}, Case{0xFFE10000, 0xFFE0F000}, Case{0xFFE18010, 0xFFE06FF0}}) {
    SetUp();
    PutHeader(PlatformLayout().WorkingBlock.Base, gCorvatWorkingBlockSignatureGuid, 0xFC);
    PutHeader(Each.Copy);
    EXPECT_EQ(RunAndFindTarget(), Each.Target);
    EXPECT_THAT(Machine().DebugLog, HasSubstr("workspace in spare block is at 0x"));
  }
}

TEST_F(SafeWritePeiTest, NoValidWorkSpaceAnywhereBuildsNoHob) {
  PutHeader(PlatformLayout().SpareArea.Base + 0x800, gCorvatWorkingBlockSignatureGuid, 0xFF);
  EXPECT_EQ(RunAndFindTarget(), 0U);
  EXPECT_THAT(Machine().DebugLog, HasSubstr("Both working and spare block are invalid"));
}

}  // namespace
