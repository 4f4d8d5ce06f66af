// The forwarder over NvStoreMm, through an MM communication protocol that hands each message to
// the handler of its GUID, as the foundation does.
#include <Guid/EventGroup.h>
#include <Protocol/MmCommunication.h>
#include <Protocol/VariableArch.h>
#include <Protocol/VariableLock.h>

#include "../../../VexModulePkg/Universal/Variable/RuntimeDxe/Test/NvStoreFixture.h"

EFI_STATUS EFIAPI VariableForwarderEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {

using testing::HasSubstr;
using testing::Optional;

HostMm* mMm = nullptr;

EFI_STATUS EFIAPI Communicate(const EFI_MM_COMMUNICATION_PROTOCOL*, void* CommBuffer, UINTN*) {
  auto* const Header = static_cast<EFI_MM_COMMUNICATE_HEADER*>(CommBuffer);
  UINTN Size = Header->MessageLength;
  return mMm->Communicate(&Header->HeaderGuid, Header + 1, Size);
}

EFI_MM_COMMUNICATION_PROTOCOL mCommunication{Communicate};

class VariableForwarderTest : public NvStoreTest {
 protected:
  void SetUp() override {
    mMm = this;
    DxeTest::Install(EFI_MM_COMMUNICATION_PROTOCOL::kGuid, &mCommunication);
    ASSERT_EQ(Boot(), EFI_SUCCESS);
  }

  void StartForwarder() { ASSERT_EQ(VariableForwarderEntry(gImageHandle, gST), EFI_SUCCESS); }

  EFI_STATUS Write(const CHAR16* Name, UINT32 Attributes, std::span<const UINT8> Data) {
    return gRT->SetVariable(Name, &kTestGuid, Attributes, Data.size(), Data.data());
  }
  std::optional<std::vector<UINT8>> Read(const CHAR16* Name) {
    std::vector<UINT8> Data(64);
    UINTN Size = 0;
    if (gRT->GetVariable(Name, &kTestGuid, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL)
      return std::nullopt;
    Data.resize(Size);
    if (gRT->GetVariable(Name, &kTestGuid, nullptr, &Size, Data.data()) != EFI_SUCCESS)
      return std::nullopt;
    return Data;
  }
  // The names under the tests' GUID.
  std::vector<std::u16string> Names() {
    std::vector<std::u16string> Result;
    CHAR16 Name[64] = {};
    EFI_GUID Guid{};
    for (;;) {
      UINTN Size = sizeof Name;
      const EFI_STATUS Status = gRT->GetNextVariableName(&Size, Name, &Guid);
      if (Status != EFI_SUCCESS) {
        EXPECT_EQ(Status, EFI_NOT_FOUND);
        return Result;
      }
      if (Guid == kTestGuid) Result.emplace_back(Name);
    }
  }

  // Reads through the caches and through requests give the same answers.
  void ExpectReadsWork() {
    ASSERT_EQ(Write(u"Alpha", kNvBsRt, Bytes(20, 1)), EFI_SUCCESS);
    ASSERT_EQ(Write(u"Beta", kBs, Bytes(3, 2)), EFI_SUCCESS);
    ASSERT_EQ(Write(u"Alpha", kNvBsRt, Bytes(40, 3)), EFI_SUCCESS);
    EXPECT_THAT(Read(u"Alpha"), Optional(Bytes(40, 3)));
    EXPECT_THAT(Read(u"Beta"), Optional(Bytes(3, 2)));
    EXPECT_EQ(Read(u"Gamma"), std::nullopt);
    EXPECT_THAT(Names(), testing::UnorderedElementsAre(u"Alpha", u"Beta"));
  }
};

TEST_F(VariableForwarderTest, ServesThroughTheCachesAndInstallsTheMarkers) {
  StartForwarder();
  EXPECT_THAT(Machine().DebugLog, HasSubstr("caches in use"));
  for (const EFI_GUID& Marker : {kVariableArchProtocolGuid, kVariableWriteArchProtocolGuid}) {
    void* Interface = nullptr;
    EXPECT_EQ(gBS->LocateProtocol(&Marker, nullptr, &Interface), EFI_SUCCESS);
  }
  ExpectReadsWork();
  // The stores on flash are what a new boot sees.
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  StartForwarder();
  EXPECT_THAT(Read(u"Alpha"), Optional(Bytes(40, 3)));
  EXPECT_EQ(Read(u"Beta"), std::nullopt);
}

// What flash holds reaches the caches as it is: a record without a name is nobody's, and one
// without data reads as empty.
TEST_F(VariableForwarderTest, OddRecordsFromFlashAreReadFromTheCaches) {
  PutNamelessRecord(u"Nameless");
  PutRecord(u"Empty", kNvBsRt, {});
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  StartForwarder();
  EXPECT_THAT(Machine().DebugLog, HasSubstr("caches in use"));
  EXPECT_THAT(Names(), testing::ElementsAre(u"Empty"));
  UINT8 Data[4];
  UINTN Size = sizeof Data;
  EXPECT_EQ(gRT->GetVariable(u"Empty", &kTestGuid, nullptr, &Size, Data), EFI_SUCCESS);
  EXPECT_EQ(Size, 0U);
}

// Caches can be registered only until the end of DXE; a forwarder started later asks MM each time.
TEST_F(VariableForwarderTest, ServesThroughRequestsWithoutCaches) {
  SignalEndOfDxe();
  StartForwarder();
  EXPECT_THAT(Machine().DebugLog, HasSubstr("caches absent"));
  ExpectReadsWork();
  CHAR16 Name[3] = {u'A', u'B', u'C'};
  UINTN Size = sizeof Name;
  EFI_GUID Guid{};
  EXPECT_EQ(gRT->GetNextVariableName(&Size, Name, &Guid), EFI_INVALID_PARAMETER);
}

TEST_F(VariableForwarderTest, OversizeWritesAreRefusedHere) {
  StartForwarder();
  EXPECT_EQ(Write(u"Huge", kNvBsRt, Bytes(0x3000, 1)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Write(u"Large", kNvBsRt, Bytes(0x2000 - 60 - 11, 1)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Write(u"Large", kNvBsRt, Bytes(0x2000 - 60 - 12, 1)), EFI_SUCCESS);
  UINT64 Maximum = 0;
  UINT64 Remaining = 0;
  UINT64 Largest = 0;
  ASSERT_EQ(gRT->QueryVariableInfo(kNvBsRt, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  EXPECT_EQ(Maximum, 0xDF9CU);
  EXPECT_LT(Remaining, Maximum - 0x1F00);
}

TEST_F(VariableForwarderTest, LocksHoldFromTheEndOfDxe) {
  StartForwarder();
  auto* Lock = static_cast<VARIABLE_LOCK_PROTOCOL*>(nullptr);
  ASSERT_EQ(
      gBS->LocateProtocol(&VARIABLE_LOCK_PROTOCOL::kGuid, nullptr, reinterpret_cast<void**>(&Lock)),
      EFI_SUCCESS);
  ASSERT_EQ(Write(u"Locked", kNvBsRt, Bytes(4, 1)), EFI_SUCCESS);
  EXPECT_EQ(Lock->RequestToLock(Lock, u"Locked", &kTestGuid), EFI_SUCCESS);
  SignalEndOfDxe();
  EXPECT_EQ(Write(u"Locked", kNvBsRt, Bytes(4, 2)), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Lock->RequestToLock(Lock, u"Other", &kTestGuid), EFI_ACCESS_DENIED);
}

TEST_F(VariableForwarderTest, AfterExitBootServicesOnlyRuntimeVariablesRemain) {
  StartForwarder();
  ASSERT_EQ(Write(u"BootOnly", kNvBs, Bytes(4, 1)), EFI_SUCCESS);
  ASSERT_EQ(Write(u"Runtime", kNvBsRt, Bytes(4, 1)), EFI_SUCCESS);
  SignalGroup(kEventExitBootServicesGuid);
  EXPECT_EQ(Read(u"BootOnly"), std::nullopt);
  EXPECT_THAT(Names(), testing::ElementsAre(u"Runtime"));
  EXPECT_EQ(Write(u"BootOnly", kNvBs, Bytes(4, 2)), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Write(u"Runtime", kNvBsRt, Bytes(4, 2)), EFI_SUCCESS);
  EXPECT_THAT(Read(u"Runtime"), Optional(Bytes(4, 2)));
}

}  // namespace
