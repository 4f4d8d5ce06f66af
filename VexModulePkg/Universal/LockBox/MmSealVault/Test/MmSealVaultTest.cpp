// MmSealVault: the library's boxes, reached through the handler as DXE and PEI reach them.
#include <cstring>
#include <random>
#include <vector>

#include <Guid/LockBox.h>
#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Host/MmTest.h>
#include <Library/ListLib.h>
#include <Protocol/MmEndOfS3.h>

#include "../MmSealVault.h"

namespace {

using testing::Each;
using testing::ElementsAreArray;
using testing::HasSubstr;

constexpr EFI_GUID kBox = "6C1F0A11-0000-4000-8000-0000000000B1"_guid;
constexpr EFI_GUID kOther = "6C1F0A11-0000-4000-8000-0000000000B2"_guid;

class MmSealVaultTest : public MmTest {
 protected:
  void SetUp() override { ASSERT_EQ(MmSealVaultImageEntry(gImageHandle, gST), EFI_SUCCESS); }

  template <typename Request>
  EFI_STATUS Send(Request& Message, LockBoxCommand Command, UINTN Size = sizeof(Request)) {
    auto& Header = reinterpret_cast<LOCK_BOX_COMM_HEADER&>(Message);
    Header.Command = Command;
    Header.ReturnStatus = kUntouched;
    Communicate(kLockBoxCommunicationGuid, Message, Size);
    return Header.ReturnStatus;
  }

  EFI_STATUS Save(const EFI_GUID& Guid, std::vector<UINT8>& Source) {
    LOCK_BOX_SAVE_REQUEST Request{
        .Header = {}, .Guid = Guid, .Buffer = ToAddress(Source.data()), .Length = Source.size()};
    return Send(Request, LockBoxCommand::Save);
  }
  EFI_STATUS SetAttributes(const EFI_GUID& Guid, UINT64 Attributes) {
    LOCK_BOX_ATTRIBUTES_REQUEST Request{.Header = {}, .Guid = Guid, .Attributes = Attributes};
    return Send(Request, LockBoxCommand::SetAttributes);
  }
  EFI_STATUS Update(const EFI_GUID& Guid, UINT64 Offset, std::vector<UINT8>& Source) {
    LOCK_BOX_UPDATE_REQUEST Request{.Header = {},
                                    .Guid = Guid,
                                    .Offset = Offset,
                                    .Buffer = ToAddress(Source.data()),
                                    .Length = Source.size()};
    return Send(Request, LockBoxCommand::Update);
  }
  EFI_STATUS Restore(const EFI_GUID& Guid, std::vector<UINT8>* Target, UINT64* Length = nullptr) {
    LOCK_BOX_RESTORE_REQUEST Request{.Header = {},
                                     .Guid = Guid,
                                     .Buffer = Target ? ToAddress(Target->data()) : 0,
                                     .Length = Target ? Target->size() : 0};
    const EFI_STATUS Status = Send(Request, LockBoxCommand::Restore);
    if (Length != nullptr) *Length = Request.Length;
    return Status;
  }

  // The queue that the S3 resume path walks, found as it finds it.
  std::vector<LOCK_BOX_ENTRY*> Queue() {
    const auto* Context =
        static_cast<const LOCK_BOX_CONTEXT*>(ConfigurationTable(kLockBoxCommunicationGuid));
    EXPECT_NE(Context, nullptr);
    std::vector<LOCK_BOX_ENTRY*> Boxes;
    const auto* Head = ToPointer<const LIST_NODE>(Context->LockBoxDataAddress);
    for (const LIST_NODE* Node = Head->ForwardLink; Node != Head; Node = Node->ForwardLink)
      Boxes.push_back(
          reinterpret_cast<LOCK_BOX_ENTRY*>(ToAddress(Node) - offsetof(LOCK_BOX_ENTRY, Link)));
    return Boxes;
  }

