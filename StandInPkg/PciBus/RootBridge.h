// The one root bridge of QEMU's machines, with the windows that the platform gives it.
#pragma once

#include <IndustryStandard/AcpiResource.h>
#include <Protocol/DevicePath.h>
#include <Protocol/PciRootBridgeIo.h>

#include "Access.h"
#include "Enumerator.h"

class RootBridge {
 public:
  explicit RootBridge(const PciWindows& Windows);

  // Installs the protocol and the path on a new handle.
  EFI_STATUS Install();
  EFI_HANDLE Handle() const { return mHandle; }

  // The windows, as Configuration describes them to the bus driver.
  static PciWindows WindowsOf(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL& Bridge);
  // Makes the bus range that Configuration describes end at LastBus, once the buses behind the
  // bridges are numbered.
  static void SetLastBus(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL& Bridge, UINT8 LastBus);

  // The descriptors of Configuration, which stay the bridge's.
  void* Resources() { return &mResources; }
  EFI_STATUS Access(PciSpace Space, bool IsWrite, UINT32 Width, UINT64 Address, UINTN Count,
                    void* Buffer);

  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Protocol{};

 private:
  struct [[gnu::packed]] Descriptors {
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Io;
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Memory32;
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Memory64;
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Buses;
    EFI_ACPI_END_TAG_DESCRIPTOR End;
  };
  struct [[gnu::packed]] Path {
    ACPI_HID_DEVICE_PATH Root;
    EFI_DEVICE_PATH_PROTOCOL End;
  };

  Descriptors mResources;
  Path mPath;
  EFI_HANDLE mHandle = nullptr;
};
