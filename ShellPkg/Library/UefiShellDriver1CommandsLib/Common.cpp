// What the driver and device commands share: handle numbers, protocol tests and results.
#include <Library/HandleParsingLib.h>
#include <Library/UefiLib.h>

#include "Driver1Commands.h"

bool gReconnectInProgress = false;

EFI_HANDLE Driver1Handle(const CHAR16* Text, bool* Converted) {
  UINT64 Number = 0;
  const bool IsNumber =
      Text != nullptr && !EFI_ERROR(ShellLibTextToUint64(Text, &Number, true, false));
  if (Converted != nullptr) *Converted = IsNumber;
  return IsNumber ? HandleParsingGetHandleByIndex(Number) : nullptr;
}

bool Driver1HasProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol) {
  return Handle != nullptr &&
         !EFI_ERROR(gBS->OpenProtocol(Handle, &Protocol, nullptr, gImageHandle, nullptr,
                                      EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

PoolAsciiString Driver1Language(const CHAR16* Value) {
  PoolAsciiString Language;
  if (Value == nullptr) return Language;
  for (const CHAR16* Character = Value; *Character != 0; ++Character) {
    if (EFI_ERROR(Language.Append(static_cast<CHAR8>(*Character)))) return {};
  }
  if (Language == nullptr) Language.Assign("");
  return Language;
}

SHELL_STATUS Driver1MapStatus(EFI_STATUS Status) {
  if (Status == EFI_SECURITY_VIOLATION) return SHELL_SECURITY_VIOLATION;
  if (Status == EFI_INVALID_PARAMETER) return SHELL_INVALID_PARAMETER;
  return EFI_ERROR(Status) ? SHELL_NOT_FOUND : SHELL_SUCCESS;
}

PoolString Driver1DeviceName(EFI_HANDLE Device, UINT32 Flags, const CHAR8* Language) {
  CHAR16* Name = nullptr;
  ShellLibShell()->GetDeviceName(Device, Flags, const_cast<CHAR8*>(Language), &Name);
  return PoolString::Adopt(Name);
}

Driver1Relations Driver1ControllerRelations(EFI_HANDLE Controller) {
  Driver1Relations Relations;
  HandleParsingGetRelatedHandles(nullptr, Controller, kManagingDrivers, nullptr,
                                 &Relations.Drivers);
  HandleParsingGetRelatedHandles(nullptr, Controller, kParents, nullptr, &Relations.Parents);
  HandleParsingGetChildHandles(Controller, nullptr, &Relations.Children);
  return Relations;
}

PoolVector<EFI_HANDLE> Driver1ManagedControllers(EFI_HANDLE Driver, UINTN* ChildCount) {
  PoolVector<EFI_HANDLE> Controllers;
  HandleParsingGetRelatedHandles(Driver, nullptr, kManagedControllers, nullptr, &Controllers);
  if (ChildCount != nullptr) {
    *ChildCount = 0;
    for (EFI_HANDLE Controller : Controllers) {
      UINTN Count = 0;
      HandleParsingGetRelatedHandles(Driver, Controller, kCreatedChildren, &Count, nullptr);
      *ChildCount += Count;
    }
  }
  return Controllers;
}

PoolVector<EFI_HANDLE> Driver1CreatedChildren(EFI_HANDLE Driver, EFI_HANDLE Controller) {
  PoolVector<EFI_HANDLE> Children;
  HandleParsingGetRelatedHandles(Driver, Controller, kCreatedChildren, nullptr, &Children);
  return Children;
}