  static constexpr EFI_STATUS kUntouched = 0x5A5A;
};

TEST_F(MmSealVaultTest, SavedBoxIsRestoredByteForByteAfterItsSourceChanged) {
  std::vector<UINT8> Source(0x1801);
  for (UINTN Index = 0; Index < Source.size(); ++Index) Source[Index] = static_cast<UINT8>(Index);
  const auto Saved = Source;
  ASSERT_EQ(Save(kBox, Source), EFI_SUCCESS);
  std::ranges::fill(Source, 0);

  std::vector<UINT8> Target(0x2000, 0xEE);
  UINT64 Length = 0;
  ASSERT_EQ(Restore(kBox, &Target, &Length), EFI_SUCCESS);
  EXPECT_EQ(Length, Saved.size());
  EXPECT_TRUE(std::equal(Saved.begin(), Saved.end(), Target.begin()));

  ASSERT_EQ(SetAttributes(kBox, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE), EFI_SUCCESS);
  ASSERT_EQ(Restore(kBox, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Source, Saved);

  const auto Boxes = Queue();
  ASSERT_EQ(Boxes.size(), 1U);
  EXPECT_EQ(Boxes[0]->Signature, MakeSignature("LOCKBOXD"));
  EXPECT_EQ(Boxes[0]->Buffer, ToAddress(Source.data()));
  EXPECT_EQ(Boxes[0]->SmramBuffer % EFI_PAGE_SIZE, 0U);
}

TEST_F(MmSealVaultTest, SaveRefusesAnExistingNameAndAnEmptyBox) {
  std::vector<UINT8> First(0x18, 1);
  std::vector<UINT8> Second(0x18, 2);
  std::vector<UINT8> Empty;
  ASSERT_EQ(Save(kBox, First), EFI_SUCCESS);
  EXPECT_EQ(Save(kBox, Second), EFI_ALREADY_STARTED);
  EXPECT_EQ(Save(kOther, Empty), EFI_INVALID_PARAMETER);
  std::vector<UINT8> Target(0x18);
  ASSERT_EQ(Restore(kBox, &Target), EFI_SUCCESS);
  EXPECT_EQ(Target, First);
}

TEST_F(MmSealVaultTest, UpdateGrowsOnlyBoxesRestoredOnS3) {
  std::vector<UINT8> Small(0x18, 0x11);
  std::vector<UINT8> Page(0x1000, 0x22);
  std::vector<UINT8> Patch(0x10, 0x33);
  ASSERT_EQ(Save(kBox, Small), EFI_SUCCESS);
  EXPECT_EQ(Update(kBox, 0x10, Patch), EFI_BUFFER_TOO_SMALL);

  ASSERT_EQ(SetAttributes(kBox, LOCK_BOX_ATTRIBUTE_RESTORE_IN_S3_ONLY), EFI_SUCCESS);
  const EFI_PHYSICAL_ADDRESS Before = Queue()[0]->SmramBuffer;
  ASSERT_EQ(Update(kBox, 0x10, Patch), EFI_SUCCESS);
  EXPECT_EQ(Queue()[0]->Length, 0x20U);
  EXPECT_EQ(Queue()[0]->SmramBuffer, Before);

  ASSERT_EQ(Save(kOther, Page), EFI_SUCCESS);
  ASSERT_EQ(SetAttributes(kOther, LOCK_BOX_ATTRIBUTE_RESTORE_IN_S3_ONLY), EFI_SUCCESS);
  ASSERT_EQ(Update(kOther, 0x1800, Patch), EFI_SUCCESS);
  std::vector<UINT8> Target(0x1810);
  ASSERT_EQ(Restore(kOther, &Target), EFI_SUCCESS);
  EXPECT_THAT(std::span(Target).first(0x1000), Each(0x22));
  EXPECT_THAT(std::span(Target).subspan(0x1000, 0x800), Each(0));
  EXPECT_THAT(std::span(Target).subspan(0x1800), Each(0x33));

  EXPECT_EQ(Update(kOther, UINT64_MAX - 4, Patch), EFI_INVALID_PARAMETER);
  // Its source holds only the first page: restored there, the box would overrun it.
  ASSERT_EQ(SetAttributes(kOther, 0), EFI_SUCCESS);
  EXPECT_EQ(SetAttributes(kOther, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE), EFI_INVALID_PARAMETER);
}

TEST_F(MmSealVaultTest, BoxHasOneAttributeAtMost) {
  struct Case {
    UINT64 Attributes;
    EFI_STATUS Status;
  };
  std::vector<UINT8> Source(8, 1);
  ASSERT_EQ(Save(kBox, Source), EFI_SUCCESS);
  for (const Case& Each :
       {Case{3, EFI_INVALID_PARAMETER}, Case{4, EFI_INVALID_PARAMETER},
        Case{LOCK_BOX_ATTRIBUTE_RESTORE_IN_S3_ONLY, EFI_SUCCESS},
        Case{LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE, EFI_INVALID_PARAMETER}, Case{0, EFI_SUCCESS},
        Case{LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE, EFI_SUCCESS}}) {
    SCOPED_TRACE(Each.Attributes);
    EXPECT_EQ(SetAttributes(kBox, Each.Attributes), Each.Status);
  }
  EXPECT_EQ(SetAttributes(kOther, 0), EFI_NOT_FOUND);
}

TEST_F(MmSealVaultTest, RestoreNeedsRoomOrThePlaceAttribute) {
  std::vector<UINT8> Source(0x20, 7);
  ASSERT_EQ(Save(kBox, Source), EFI_SUCCESS);
  EXPECT_EQ(Restore(kBox, nullptr), EFI_WRITE_PROTECTED);
  std::vector<UINT8> Short(0x1F);
  UINT64 Length = 0;
  EXPECT_EQ(Restore(kBox, &Short, &Length), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Length, 0x20U);
  EXPECT_EQ(Restore(kOther, &Short), EFI_NOT_FOUND);

  LOCK_BOX_COMM_HEADER All{};
  EXPECT_EQ(Send(All, LockBoxCommand::RestoreAllInPlace), EFI_SUCCESS);
}

TEST_F(MmSealVaultTest, ReadyToLockStopsChangesButNotRestores) {
  std::vector<UINT8> Plain(8, 1);
  std::vector<UINT8> S3Only(8, 2);
  ASSERT_EQ(Save(kBox, Plain), EFI_SUCCESS);
  ASSERT_EQ(Save(kOther, S3Only), EFI_SUCCESS);
  ASSERT_EQ(SetAttributes(kOther, LOCK_BOX_ATTRIBUTE_RESTORE_IN_S3_ONLY), EFI_SUCCESS);
  SignalReadyToLock();

  std::vector<UINT8> New(8, 3);
  EXPECT_EQ(Save(kBox, New), EFI_ACCESS_DENIED);
  EXPECT_THAT(Machine().DebugLog, HasSubstr("MmSealVault Locked!"));
  EXPECT_EQ(Update(kBox, 0, New), EFI_ACCESS_DENIED);
  EXPECT_EQ(SetAttributes(kBox, 0), EFI_ACCESS_DENIED);
  std::vector<UINT8> Target(8);
  EXPECT_EQ(Restore(kBox, &Target), EFI_SUCCESS);
  EXPECT_EQ(Target, Plain);
  EXPECT_EQ(Restore(kOther, &Target), EFI_ACCESS_DENIED);

  // The end of an S3 resume changes nothing for a box restored on S3 only.
  Signal(kMmEndOfS3ProtocolGuid);
  EXPECT_EQ(Restore(kOther, &Target), EFI_ACCESS_DENIED);
}

TEST_F(MmSealVaultTest, MalformedRequestsAreNotServed) {
  struct Case {
    LockBoxCommand Command;
    UINTN Size;
    const char* Message;
  };
  std::vector<UINT8> Bytes(64);
  for (const Case& Each :
       {Case{LockBoxCommand::Save, 47, "SAVE invalid!"},
        Case{LockBoxCommand::Update, 55, "UPDATE invalid!"},
        Case{LockBoxCommand::Restore, 47, "RESTORE invalid!"},
        Case{LockBoxCommand::SetAttributes, 39, "SET_ATTRIBUTES invalid!"},
        Case{static_cast<LockBoxCommand>(6), 64, "MmSealVault Command invalid!"}}) {
    SCOPED_TRACE(Each.Message);
    std::ranges::fill(Bytes, 0);
    auto& Header = *reinterpret_cast<LOCK_BOX_COMM_HEADER*>(Bytes.data());
    Header.Command = Each.Command;
    UINTN Size = Each.Size;
    Communicate(&kLockBoxCommunicationGuid, Bytes.data(), Size);
    EXPECT_EQ(Header.ReturnStatus, kLockBoxNotServed);
    EXPECT_EQ(Header.Command, LockBoxCommand::Done);
    EXPECT_THAT(Machine().DebugLog, HasSubstr(Each.Message));
  }

  LOCK_BOX_COMM_HEADER Short{LockBoxCommand::RestoreAllInPlace, 0, kUntouched};
  UINTN Size = sizeof Short - 1;
  Communicate(&kLockBoxCommunicationGuid, &Short, Size);
  EXPECT_EQ(Short.ReturnStatus, kUntouched);

  LOCK_BOX_COMM_HEADER InSmram{LockBoxCommand::RestoreAllInPlace, 0, kUntouched};
  Smram.push_back({ToAddress(&InSmram), 1});
  Size = sizeof InSmram;
  Communicate(&kLockBoxCommunicationGuid, &InSmram, Size);
  EXPECT_EQ(InSmram.ReturnStatus, kUntouched);
  EXPECT_EQ(InSmram.Command, LockBoxCommand::RestoreAllInPlace);
}

TEST_F(MmSealVaultTest, BuffersThatTouchSmramOrWrapAreRefused) {
  std::vector<UINT8> Source(16, 1);
  std::vector<UINT8> Secret(16, 0x5E);
  Smram.push_back({ToAddress(Secret.data()), Secret.size()});
  ASSERT_EQ(Save(kBox, Source), EFI_SUCCESS);
  EXPECT_EQ(Save(kOther, Secret), EFI_ACCESS_DENIED);
  EXPECT_EQ(Update(kBox, 0, Secret), EFI_ACCESS_DENIED);
  EXPECT_EQ(Restore(kBox, &Secret), EFI_ACCESS_DENIED);
  EXPECT_THAT(Secret, Each(0x5E));

  LOCK_BOX_SAVE_REQUEST Wraps{.Header = {}, .Guid = kOther, .Buffer = UINT64_MAX - 7, .Length = 16};
  EXPECT_EQ(Send(Wraps, LockBoxCommand::Save), EFI_ACCESS_DENIED);
}

}  // namespace
