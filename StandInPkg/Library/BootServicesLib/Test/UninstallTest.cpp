// Uninstalling several interfaces at once is all or nothing: a refusal puts back what was let go.
#include <Host/DxeTest.h>
#include <Protocol/DriverBinding.h>

namespace {

constexpr EFI_GUID kFirst = "6F1E55C2-0B39-4C64-9A52-3D1B62C5D001"_guid;
constexpr EFI_GUID kSecond = "6F1E55C2-0B39-4C64-9A52-3D1B62C5D002"_guid;

// A driver that holds one protocol of a controller BY_DRIVER; its Stop can be made to refuse.
struct HoldingDriver {
  EFI_DRIVER_BINDING_PROTOCOL Binding{};
  const EFI_GUID* Protocol = nullptr;
  bool Refuses = false;
  int Starts = 0;

  static HoldingDriver& Of(EFI_DRIVER_BINDING_PROTOCOL* This) {
    return *reinterpret_cast<HoldingDriver*>(This);
  }
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                     const EFI_DEVICE_PATH_PROTOCOL*) {
    return gBS->OpenProtocol(Controller, Of(This).Protocol, nullptr, This->DriverBindingHandle,
                             Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                 const EFI_DEVICE_PATH_PROTOCOL*) {
    void* Interface = nullptr;
    RETURN_IF_ERROR(gBS->OpenProtocol(Controller, Of(This).Protocol, &Interface,
                                      This->DriverBindingHandle, Controller,
                                      EFI_OPEN_PROTOCOL_BY_DRIVER));
    ++Of(This).Starts;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN,
                                EFI_HANDLE*) {
    if (Of(This).Refuses) return EFI_DEVICE_ERROR;
    return gBS->CloseProtocol(Controller, Of(This).Protocol, This->DriverBindingHandle, Controller);
  }

  void Install(const EFI_GUID& Held) {
    static_assert(offsetof(HoldingDriver, Binding) == 0);
    Protocol = &Held;
    Binding = {Supported, Start, Stop, 0x10, gImageHandle, nullptr};
    Binding.DriverBindingHandle = HostDxe::Install(Binding);
  }

  bool Holds(EFI_HANDLE Controller) const {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
    UINTN Count = 0;
    if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, Protocol, &Entries, &Count)))
      return false;
    bool Found = false;
    for (UINTN Index = 0; Index < Count; ++Index) {
      Found |= Entries[Index].AgentHandle == Binding.DriverBindingHandle &&
               (Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
    }
    gBS->FreePool(Entries);
    return Found;
  }
};

class UninstallTest : public DxeTest {
 protected:
  UINT8 mFirst = 1;
  UINT8 mSecond = 2;
  EFI_HANDLE mController = nullptr;
  HoldingDriver mFirstDriver;
  HoldingDriver mSecondDriver;

  void SetUp() override {
    mController = Install(kFirst, &mFirst);
    Install(kSecond, &mSecond, mController);
    mFirstDriver.Install(kFirst);
    mSecondDriver.Install(kSecond);
    ASSERT_EQ(gBS->ConnectController(mController, nullptr, nullptr, true), EFI_SUCCESS);
    ASSERT_TRUE(mFirstDriver.Holds(mController) && mSecondDriver.Holds(mController));
  }

  bool IsInstalled(const EFI_GUID& Protocol) {
    void* Interface = nullptr;
    return !EFI_ERROR(gBS->HandleProtocol(mController, &Protocol, &Interface));
  }
};

TEST_F(UninstallTest, ARefusalLeavesEveryInterfaceInstalledAndBoundAgain) {
  mSecondDriver.Refuses = true;
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(mController, &kFirst, &mFirst, &kSecond,
                                                     &mSecond, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(IsInstalled(kFirst));
  EXPECT_TRUE(IsInstalled(kSecond));
  EXPECT_TRUE(mFirstDriver.Holds(mController));
  EXPECT_TRUE(mSecondDriver.Holds(mController));
  EXPECT_EQ(mFirstDriver.Starts, 2);  // Let go, and bound again.
}

TEST_F(UninstallTest, AHolderThatIsNoDriverRefusesAndTheDriversAreBoundAgain) {
  mSecondDriver.Refuses = false;
  void* Interface = nullptr;
  const EFI_HANDLE Agent = NewHandle();
  gBS->DisconnectController(mController, mSecondDriver.Binding.DriverBindingHandle, nullptr);
  ASSERT_EQ(gBS->OpenProtocol(mController, &kSecond, &Interface, Agent, nullptr,
                              EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(mController, &kFirst, &mFirst, &kSecond,
                                                     &mSecond, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(IsInstalled(kFirst));
  EXPECT_TRUE(mFirstDriver.Holds(mController));
}

TEST_F(UninstallTest, WithoutARefusalEveryInterfaceGoes) {
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(mController, &kFirst, &mFirst, &kSecond,
                                                     &mSecond, nullptr),
            EFI_SUCCESS);
  EXPECT_FALSE(IsInstalled(kFirst));
  EXPECT_FALSE(IsInstalled(kSecond));
}

}  // namespace
