// The communication driver over a fake mailbox and MMI trigger, before and after the change to
// virtual addresses.
#include <Base/Address.h>
#include <Guid/EventGroup.h>
#include <Host/DxeTest.h>
#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Protocol/MmCommunication.h>
#include <Protocol/MmCoreMailbox.h>
#include <Protocol/SmmControl2.h>

extern "C" EFI_STATUS EFIAPI ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE* SystemTable);

namespace {

using testing::HasSubstr;
using testing::Not;

constexpr UINTN kHeaderSize = sizeof(EFI_MM_COMMUNICATE_HEADER);
// MM's view of a request: an address that the driver must not read through, as a physical
// address after the change to virtual addresses need not be mapped.
constexpr UINT64 kUnmapped = 0x1000;

// A mailbox and the trigger that serves it, as MM would: it notes the request and answers. A late
// MMI leaves the answer to the test, as one that reaches the processor after the trigger returns.
struct FakeMm {
  MM_CORE_MAILBOX Mailbox{};
  EFI_SMM_CONTROL2_PROTOCOL Control{Trigger, nullptr, 0};
  bool Late = false;
  UINT64 SeenBuffer = 0;
  UINT64 SeenSize = 0;
  UINTN Triggers = 0;

  void Answer() {
    SeenBuffer = Mailbox.CommBuffer;
    SeenSize = Mailbox.CommSize;
    Mailbox.CommSize = kHeaderSize + 4;
    Mailbox.Status = EFI_NOT_FOUND;
  }

  static EFI_STATUS EFIAPI Trigger(const EFI_SMM_CONTROL2_PROTOCOL* This, UINT8*, UINT8*, BOOLEAN,
                                   UINTN) {
    auto& Mm = *reinterpret_cast<FakeMm*>(ToAddress(This) - offsetof(FakeMm, Control));
    ++Mm.Triggers;
    if (!Mm.Late) Mm.Answer();
    return EFI_SUCCESS;
  }
};

// At the change to virtual addresses the boot-time mailbox and trigger move to the second ones.
FakeMm* mBoot = nullptr;
FakeMm* mVirtual = nullptr;

EFI_STATUS EFIAPI ConvertPointer(UINTN, void** Address) {
  if (*Address == &mBoot->Mailbox) {
    *Address = &mVirtual->Mailbox;
  } else if (*Address == &mBoot->Control) {
    *Address = &mVirtual->Control;
  } else {
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

class MmCommunicationDxeTest : public DxeTest {
 protected:
  void SetUp() override {
    mBoot = &Boot;
    mVirtual = &Virtual;
    Install(Boot.Mailbox);
    Install(Boot.Control);
    gRT->ConvertPointer = ConvertPointer;
    ASSERT_EQ(ModuleEntryPoint(gImageHandle, gST), EFI_SUCCESS);
    ASSERT_EQ(LocateProtocol(Communication), EFI_SUCCESS);
  }

  EFI_STATUS Send(void* Buffer, UINTN* Size) {
    return Communication->Communicate(Communication, Buffer, Size);
  }

  FakeMm Boot;
  FakeMm Virtual;
  EFI_MM_COMMUNICATION_PROTOCOL* Communication = nullptr;
};

TEST_F(MmCommunicationDxeTest, PassesARequestOfGivenSizeUnreadAndReturnsTheAnswer) {
  UINTN Size = kHeaderSize + 16;
  EXPECT_EQ(Send(ToPointer(kUnmapped), &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Boot.SeenBuffer, kUnmapped);
  EXPECT_EQ(Boot.SeenSize, kHeaderSize + 16);
  EXPECT_EQ(Size, kHeaderSize + 4);
  EXPECT_EQ(Boot.Mailbox.CommBuffer, 0U);  // A later MMI for another reason serves nothing.
}

TEST_F(MmCommunicationDxeTest, WithoutASizeTakesTheHeaders) {
  EFI_MM_COMMUNICATE_HEADER Header{EFI_MM_COMMUNICATION_PROTOCOL::kGuid, 8};
  EXPECT_EQ(Send(&Header, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Boot.SeenSize, kHeaderSize + 8);
}

TEST_F(MmCommunicationDxeTest, RefusesRequestsThatCannotBeOne) {
  EFI_MM_COMMUNICATE_HEADER Endless{EFI_MM_COMMUNICATION_PROTOCOL::kGuid, UINT64_MAX - 4};
  UINTN Short = kHeaderSize - 1;
  EXPECT_EQ(Send(nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Send(ToPointer(kUnmapped), &Short), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Send(&Endless, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Boot.Triggers, 0U);
}

TEST_F(MmCommunicationDxeTest, WaitsForAnMmiThatComesAfterTheTriggerReturns) {
  Boot.Late = true;
  UINTN Pauses = 0;
  Machine().OnPause = [&] {
    if (++Pauses == 3) Boot.Answer();
  };
  UINTN Size = kHeaderSize + 16;
  EXPECT_EQ(Send(ToPointer(kUnmapped), &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Boot.SeenBuffer, kUnmapped);
  EXPECT_EQ(Size, kHeaderSize + 4);
  EXPECT_THAT(Machine().DebugLog, Not(HasSubstr("did not take")));
}

TEST_F(MmCommunicationDxeTest, ReportsARequestThatNoMmiServed) {
  Boot.Late = true;
  UINTN Size = kHeaderSize + 16;
  EXPECT_EQ(Send(ToPointer(kUnmapped), &Size), EFI_NOT_READY);
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("MmCommunicationDxe: MM did not take the request at 0x1000"));
  EXPECT_EQ(Size, kHeaderSize + 16);
  EXPECT_EQ(Boot.Mailbox.CommBuffer, 0U);  // An MMI that comes after all serves nothing.
}

TEST_F(MmCommunicationDxeTest, AfterTheChangeToVirtualAddressesUsesTheConvertedPointers) {
  SignalGroup(kEventVirtualAddressChangeGuid);
  UINTN Size = kHeaderSize + 16;
  EXPECT_EQ(Send(ToPointer(kUnmapped), &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Boot.Triggers, 0U);
  EXPECT_EQ(Virtual.Triggers, 1U);
  EXPECT_EQ(Virtual.SeenBuffer, kUnmapped);
  EXPECT_EQ(Size, kHeaderSize + 4);
}

}  // namespace
