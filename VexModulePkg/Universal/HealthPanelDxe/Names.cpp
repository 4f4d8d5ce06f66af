// Names of drivers and controllers, as their component-name protocols give them.
#include <Guid/GlobalVariable.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ComponentName.h>

#include "HealthPanel.h"

namespace {

// The variable's language list; empty if it is missing.
PoolAsciiString ReadLanguages(const CHAR16* Name) {
  PoolBytes Value;
  if (EFI_ERROR(GetGlobalVariableAllocated(Name, Value)) || Value.empty()) {
    return PoolAsciiString::CopyOf("");
  }
  const std::string_view Text{reinterpret_cast<const CHAR8*>(Value.data()), Value.size()};
  return PoolAsciiString::CopyOf(Text.substr(0, Text.find('\0')));
}

// The two protocols differ in their language codes and the variable that chooses among them.
template <typename Protocol>
struct NameProtocol;
template <>
struct NameProtocol<EFI_COMPONENT_NAME2_PROTOCOL> {
  static constexpr bool kIso639 = false;
  static constexpr const CHAR16* kVariable = EFI_PLATFORM_LANG_VARIABLE_NAME;
  static constexpr const CHAR8* kDefault = "en-US";
};
template <>
struct NameProtocol<EFI_COMPONENT_NAME_PROTOCOL> {
  static constexpr bool kIso639 = true;
  static constexpr const CHAR16* kVariable = EFI_LANG_VARIABLE_NAME;
  static constexpr const CHAR8* kDefault = "eng";
};

// Ask(Names, Language, &Name) with the best language of Names; null when that fails.
template <typename Protocol, typename Asker>
PoolString NameFrom(EFI_HANDLE Driver, Asker Ask) {
  using Traits = NameProtocol<Protocol>;
  Protocol* Names = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Driver, &Protocol::kGuid, reinterpret_cast<void**>(&Names),
                                  gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return {};
  }
  const PoolAsciiString Wanted = ReadLanguages(Traits::kVariable);
  const PoolAsciiString Language = PickBestLanguage(Names->SupportedLanguages, Traits::kIso639,
                                                    {Wanted.CStr(), Traits::kDefault});
  const CHAR16* Name = nullptr;
  if (!Language || EFI_ERROR(Ask(Names, Language.CStr(), &Name)) || Name == nullptr) return {};
  return PoolString::CopyOf(Name);
}

template <typename Asker>
PoolString NameFromEither(EFI_HANDLE Driver, Asker Ask) {
  PoolString Name = NameFrom<EFI_COMPONENT_NAME2_PROTOCOL>(Driver, Ask);
  return Name ? std::move(Name) : NameFrom<EFI_COMPONENT_NAME_PROTOCOL>(Driver, Ask);
}

}  // namespace

PoolString HealthPanelDriverName(EFI_HANDLE Driver) {
  PoolString Name =
      NameFromEither(Driver, [](auto* Names, const CHAR8* Language, const CHAR16** Out) {
        return Names->GetDriverName(Names, Language, Out);
      });
  return Name ? std::move(Name) : DevicePathAsText(GetHandleDevicePath(Driver), false, true);
}

PoolString HealthPanelControllerName(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child) {
  PoolString Name = NameFromEither(
      Driver, [Controller, Child](auto* Names, const CHAR8* Language, const CHAR16** Out) {
        return Names->GetControllerName(Names, Controller, Child, Language, Out);
      });
  if (Name) return Name;
  return DevicePathAsText(GetHandleDevicePath(Child != nullptr ? Child : Controller), false, true);
}
