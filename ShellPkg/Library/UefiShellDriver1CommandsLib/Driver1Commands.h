// The handlers of the driver and device commands, and what they share.
#pragma once

#include <Library/ShellLib.h>
#include <ShellBase.h>
#include <Support/PoolString.h>
#include <Support/PoolVector.h>
#include <Uefi/SystemTable.h>

SHELL_STATUS EFIAPI ShellCmdConnect(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdDevices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdOpeninfo(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdDisconnect(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdReconnect(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdUnload(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdDrvdiag(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdDh(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdDrivers(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdDevtree(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdDrvcfg(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// The console variables, in the order in which they are connected.
inline constexpr const CHAR16* kConsoleVariables[] = {u"ConInDev", u"ConOutDev", u"ErrOutDev",
                                                      u"ErrOut",   u"ConIn",     u"ConOut"};

// Connects every device-path instance of the console variable Name.
//   EFI_UNSUPPORTED       the variable holds no instance, or no well-formed path.
//   EFI_NOT_FOUND         no instance connected.
//   EFI_OUT_OF_RESOURCES
//   Or the status of reading the variable or of finding the PCI root bridges.
EFI_STATUS ConnectConsoleVariable(const CHAR16* Name);

// True while reconnect runs connect, which then takes the child handle of its command line too.
extern bool gReconnectInProgress;

// The handle of the shell handle number Text (always hexadecimal), or null. *Converted (optional)
// tells whether Text was a number at all.
EFI_HANDLE Driver1Handle(const CHAR16* Text, bool* Converted = nullptr);

// Whether Handle carries Protocol.
bool Driver1HasProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol);

// The "-l" value of a command as an ASCII tag; null without one.
PoolAsciiString Driver1Language(const CHAR16* Value);

// EFI_SECURITY_VIOLATION, EFI_INVALID_PARAMETER and success keep their meaning; any other error is
// SHELL_NOT_FOUND.
SHELL_STATUS Driver1MapStatus(EFI_STATUS Status);

// Formats and writes, the print escapes of the result included.
inline void Driver1PrintText(const CHAR16* Format, const auto&... Values) {
  ShellLibWriteMarkedText(Formatted(Format, Values...));
}

// The shell's name of Device (GetDeviceName with Flags), or null.
PoolString Driver1DeviceName(EFI_HANDLE Device, UINT32 Flags, const CHAR8* Language);

// The drivers, parents and children of a controller; the controllers and children of a driver.
struct Driver1Relations {
  PoolVector<EFI_HANDLE> Drivers;
  PoolVector<EFI_HANDLE> Parents;
  PoolVector<EFI_HANDLE> Children;
};
Driver1Relations Driver1ControllerRelations(EFI_HANDLE Controller);
// The controllers that Driver manages, and the number of children it made under them.
PoolVector<EFI_HANDLE> Driver1ManagedControllers(EFI_HANDLE Driver, UINTN* ChildCount);
// The children that Driver made under Controller.
PoolVector<EFI_HANDLE> Driver1CreatedChildren(EFI_HANDLE Driver, EFI_HANDLE Controller);
