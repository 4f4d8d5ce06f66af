// The shell protocol's members for the names of devices and GUIDs.
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ComponentName.h>

#include "ShellProtocol.h"

namespace {

// The name that one of Drivers gives Controller (or its Child), or null.
const CHAR16* ControllerName(std::span<const EFI_HANDLE> Drivers, EFI_HANDLE Controller,
                             EFI_HANDLE Child, const CHAR8* Language) {
  for (const EFI_HANDLE Driver : Drivers) {
    const CHAR16* Name = nullptr;
    EFI_COMPONENT_NAME2_PROTOCOL* Names2 = nullptr;
    if (!EFI_ERROR(HandleProtocol(Driver, Names2))) {
      const PoolAsciiString Best = HandleParsingBestLanguage(Names2->SupportedLanguages, Language);
      if (!EFI_ERROR(Names2->GetControllerName(Names2, Controller, Child, Best.CStr(), &Name)) &&
          Name != nullptr) {
        return Name;
      }
      continue;
    }
    EFI_COMPONENT_NAME_PROTOCOL* Names = nullptr;
    if (EFI_ERROR(HandleProtocol(Driver, Names))) continue;
    const PoolAsciiString First =
        PickBestLanguage(Names->SupportedLanguages, true, {Names->SupportedLanguages});
    if (!EFI_ERROR(Names->GetControllerName(Names, Controller, Child, First.CStr(), &Name)) &&
        Name != nullptr) {
      return Name;
    }
  }
  return nullptr;
}

// The name that a managing driver gives the device, else one that a driver of its parent gives it
// as that parent's child.
const CHAR16* ComponentNameOf(EFI_HANDLE Device, const CHAR8* Language) {
  PoolVector<EFI_HANDLE> Drivers;
  if (!EFI_ERROR(
          HandleParsingGetRelatedHandles(nullptr, Device, kManagingDrivers, nullptr, &Drivers))) {
    if (const CHAR16* const Name = ControllerName(Drivers, Device, nullptr, Language)) return Name;
  }
  PoolVector<EFI_HANDLE> Parents;
  if (EFI_ERROR(HandleParsingGetRelatedHandles(nullptr, Device, kParents, nullptr, &Parents))) {
    return nullptr;
  }
  for (const EFI_HANDLE Parent : Parents) {
    PoolVector<EFI_HANDLE> ParentDrivers;
    if (EFI_ERROR(HandleParsingGetRelatedHandles(nullptr, Parent, kManagingDrivers, nullptr,
                                                 &ParentDrivers))) {
      continue;
    }
    if (const CHAR16* const Name = ControllerName(ParentDrivers, Parent, Device, Language)) {
      return Name;
    }
  }
  return nullptr;
}

}  // namespace

namespace ShellProto {

EFI_STATUS EFIAPI GetDeviceName(EFI_HANDLE DeviceHandle, EFI_SHELL_DEVICE_NAME_FLAGS Flags,
                                CHAR8* Language, CHAR16** BestDeviceName) {
  constexpr EFI_SHELL_DEVICE_NAME_FLAGS kKnownFlags =
      EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH;
  if (BestDeviceName == nullptr || DeviceHandle == nullptr || (Flags & kKnownFlags) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *BestDeviceName = nullptr;
  if ((Flags & EFI_DEVICE_NAME_USE_COMPONENT_NAME) != 0) {
    if (const CHAR16* const Name = ComponentNameOf(DeviceHandle, Language)) {
      *BestDeviceName = PoolString::CopyOf(Name).Release();
      return *BestDeviceName != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    }
  }
  if ((Flags & EFI_DEVICE_NAME_USE_DEVICE_PATH) != 0) {
    const EFI_DEVICE_PATH_PROTOCOL* const Path = GetHandleDevicePath(DeviceHandle);
    if (Path != nullptr) {
      *BestDeviceName = DevicePathAsText(Path, true, true).Release();
      if (*BestDeviceName != nullptr) return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI RegisterGuidName(const EFI_GUID* Guid, const CHAR16* GuidName) {
  if (Guid == nullptr || GuidName == nullptr) return EFI_INVALID_PARAMETER;
  return HandleParsingRegisterGuidName(*Guid, GuidName);
}

EFI_STATUS EFIAPI GetGuidName(const EFI_GUID* Guid, const CHAR16** GuidName) {
  if (Guid == nullptr || GuidName == nullptr) return EFI_INVALID_PARAMETER;
  PoolString Name = HandleParsingGuidToName(*Guid);
  if (!Name || Name.IsEmpty()) return EFI_NOT_FOUND;
  // The name stays the shell's until the next prompt.
  *GuidName = ShellProtoDeferFree(std::move(Name));
  return *GuidName != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI GetGuidFromName(const CHAR16* GuidName, EFI_GUID* Guid) {
  if (GuidName == nullptr || Guid == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_GUID* const Found = HandleParsingNameToGuid(GuidName);
  if (Found == nullptr) return EFI_NOT_FOUND;
  *Guid = *Found;
  return EFI_SUCCESS;
}

}  // namespace ShellProto
