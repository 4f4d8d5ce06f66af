// The UEFI driver model, written once. A driver is a class with one object for each controller:
//
//   class Disk : public ManagedDevice {
//    public:
//     using Consumed = EFI_PCI_IO_PROTOCOL;
//     static constexpr const CHAR16* kDriverName = u"Disk Driver";
//     static constexpr const CHAR16* kControllerName = u"Disk";
//     static bool Supports(Consumed& Pci);  // Or Supports(Consumed&, EFI_HANDLE Controller).
//     EFI_STATUS Start(Consumed& Pci, const EFI_DEVICE_PATH_PROTOCOL* Remaining);
//   };
//
// A driver whose children a remaining path chooses may also have
//
//     // Whether Start can make the child that Remaining names (never null nor an end node).
//     static bool Accepts(const EFI_DEVICE_PATH_PROTOCOL* Remaining);
//     // Whether the running device already is what Remaining asks for. When it is not, it is
//     // stopped and started again with Remaining.
//     bool Serves(const EFI_DEVICE_PATH_PROTOCOL* Remaining) const;
//
// Without them every remaining path is accepted, and a running device serves any.
//
// Start offers protocols for the controller and adds children; they are installed when it has
// succeeded. The destructor runs after they were taken off again, or after Start has failed.
#pragma once

#include <Library/DevicePathLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DriverBinding.h>
#include <Support/List.h>

// Protocols that are installed and uninstalled together.
class ProtocolSet {
 public:
  template <typename Protocol>
  void Add(Protocol& Interface) {
    ASSERT(mCount < kCapacity);
    mGuids[mCount] = &Protocol::kGuid;
    mInterfaces[mCount++] = &Interface;
  }

  EFI_STATUS Install(EFI_HANDLE& Handle) const;
  EFI_STATUS Uninstall(EFI_HANDLE Handle) const;

 private:
  static constexpr UINTN kCapacity = 4;

  const EFI_GUID* mGuids[kCapacity] = {};
  void* mInterfaces[kCapacity] = {};
  UINTN mCount = 0;
};

// The driver binding of a driver that manages its controllers itself (such as a service-binding
// driver), published with its English name and no controller names.
struct NamedDriverBinding {
  EFI_DRIVER_BINDING_PROTOCOL Binding{};
  EFI_COMPONENT_NAME2_PROTOCOL Names{};
  const CHAR16* DriverName = nullptr;

  // Binding gives the three members and the version; its image handle is Image and its handle the
  // new one both protocols are installed on.
  EFI_STATUS Install(EFI_HANDLE Image, const EFI_DRIVER_BINDING_PROTOCOL& Members,
                     const CHAR16* Name);
};

struct ChildDevice {
  ProtocolSet Protocols;
  PoolDevicePath Path;
  const CHAR16* Name = nullptr;
  EFI_HANDLE Handle = nullptr;  // Null while the child is disconnected.
  LIST_NODE Link{};
};

class ManagedDevice {
 public:
  static constexpr UINT32 kVersion = 0x10;

  EFI_HANDLE Controller() const { return mController; }

 protected:
  template <typename Protocol>
  void Offer(Protocol& Interface) {
    mProtocols.Add(Interface);
  }

  // The child's path is the controller's, or that of Above, followed by Nodes. The child stays the
  // caller's.
  EFI_STATUS AddChild(ChildDevice& Child, const CHAR16* Name,
                      std::initializer_list<const EFI_DEVICE_PATH_PROTOCOL*> Nodes,
                      const ChildDevice* Above = nullptr);

 private:
  friend class DeviceDriver;

  EFI_HANDLE mController = nullptr;
  ProtocolSet mProtocols;
  List<&ChildDevice::Link> mChildren;
  LIST_NODE mLink{};
};

class DeviceDriver {
 public:
  struct Traits {
    const EFI_GUID* Consumed;
    UINT32 Version;
    const CHAR16* DriverName;
    const CHAR16* ControllerName;
    bool (*Supports)(void* Interface, EFI_HANDLE Controller);
    bool (*Accepts)(const EFI_DEVICE_PATH_PROTOCOL* Remaining);  // Null: any.
    bool (*Serves)(const ManagedDevice& Device, const EFI_DEVICE_PATH_PROTOCOL* Remaining);
    ManagedDevice* (*Create)();
    EFI_STATUS (*Start)(ManagedDevice& Device, void* Interface,
                        const EFI_DEVICE_PATH_PROTOCOL* Remaining);
    void (*Destroy)(ManagedDevice* Device);
  };

