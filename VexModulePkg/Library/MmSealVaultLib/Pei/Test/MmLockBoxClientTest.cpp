// The MM lock-box client, over a fake MM communication PPI and a fake SMRAM image.
#include <cstring>
#include <map>

#include <Guid/AcpiS3Context.h>
#include <Guid/LockBox.h>
#include <Host/FakeHardware.h>
#include <Host/FakePeiServices.h>
#include <Host/HostTest.h>
#include <Library/ListLib.h>
#include <Library/MmSealVaultLib.h>
#include <Pi/MmSystemTable.h>
#include <Ppi/MmAccess.h>
#include <Ppi/MmCommunication.h>

namespace {

using testing::HasSubstr;

constexpr EFI_GUID kBox = "6C1F0A11-0000-4000-8000-0000000000B1"_guid;
constexpr EFI_GUID kInPlace = "6C1F0A11-0000-4000-8000-0000000000B2"_guid;

// SMRAM as the MM drivers leave it: the S3 state page, the system table, the context and boxes.
struct FakeSmram {
  FakeSmram() {
    std::memset(ResumeState, 0, sizeof ResumeState);
    const UINT64 Smst = ToAddress(&SystemTable);
    std::memcpy(ResumeState + 90, &Smst, sizeof Smst);
    Tables[0] = {"6C1F0A11-0000-4000-8000-0000000000BF"_guid, nullptr};
    Tables[1] = {kLockBoxCommunicationGuid, &Context};
    SystemTable.NumberOfTableEntries = 2;
    SystemTable.MmConfigurationTable = Tables;
    Context.LockBoxDataAddress = ToAddress(&Head);
    InitListHead(&Head);
    Add(Boxes[0], kBox, 0, KeptCopy);
    Add(Boxes[1], kInPlace, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE, PlacedCopy);
  }

  void Add(LOCK_BOX_ENTRY& Box, const EFI_GUID& Guid, UINT64 Attributes, const UINT8 (&Copy)[8]) {
    Box = {.Guid = Guid,
           .Buffer = ToAddress(Original),
           .Length = sizeof Copy,
           .Attributes = Attributes,
           .SmramBuffer = ToAddress(Copy)};
    InsertNodeAtTail(&Head, &Box.Link);
  }

  alignas(8) UINT8 ResumeState[0x1000];
  EFI_MM_SYSTEM_TABLE SystemTable{};
  EFI_CONFIGURATION_TABLE Tables[2];
  LOCK_BOX_CONTEXT Context{};
  LIST_NODE Head;
  LOCK_BOX_ENTRY Boxes[2];
  UINT8 KeptCopy[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  UINT8 PlacedCopy[8] = {2, 2, 2, 2, 2, 2, 2, 2};
  UINT8 Original[8] = {};
};

// The service, as far as the client sees it.
struct FakeCommunication : EFI_PEI_MM_COMMUNICATION_PPI {
  FakeCommunication() : EFI_PEI_MM_COMMUNICATION_PPI{Communicate} {}

  static EFI_STATUS EFIAPI Communicate(const EFI_PEI_MM_COMMUNICATION_PPI* This, void* Buffer,
                                       UINTN* Size) {
    auto& Self = *static_cast<const FakeCommunication*>(This);
    Self.Sizes->push_back(*Size);
    if (Self.Answer != EFI_SUCCESS) return Self.Answer;
    auto* const Header = static_cast<EFI_MM_COMMUNICATE_HEADER*>(Buffer);
    EXPECT_EQ(Header->HeaderGuid, kLockBoxCommunicationGuid);
    auto* const Request = AtOffset<LOCK_BOX_RESTORE_REQUEST>(Buffer, sizeof *Header);
    EXPECT_EQ(Request->Header.ReturnStatus, kLockBoxNotServed);
    EXPECT_EQ(Request->Header.DataLength, Header->MessageLength);
    if (Request->Header.Command == LockBoxCommand::Restore) {
      EXPECT_EQ(Header->MessageLength, sizeof(LOCK_BOX_RESTORE_REQUEST));
      Request->Length = 0x1234;
      Request->Header.ReturnStatus = Request->Guid == kBox ? 0 : 14;  // EFI_NOT_FOUND's code.
    } else {
      EXPECT_EQ(Header->MessageLength, sizeof(LOCK_BOX_COMM_HEADER));
      Request->Header.ReturnStatus = 0;
    }
    return EFI_SUCCESS;
  }

