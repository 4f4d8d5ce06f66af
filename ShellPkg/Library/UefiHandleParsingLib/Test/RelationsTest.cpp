// Relations of handles, read from real open-protocol records of the handle database.
#include <Host/DxeTest.h>
#include <Library/HandleParsingLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

constexpr EFI_GUID kBusGuid = "A1E0B8C2-6C3D-4F41-9E5B-0C1D2E3F4A5B"_guid;

class RelationsTest : public DxeTest {
 protected:
  // A bus driver opens the controller by driver and makes two children, each opened for it by
  // child controller; a device driver opens the first child by driver.
  RelationsTest() {
    BusDriver = Install(Binding);
    DeviceDriver = Install(Binding);
    Controller = Install(kBusGuid, &Token);
    Child1 = Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, &kEndDevicePathNode);
    Child2 = Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, &kEndDevicePathNode);
    Open(Controller, kBusGuid, BusDriver, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    Open(Controller, kBusGuid, BusDriver, Child1, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    Open(Controller, kBusGuid, BusDriver, Child2, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    Open(Child1, EFI_DEVICE_PATH_PROTOCOL::kGuid, DeviceDriver, Child1,
         EFI_OPEN_PROTOCOL_BY_DRIVER);
  }

  static void Open(EFI_HANDLE Handle, const EFI_GUID& Protocol, EFI_HANDLE Agent,
                   EFI_HANDLE Controller, UINT32 Attributes) {
    void* Interface = nullptr;
    ASSERT_EQ(gBS->OpenProtocol(Handle, &Protocol, &Interface, Agent, Controller, Attributes),
              EFI_SUCCESS);
  }

  static std::vector<EFI_HANDLE> Related(EFI_HANDLE Driver, EFI_HANDLE Controller, UINTN Mask) {
    PoolVector<EFI_HANDLE> Handles;
    UINTN Count = 0;
    const EFI_STATUS Status =
        HandleParsingGetRelatedHandles(Driver, Controller, Mask, &Count, &Handles);
    EXPECT_EQ(Count, Handles.size());
    if (EFI_ERROR(Status)) EXPECT_EQ(Status, EFI_NOT_FOUND);
    return std::vector<EFI_HANDLE>(Handles.begin(), Handles.end());
  }

  EFI_DRIVER_BINDING_PROTOCOL Binding{};
  UINT8 Token = 0;
  EFI_HANDLE BusDriver, DeviceDriver, Controller, Child1, Child2;
};

using Handles = std::vector<EFI_HANDLE>;

TEST_F(RelationsTest, AnswersTheQuestionsOfTheDriverCommands) {
  // A bus driver counts among the managing drivers of the controller it opened only by child.
  EXPECT_EQ(Related(nullptr, Controller, kManagingDrivers), Handles{BusDriver});
  EXPECT_EQ(Related(nullptr, Child1, kManagingDrivers), Handles{DeviceDriver});
  EXPECT_EQ(Related(nullptr, Child1, kParents), Handles{Controller});
  EXPECT_EQ(Related(nullptr, Controller, kParents), Handles{});
  EXPECT_EQ(Related(BusDriver, nullptr, kManagedControllers), Handles{Controller});
  EXPECT_EQ(Related(BusDriver, Controller, kCreatedChildren), (Handles{Child1, Child2}));
  EXPECT_EQ(Related(DeviceDriver, Controller, kCreatedChildren), Handles{});
}

TEST_F(RelationsTest, RefusesAChildQueryWithoutADriverAndAScanWithNeither) {
  UINTN Count = 7;
  EXPECT_EQ(HandleParsingGetRelatedHandles(nullptr, Controller, kCreatedChildren, &Count, nullptr),
            EFI_INVALID_PARAMETER);
  PoolVector<EFI_HANDLE> All;
  PoolVector<UINTN> Relations;
  EXPECT_EQ(HandleParsingScanRelations(nullptr, nullptr, All, Relations), EFI_INVALID_PARAMETER);
}

TEST_F(RelationsTest, ReportsAChildOfTwoDriversOnce) {
  // A second bus driver that also created Child1 under the controller.
  const EFI_HANDLE Second = Install(Binding);
  Open(Controller, kBusGuid, Second, Child1, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  PoolVector<EFI_HANDLE> Children;
  UINTN Count = 0;
  ASSERT_EQ(HandleParsingGetChildHandles(Controller, &Count, &Children), EFI_SUCCESS);
  EXPECT_EQ(Handles(Children.begin(), Children.end()), (Handles{Child1, Child2}));
}

TEST_F(RelationsTest, ListsAHandleOfSeveralProtocolsOnce) {
  EFI_BLOCK_IO_PROTOCOL BlockIo{};
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL FileSystem{};
  const EFI_HANDLE Partition = Install(BlockIo);
  Install(FileSystem, Partition);
  const EFI_HANDLE Disk = Install(BlockIo);
  const EFI_GUID* const Protocols[] = {&EFI_BLOCK_IO_PROTOCOL::kGuid,
                                       &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid};
  const PoolVector<EFI_HANDLE> Found = HandleParsingLocateByProtocolList(Protocols);
  EXPECT_EQ(Handles(Found.begin(), Found.end()), (Handles{Partition, Disk}));
}

}  // namespace
