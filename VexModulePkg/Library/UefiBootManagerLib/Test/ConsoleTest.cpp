// Connecting the consoles that ConIn, ConOut and ErrOut name.
#include <Protocol/DriverBinding.h>

#include "BootManagerTest.h"

namespace {

using testing::ElementsAre;

// A driver that supports nothing and notes each controller that it is asked about.
struct NotingDriver {
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller,
                                     const EFI_DEVICE_PATH_PROTOCOL*) {
    Asked.push_back(Controller);
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE,
                                 const EFI_DEVICE_PATH_PROTOCOL*) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, UINTN, EFI_HANDLE*) {
    return EFI_UNSUPPORTED;
  }
  static inline std::vector<EFI_HANDLE> Asked;
};

class ConsoleTest : public BootManagerTest {
 protected:
  ConsoleTest() {
    NotingDriver::Asked.clear();
    mBinding.DriverBindingHandle = Install(mBinding);
    mBinding.ImageHandle = mBinding.DriverBindingHandle;
  }

  // A controller at Pci(Device) with its path.
  EFI_HANDLE Device(UINT8 Number) {
    mPaths.push_back(PciPath({Number}));
    return Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, mPaths.back().data());
  }

  EFI_DRIVER_BINDING_PROTOCOL mBinding{
      NotingDriver::Supported, NotingDriver::Start, NotingDriver::Stop, 0x10, nullptr, nullptr};
  std::vector<Bytes> mPaths;
};

TEST_F(ConsoleTest, OutputIsConnectedBeforeInputAndErrorsLast) {
  mPaths.reserve(3);
  const EFI_HANDLE In = Device(1);
  const EFI_HANDLE Out = Device(2);
  const EFI_HANDLE Err = Device(3);
  SetGlobal(EFI_CON_IN_VARIABLE_NAME, PciPath({1}));
  SetGlobal(EFI_CON_OUT_VARIABLE_NAME, PciPath({2}));
  SetGlobal(EFI_ERR_OUT_VARIABLE_NAME, PciPath({3}));
  EXPECT_EQ(BmConnectAllConsoles(), EFI_SUCCESS);
  EXPECT_THAT(NotingDriver::Asked, ElementsAre(Out, In, Err));
}

}  // namespace