  EFI_STATUS Answer = EFI_SUCCESS;
  std::vector<UINTN>* Sizes;
};

EFI_STATUS EFIAPI OpenRange(EFI_PEI_SERVICES**, EFI_PEI_MM_ACCESS_PPI* This, UINTN Index) {
  if (Index > 1) return EFI_INVALID_PARAMETER;
  This->OpenState = true;
  return EFI_SUCCESS;
}

class MmLockBoxClientTest : public testing::Test {
 protected:
  void SetUp() override {
    StartFakePei();
    EFI_SMRAM_DESCRIPTOR Range{0, ToAddress(mSmram.ResumeState), 0x1000, EFI_SMRAM_CLOSED};
    Pei().AddGuidHob(kAcpiVariableGuid, Bytes(AtOffset(&Range, 0), AtOffset(&Range, 32)));
    mAccess.Open = OpenRange;
    Pei().Install(EFI_PEI_MM_ACCESS_PPI::kGuid, &mAccess);
    mCommunication.Sizes = &mSizes;
  }

  FakeSmram mSmram;
  EFI_PEI_MM_ACCESS_PPI mAccess{};
  FakeCommunication mCommunication;
  std::vector<UINTN> mSizes;
};

TEST_F(MmLockBoxClientTest, AsksTheService) {
  Pei().Install(EFI_PEI_MM_COMMUNICATION_PPI::kGuid, &mCommunication);
  UINT64 Buffer = 0;
  UINTN Length = sizeof Buffer;
  EXPECT_EQ(RestoreLockBox(kBox, &Buffer, &Length), EFI_SUCCESS);
  EXPECT_EQ(Length, 0x1234U);
  EXPECT_EQ(RestoreLockBox(kInPlace, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(RestoreAllLockBoxInPlace(), EFI_SUCCESS);
  EXPECT_EQ(mSizes, (std::vector<UINTN>{72, 72, 40}));
  EXPECT_FALSE(mAccess.OpenState);

  // A call that fails leaves the request unanswered, which is an error.
  mCommunication.Answer = EFI_ACCESS_DENIED;
  EXPECT_TRUE(EFI_ERROR(RestoreLockBox(kBox, &Buffer, &Length)));
  EXPECT_EQ(RestoreLockBox(kBox, &Buffer, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(MmLockBoxClientTest, ReadsSmramWhenMmCannotBeAsked) {
  for (const bool HasPpi : {false, true}) {
    SCOPED_TRACE(HasPpi);
    if (HasPpi) {
      mCommunication.Answer = EFI_NOT_STARTED;
      Pei().Install(EFI_PEI_MM_COMMUNICATION_PPI::kGuid, &mCommunication);
    }
    std::memset(mSmram.Original, 0, sizeof mSmram.Original);
    UINT8 Buffer[8] = {};
    UINTN Length = 4;
    EXPECT_EQ(RestoreLockBox(kBox, Buffer, &Length), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Length, 8U);
    EXPECT_EQ(RestoreLockBox(kBox, Buffer, &Length), EFI_SUCCESS);
    EXPECT_EQ(Buffer[7], 1);
    EXPECT_EQ(RestoreLockBox(kBox, nullptr, nullptr), EFI_WRITE_PROTECTED);
    EXPECT_EQ(RestoreLockBox(kInPlace, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(mSmram.Original[0], 2);
    EXPECT_EQ(RestoreLockBox(mSmram.Tables[0].VendorGuid, nullptr, nullptr), EFI_NOT_FOUND);

    std::memset(mSmram.Original, 0, sizeof mSmram.Original);
    EXPECT_EQ(RestoreAllLockBoxInPlace(), EFI_SUCCESS);
    EXPECT_EQ(mSmram.Original[7], 2);
    EXPECT_TRUE(mAccess.OpenState);
  }
  EXPECT_THAT(Machine().DebugLog, HasSubstr("MmSealVaultPeiLib LocatePpi - (Not Found)"));
  EXPECT_THAT(Machine().DebugLog, HasSubstr("MmSealVaultPeiLib Communicate - (Not started)"));
}

TEST_F(MmLockBoxClientTest, SmramWithoutTheContextIsAnError) {
  mSmram.SystemTable.NumberOfTableEntries = 1;
  EXPECT_ASSERTION(RestoreAllLockBoxInPlace(), "MmSealVaultContext != ((void *) 0)");
}

}  // namespace
