// connect: binds drivers to controllers, or connects the consoles of the console variables.
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>

#include "Driver1Commands.h"
#include "Driver1Strings.h"

namespace {

constexpr SHELL_PARAM_SPEC kConnectFlags[] = {{u"-c", SHELL_PARAM_KIND::Flag},
                                              {u"-r", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kConnect{u"connect", kConnectFlags, &gDriver1Strings,
                                       Driver1Str::UnknownFlag};

// Configuration space offset 9: programming interface, sub-class, base class.
constexpr UINT32 kPciClassOffset = 9;
constexpr UINT8 kPciClassSerialBus = 0x0C;
constexpr UINT8 kPciSubClassUsb = 0x03;

bool IsUsbClassInstance(const EFI_DEVICE_PATH_PROTOCOL* Instance) {
  return DevicePathType(Instance) == MESSAGING_DEVICE_PATH &&
         (DevicePathSubType(Instance) == MSG_USB_CLASS_DP ||
          DevicePathSubType(Instance) == MSG_USB_WWID_DP);
}

// A USB device cannot be found by its path before its host controller runs: the root bridges are
// connected, then each USB host controller is asked for the instance.
EFI_STATUS ConnectUsbInstance(const EFI_DEVICE_PATH_PROTOCOL* Instance, bool& Connected) {
  const PoolVector<EFI_HANDLE> Bridges = LocateHandles(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL::kGuid);
  if (Bridges.empty()) return EFI_NOT_FOUND;
  for (EFI_HANDLE Bridge : Bridges) gBS->ConnectController(Bridge, nullptr, nullptr, false);
  for (EFI_HANDLE Function : LocateHandles(&EFI_PCI_IO_PROTOCOL::kGuid)) {
    EFI_PCI_IO_PROTOCOL* PciIo = nullptr;
    if (EFI_ERROR(HandleProtocol(Function, PciIo))) continue;
    UINT8 Class[3] = {};
    if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, kPciClassOffset, 3, Class))) continue;
    if (Class[2] != kPciClassSerialBus || Class[1] != kPciSubClassUsb) continue;
    if (!EFI_ERROR(gBS->ConnectController(Function, nullptr, Instance, false))) Connected = true;
  }
  return EFI_SUCCESS;
}

// Connects each handle along the path until its end is reached.
void ConnectWholePath(const EFI_DEVICE_PATH_PROTOCOL* Instance, bool& Connected) {
  EFI_HANDLE Previous = nullptr;
  for (;;) {
    const EFI_DEVICE_PATH_PROTOCOL* Remaining = Instance;
    EFI_HANDLE Handle = nullptr;
    if (EFI_ERROR(gBS->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL::kGuid, &Remaining, &Handle))) {
      return;
    }
    if (Handle == Previous) return;
    Previous = Handle;
    if (EFI_ERROR(gBS->ConnectController(Handle, nullptr, Remaining, false))) return;
    if (IsDevicePathEnd(Remaining)) {
      Connected = true;
      return;
    }
  }
}

SHELL_STATUS ConnectConsoles() {
  bool Failed = false;
  for (const CHAR16* Name : kConsoleVariables) {
    if (EFI_ERROR(ConnectConsoleVariable(Name))) Failed = true;
  }
  return Failed ? SHELL_DEVICE_ERROR : SHELL_SUCCESS;
}

