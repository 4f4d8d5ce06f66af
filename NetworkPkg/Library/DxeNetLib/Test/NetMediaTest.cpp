// Media detection: probing through the simple network, polling the adapter's media state.
#include <string>

#include <Host/DxeTest.h>
#include <Library/AllocationLib.h>
#include <Library/NetLib.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/SimpleNetwork.h>

namespace {

// An interface whose transitions are logged; the cable is in after a re-initialisation only when
// CableAfterInit is set.
struct FakeSnp {
  EFI_SIMPLE_NETWORK_PROTOCOL Protocol{};
  EFI_SIMPLE_NETWORK_MODE Mode{};
  std::string Log;
  bool CableAfterInit = false;
  UINT32 Enabled = 0, Disabled = 0;
  UINTN MCastCount = 99;

  static FakeSnp& Of(EFI_SIMPLE_NETWORK_PROTOCOL* This) {
    return *reinterpret_cast<FakeSnp*>(This);
  }
  FakeSnp() {
    Protocol.Mode = &Mode;
    Protocol.Start = [](EFI_SIMPLE_NETWORK_PROTOCOL* This) EFIAPI {
      Of(This).Log += "start ";
      This->Mode->State = EfiSimpleNetworkStarted;
      return EFI_SUCCESS;
    };
    Protocol.Stop = [](EFI_SIMPLE_NETWORK_PROTOCOL* This) EFIAPI {
      Of(This).Log += "stop ";
      This->Mode->State = EfiSimpleNetworkStopped;
      return EFI_SUCCESS;
    };
    Protocol.Initialize = [](EFI_SIMPLE_NETWORK_PROTOCOL* This, UINTN, UINTN) EFIAPI {
      Of(This).Log += "init ";
      This->Mode->State = EfiSimpleNetworkInitialized;
      This->Mode->MediaPresent = Of(This).CableAfterInit;
      This->Mode->ReceiveFilterSetting = 0;
      This->Mode->MCastFilterCount = 0;
      return EFI_SUCCESS;
    };
    Protocol.Shutdown = [](EFI_SIMPLE_NETWORK_PROTOCOL* This) EFIAPI {
      Of(This).Log += "shutdown ";
      This->Mode->State = EfiSimpleNetworkStarted;
      return EFI_SUCCESS;
    };
    Protocol.GetStatus = [](EFI_SIMPLE_NETWORK_PROTOCOL*, UINT32*, void**)
                             EFIAPI { return EFI_SUCCESS; };
    Protocol.ReceiveFilters = [](EFI_SIMPLE_NETWORK_PROTOCOL* This, UINT32 Enable, UINT32 Disable,
                                 BOOLEAN, UINTN Count, const EFI_MAC_ADDRESS*) EFIAPI {
      Of(This).Log += "filters ";
      Of(This).Enabled = Enable;
      Of(This).Disabled = Disable;
      Of(This).MCastCount = Count;
      return EFI_SUCCESS;
    };
    Mode.MediaPresentSupported = true;
  }
};

class NetMediaTest : public DxeTest {
 protected:
  void SetUp() override { mNic = Install(mSnp.Protocol); }
  FakeSnp mSnp;
  EFI_HANDLE mNic = nullptr;
};

TEST_F(NetMediaTest, ProbingAnInitializedInterfaceRestoresItsFilters) {
  mSnp.Mode.State = EfiSimpleNetworkInitialized;
  mSnp.Mode.ReceiveFilterMask = 0x0F;
  mSnp.Mode.ReceiveFilterSetting = 0x05;
  mSnp.Mode.MCastFilterCount = 2;
  mSnp.CableAfterInit = true;
  bool Present = false;
  ASSERT_EQ(NetLibProbeMedia(mNic, &Present), EFI_SUCCESS);
  EXPECT_TRUE(Present);
  EXPECT_EQ(mSnp.Log, "shutdown stop start init filters ");
  EXPECT_EQ(mSnp.Enabled, 0x05u);
  EXPECT_EQ(mSnp.Disabled, 0x0Au);
  EXPECT_EQ(mSnp.MCastCount, 2u);
}

TEST_F(NetMediaTest, ProbingLeavesAStoppedOrStartedInterfaceAsItWas) {
  struct Case {
    UINT32 State;
    const char* Log;
  };
  for (const Case& Each : {Case{EfiSimpleNetworkStopped, "start init shutdown stop "},
                           Case{EfiSimpleNetworkStarted, "init shutdown "}}) {
    mSnp.Log.clear();
    mSnp.Mode.State = Each.State;
    bool Present = true;
    ASSERT_EQ(NetLibProbeMedia(mNic, &Present), EFI_SUCCESS);
    EXPECT_FALSE(Present);
    EXPECT_EQ(mSnp.Log, Each.Log);
    EXPECT_EQ(mSnp.Mode.State, Each.State);
  }
  mSnp.Mode.MediaPresentSupported = false;
  bool Present = false;
  EXPECT_EQ(NetLibProbeMedia(mNic, &Present), EFI_UNSUPPORTED);
  EXPECT_EQ(NetLibProbeMedia(NewHandle(), &Present), EFI_INVALID_PARAMETER);
}

// The adapter never learns whether a cable is in.
struct UndecidedAdapter {
  EFI_ADAPTER_INFORMATION_PROTOCOL Protocol{Get, nullptr, nullptr};
  static inline UINTN Reads = 0;
  static EFI_STATUS EFIAPI Get(EFI_ADAPTER_INFORMATION_PROTOCOL*, const EFI_GUID*, void** Block,
                               UINTN* Size) {
    ++Reads;
    auto* State =
        static_cast<EFI_ADAPTER_INFO_MEDIA_STATE*>(AllocPool(sizeof(EFI_ADAPTER_INFO_MEDIA_STATE)));
    State->MediaState = EFI_NOT_READY;
    *Block = State;
    *Size = sizeof(*State);
    return EFI_SUCCESS;
  }
};

TEST_F(NetMediaTest, WaitingPollsTheAdapterEveryTenthOfASecondUntilTheTimeOut) {
  UndecidedAdapter Adapter;
  Install(Adapter.Protocol, mNic);
  EFI_STATUS State = EFI_SUCCESS;
  EXPECT_EQ(NetMediaStateWait(mNic, 200000000, &State), EFI_TIMEOUT);
  EXPECT_EQ(State, EFI_NOT_READY);
  EXPECT_EQ(UndecidedAdapter::Reads, 201u);  // The first read and 200 polls.
  EXPECT_GE(Elapsed(), std::chrono::seconds(20));
}

TEST_F(NetMediaTest, WaitingWithoutAnAdapterProbes) {
  mSnp.Mode.State = EfiSimpleNetworkStarted;
  EFI_STATUS State = EFI_SUCCESS;
  EXPECT_EQ(NetMediaStateWait(mNic, 0, &State), EFI_SUCCESS);
  EXPECT_EQ(State, EFI_NO_MEDIA);
}

}  // namespace
