// The MMI of the build without SMRAM: the foundation's entry runs inside Trigger, on MM's own
// stack, with interrupts off, one call at a time.
#include <Host/FakeHardware.h>
#include <Host/MmTest.h>
#include <Protocol/MmConfiguration.h>
#include <Protocol/SmmControl2.h>

#include "MmDirectCall.h"

namespace {

constinit EFI_SMM_CONTROL2_PROTOCOL* mControl = nullptr;

struct EntrySeen {
  UINTN Calls = 0;
  UINT64 Frame = 0;  // Where the entry's stack lies.
  bool InterruptsOn = true;
  EFI_MM_ENTRY_CONTEXT Context{};
  EFI_STATUS Nested = EFI_SUCCESS;
};
EntrySeen mSeen;

EFI_STATUS Trigger() { return mControl->Trigger(mControl, nullptr, nullptr, false, 0); }

void EFIAPI Entry(const EFI_MM_ENTRY_CONTEXT* Context) {
  mSeen.Frame = reinterpret_cast<UINT64>(__builtin_frame_address(0));
  mSeen.InterruptsOn = (ReadFlags() & RFLAGS_IF) != 0;
  mSeen.Context = *Context;
  mSeen.Nested = Trigger();
  ++mSeen.Calls;
}

class MmDirectCallTest : public MmTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(MmDirectCallMain(gImageHandle, gST), EFI_SUCCESS);
    ASSERT_EQ(LocateProtocol(mControl), EFI_SUCCESS);
    ASSERT_EQ(LocateProtocol(mConfiguration), EFI_SUCCESS);
  }

  EFI_MM_CONFIGURATION_PROTOCOL* mConfiguration = nullptr;
};

TEST_F(MmDirectCallTest, TriggerCallsTheEntryOnMmStackWithInterruptsOff) {
  EXPECT_EQ(Trigger(), EFI_NOT_READY);
  EXPECT_EQ(mConfiguration->RegisterMmEntry(mConfiguration, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(mConfiguration->RegisterMmEntry(mConfiguration, Entry), EFI_SUCCESS);

  EnableInterrupts();
  for (const UINTN Calls : {1u, 2u}) {
    mSeen.Frame = 0;
    ASSERT_EQ(Trigger(), EFI_SUCCESS);
    EXPECT_EQ(mSeen.Calls, Calls);
    EXPECT_TRUE(IsInSmram(mSeen.Frame, 1)) << std::hex << mSeen.Frame;
    EXPECT_FALSE(mSeen.InterruptsOn);
    EXPECT_EQ(mSeen.Nested, EFI_DEVICE_ERROR);
    EXPECT_NE(ReadFlags() & RFLAGS_IF, 0u);
  }

  const EFI_MM_ENTRY_CONTEXT& Context = mSeen.Context;
  EXPECT_EQ(Context.CurrentlyExecutingCpu, 0u);
  EXPECT_EQ(Context.NumberOfCpus, 1u);
  EXPECT_EQ(*Context.CpuSaveStateSize, 0u);
  EXPECT_EQ(Context.MmStartupThisAp(nullptr, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mControl->Trigger(mControl, nullptr, nullptr, true, 0), EFI_DEVICE_ERROR);
  EXPECT_EQ(mSeen.Calls, 2u);
}

}  // namespace