SHELL_STATUS ConnectHandles(const ShellParamPackage& Params, bool Recursive) {
  const CHAR16* const Texts[2] = {Params.Positional(1), Params.Positional(2)};
  EFI_HANDLE Handles[2] = {};
  bool BadNumber = false;
  for (UINTN Index = 0; Index < 2; ++Index) {
    if (Texts[Index] == nullptr) continue;
    bool Converted = false;
    Handles[Index] = Driver1Handle(Texts[Index], &Converted);
    if (!Converted) {
      Driver1Print(Driver1Str::HandleNotFound, u"connect", Texts[Index]);
      BadNumber = true;
    }
  }
  if (BadNumber) return SHELL_INVALID_PARAMETER;
  for (UINTN Index = 0; Index < 2; ++Index) {
    if (Texts[Index] != nullptr && Handles[Index] == nullptr) {
      Driver1Print(Driver1Str::HandleNotFound, u"connect", Texts[Index]);
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Handles[1] != nullptr &&
      !Driver1HasProtocol(Handles[1], EFI_DRIVER_BINDING_PROTOCOL::kGuid)) {
    Driver1Print(Driver1Str::HandleNotFound, u"connect", Texts[1]);
    return SHELL_INVALID_PARAMETER;
  }

  EFI_HANDLE DriverList[2] = {};
  PoolVector<EFI_HANDLE> Controllers;
  if (Handles[1] != nullptr) {
    DriverList[0] = Handles[1];
    if (EFI_ERROR(Controllers.Append(Handles[0]))) DriverList[0] = nullptr;
  } else if (Handles[0] != nullptr &&
             !Driver1HasProtocol(Handles[0], EFI_DRIVER_BINDING_PROTOCOL::kGuid)) {
    Controllers.Append(Handles[0]);
  } else {
    // Every controller, with the driver (when one was named) tried first.
    DriverList[0] = Handles[0];
    Controllers = HandleParsingLocateHandles(&EFI_DEVICE_PATH_PROTOCOL::kGuid);
  }
  const bool ShowFailures = Handles[1] != nullptr;
  bool Any = false;
  for (EFI_HANDLE Controller : Controllers) {
    const EFI_STATUS Status = gBS->ConnectController(
        Controller, DriverList[0] != nullptr ? DriverList : nullptr, nullptr, Recursive);
    if (!EFI_ERROR(Status)) Any = true;
    if (!EFI_ERROR(Status) || ShowFailures) {
      Driver1Print(Driver1Str::HandleResult, u"Connect", HandleParsingGetHandleIndex(Controller),
                   Status);
    }
  }
  if (!Any) {
    Driver1Print(Driver1Str::ConnectNone);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

}  // namespace

EFI_STATUS ConnectConsoleVariable(const CHAR16* Name) {
  PoolBytes Value;
  RETURN_IF_ERROR(GetGlobalVariableAllocated(Name, Value));
  // Anyone may write the variable: only a path that ends within what was read is walked.
  const auto* Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Value.data());
  if (Value.empty() || !IsDevicePathValid(Path, Value.size())) return EFI_UNSUPPORTED;
  bool Any = false;
  bool Connected = false;
  while (Path != nullptr) {
    const PoolDevicePath Instance = UtilGetNextDevicePathInstance(&Path, nullptr);
    if (!Instance) break;
    Any = true;
    if (IsUsbClassInstance(Instance.Get())) {
      RETURN_IF_ERROR(ConnectUsbInstance(Instance.Get(), Connected));
    } else {
      ConnectWholePath(Instance.Get(), Connected);
    }
  }
  if (!Any) return EFI_UNSUPPORTED;
  return Connected ? EFI_SUCCESS : EFI_NOT_FOUND;
}

SHELL_STATUS EFIAPI ShellCmdConnect(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kConnect, [](const ShellParamPackage& Params) {
    const UINTN Count = Params.PositionalCount();
    const bool Consoles = Params.HasFlag(u"-c");
    const bool Recursive = Params.HasFlag(u"-r");
    const UINTN Limit = gReconnectInProgress ? 4 : 3;
    if (Count > Limit || (Consoles && Count > 1) || (Recursive && Count > 2) ||
        (Consoles && Recursive)) {
      Driver1Print(Driver1Str::TooMany, u"connect");
      return SHELL_INVALID_PARAMETER;
    }
    if (Consoles) return ConnectConsoles();
    return ConnectHandles(Params, Recursive);
  });
}