  explicit DeviceDriver(const Traits& Driver) : mTraits(Driver) {}

  EFI_STATUS Install(EFI_HANDLE Image);

 private:
  ManagedDevice* Find(EFI_HANDLE Controller) const;
  EFI_STATUS Open(EFI_HANDLE Controller, EFI_HANDLE User, UINT32 Attributes,
                  void*& Interface) const;
  void Close(EFI_HANDLE Controller, EFI_HANDLE User) const;
  bool IsServing(const ManagedDevice& Device, const EFI_DEVICE_PATH_PROTOCOL* Remaining) const;
  EFI_STATUS Supported(EFI_HANDLE Controller, const EFI_DEVICE_PATH_PROTOCOL* Remaining) const;
  EFI_STATUS Start(EFI_HANDLE Controller, const EFI_DEVICE_PATH_PROTOCOL* Remaining);
  EFI_STATUS StartChildren(ManagedDevice& Device) const;
  EFI_STATUS StopChild(ManagedDevice& Device, EFI_HANDLE Handle) const;
  EFI_STATUS Stop(EFI_HANDLE Controller, std::span<const EFI_HANDLE> Children);
  const CHAR16* NameOf(EFI_HANDLE Controller, EFI_HANDLE Child) const;

  Traits mTraits;
  EFI_DRIVER_BINDING_PROTOCOL mBinding{};
  EFI_COMPONENT_NAME2_PROTOCOL mNames{};
  List<&ManagedDevice::mLink> mDevices;
};

template <typename Device>
EFI_STATUS InstallDeviceDriver(EFI_HANDLE Image) {
  using Consumed = typename Device::Consumed;
  auto Driver = MakePool<DeviceDriver>(DeviceDriver::Traits{
      .Consumed = &Consumed::kGuid,
      .Version = Device::kVersion,
      .DriverName = Device::kDriverName,
      .ControllerName = Device::kControllerName,
      .Supports =
          [](void* Interface, EFI_HANDLE Controller) {
            auto& Protocol = *static_cast<Consumed*>(Interface);
            if constexpr (requires { Device::Supports(Protocol, Controller); }) {
              return Device::Supports(Protocol, Controller);
            } else {
              return Device::Supports(Protocol);
            }
          },
      .Accepts =
          [] {
            if constexpr (requires { Device::Accepts(nullptr); }) {
              return &Device::Accepts;
            } else {
              return static_cast<bool (*)(const EFI_DEVICE_PATH_PROTOCOL*)>(nullptr);
            }
          }(),
      .Serves =
          [] {
            using Test = bool (*)(const ManagedDevice&, const EFI_DEVICE_PATH_PROTOCOL*);
            if constexpr (requires(const Device& Each) { Each.Serves(nullptr); }) {
              return static_cast<Test>(
                  [](const ManagedDevice& Base, const EFI_DEVICE_PATH_PROTOCOL* Remaining) {
                    return static_cast<const Device&>(Base).Serves(Remaining);
                  });
            } else {
              return static_cast<Test>(nullptr);
            }
          }(),
      .Create = []() -> ManagedDevice* { return MakePool<Device>().Release(); },
      .Start =
          [](ManagedDevice& Base, void* Interface, const EFI_DEVICE_PATH_PROTOCOL* Remaining) {
            return static_cast<Device&>(Base).Start(*static_cast<Consumed*>(Interface), Remaining);
          },
      .Destroy = [](ManagedDevice* Base) { PoolPtr<Device>{static_cast<Device*>(Base)}.Reset(); }});
  if (!Driver) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(Driver->Install(Image));
  Driver.Release();
  return EFI_SUCCESS;
}

// A protocol member that calls a member function of the object in which the protocol lies:
//
//   .Read = Forward<&Disk::mBlockIo, &Disk::Read>
template <auto kProtocol, auto kFunction, typename Protocol, typename... Arguments>
EFI_STATUS EFIAPI Forward(Protocol* This, Arguments... Values) {
  return (RecordOf<kProtocol>(This).*kFunction)(Values...);
}
