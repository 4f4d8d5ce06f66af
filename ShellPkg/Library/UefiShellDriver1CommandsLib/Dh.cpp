// dh: the handle database, by handle, by protocol, or with its driver-model picture; and the
// translation between protocol names and GUIDs.
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverDiagnostics.h>
#include <Protocol/LoadedImage.h>

#include "Driver1Commands.h"
#include "Driver1Strings.h"

namespace {

constexpr SHELL_PARAM_SPEC kDhFlags[] = {
    {u"-p", SHELL_PARAM_KIND::Value},  {u"-d", SHELL_PARAM_KIND::Flag},
    {u"-v", SHELL_PARAM_KIND::Flag},   {u"-verbose", SHELL_PARAM_KIND::Flag},
    {u"-sfo", SHELL_PARAM_KIND::Flag}, {u"-l", SHELL_PARAM_KIND::Value}};
constexpr SHELL_COMMAND_SHAPE kDh{u"dh", kDhFlags, &gDriver1Strings, Driver1Str::UnknownFlag};

constexpr UINT32 kNameFlags = EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH;

struct DhOptions {
  const CHAR8* Language;
  bool Sfo;
  bool Verbose;
  bool DriverInfo;
};

// Reads the digits of Text[0, Count) as one number.
bool ReadHexDigits(const CHAR16* Text, UINTN Count, UINT64& Value) {
  Value = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (!ShellLibIsHexChar(Text[Index])) return false;
    const CHAR16 Digit = Text[Index];
    const UINT64 Nibble = Digit <= u'9'   ? Digit - u'0'
                          : Digit <= u'F' ? Digit - u'A' + 10
                                          : Digit - u'a' + 10;
    Value = Value << 4 | Nibble;
  }
  return true;
}

// Five groups of 8, 4, 4, 4 and 12 hexadecimal digits between single dashes, without braces.
EFI_STATUS DhTextToGuid(const CHAR16* Text, EFI_GUID* Guid) {
  if (Text == nullptr) return EFI_UNSUPPORTED;
  constexpr UINTN kGroups[] = {8, 4, 4, 4, 12};
  constexpr UINTN kLength = 36;
  if (std::u16string_view{Text}.size() != kLength) return EFI_UNSUPPORTED;
  UINT64 Values[5] = {};
  UINTN Position = 0;
  for (UINTN Group = 0; Group < 5; ++Group) {
    if (!ReadHexDigits(Text + Position, kGroups[Group], Values[Group])) return EFI_UNSUPPORTED;
    Position += kGroups[Group];
    if (Group < 4 && Text[Position++] != u'-') return EFI_UNSUPPORTED;
  }
  Guid->Data1 = static_cast<UINT32>(Values[0]);
  Guid->Data2 = static_cast<UINT16>(Values[1]);
  Guid->Data3 = static_cast<UINT16>(Values[2]);
  Guid->Data4[0] = static_cast<UINT8>(Values[3] >> 8);
  Guid->Data4[1] = static_cast<UINT8>(Values[3]);
  for (UINTN Index = 0; Index < 6; ++Index) {
    Guid->Data4[2 + Index] = static_cast<UINT8>(Values[4] >> (8 * (5 - Index)));
  }
  return EFI_SUCCESS;
}

PoolString DhProtocolInfoText(EFI_HANDLE Handle, const CHAR8* Language, const CHAR16* Separator,
                              bool Verbose, bool Extra) {
  EFI_GUID** Protocols = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &Protocols, &Count))) return {};
  const PoolPtr<EFI_GUID*> Free{Protocols};
  PoolString Text;
  Text.Assign(u"");
  for (UINTN Index = 0; Index < Count; ++Index) {
    const EFI_GUID& Protocol = *Protocols[Index];
    if (Index != 0) Text.Append(Separator);
    const PoolString Name = HandleParsingGuidToName(Protocol, Language);
    if (Name) {
      Text.AppendFormat(u"%%H%s%%N", Name.CStr());
    } else {
      Text.AppendFormat(u"%%H%g%%N", &Protocol);
    }
    void* Interface = nullptr;
    if (Verbose && !EFI_ERROR(gBS->HandleProtocol(Handle, &Protocol, &Interface))) {
      Text.AppendFormat(u"(%%H%x%%N)", Interface);
    }
    if (!Extra) continue;
    const PoolString Dump = HandleParsingDumpProtocol(Handle, Protocol, Verbose);
    if (!Dump) continue;
    if (Verbose) {
      Text.Append(Separator);
      Text.Append(Dump.View());
    } else {
      Text.AppendFormat(u"(%s)", Dump.CStr());
    }
  }
  Text.Append(Separator);
  return Text;
}

PoolString DriverName(EFI_HANDLE Driver, const CHAR8* Language) {
  const CHAR16* const Name = HandleParsingGetDriverName(Driver, Language);
  if (Name != nullptr) return PoolString::CopyOf(Name);
  EFI_LOADED_IMAGE_PROTOCOL* Image = nullptr;
  if (!EFI_ERROR(HandleProtocol(Driver, Image)) && Image->FilePath != nullptr) {
    return DevicePathAsText(Image->FilePath, true, true);
  }
  return {};
}

PoolString ImageName(EFI_HANDLE Driver) {
  EFI_LOADED_IMAGE_PROTOCOL* Image = nullptr;
  if (EFI_ERROR(HandleProtocol(Driver, Image)) || Image->FilePath == nullptr) return {};
  return DevicePathAsText(Image->FilePath, true, true);
}

const CHAR16* OrUnknown(const PoolString& Text) { return Text ? Text.CStr() : u"<Unknown>"; }

const CHAR16* YesNo(bool Value) { return Value ? u"YES" : u"NO"; }

void ShowController(EFI_HANDLE Handle, const Driver1Relations& Relations, const DhOptions& Options,
                    bool Configurable, bool Diagnosable) {
  const PoolString Name = Driver1DeviceName(Handle, kNameFlags, Options.Language);
  Driver1Print(Driver1Str::DhControllerName, OrUnknown(Name));
  const PoolString Path = DevicePathAsText(GetHandleDevicePath(Handle), false, false);
  const CHAR16* const Type = Relations.Parents.empty()    ? u"ROOT"
                             : Relations.Children.empty() ? u"DEVICE"
                                                          : u"BUS";
  Driver1Print(Driver1Str::DhControllerInfo, Path ? Path.CStr() : u"<None>", Type,
               YesNo(Configurable), YesNo(Diagnosable));
  Driver1Print(Driver1Str::DhManagedBy, Relations.Drivers.empty() ? u"<None>" : u"");
  for (EFI_HANDLE Driver : Relations.Drivers) {
    Driver1Print(Driver1Str::DhManagingDriver, HandleParsingGetHandleIndex(Driver),
                 OrUnknown(DriverName(Driver, Options.Language)));
  }
  Driver1Print(Driver1Str::DhParents, Relations.Parents.empty() ? u"<None>" : u"");
  for (EFI_HANDLE Parent : Relations.Parents) {
    Driver1Print(Driver1Str::DhParent, HandleParsingGetHandleIndex(Parent),
                 OrUnknown(Driver1DeviceName(Parent, kNameFlags, Options.Language)));
  }
  Driver1Print(Driver1Str::DhChildren, Relations.Children.empty() ? u"<None>" : u"");
  for (EFI_HANDLE Child : Relations.Children) {
    Driver1Print(Driver1Str::DhChild, HandleParsingGetHandleIndex(Child),
                 OrUnknown(Driver1DeviceName(Child, kNameFlags, Options.Language)));
  }
}

void ShowDriver(EFI_HANDLE Handle, const EFI_DRIVER_BINDING_PROTOCOL& Binding,
                const DhOptions& Options, bool Configurable, bool Diagnosable) {
  UINTN ChildCount = 0;
  const PoolVector<EFI_HANDLE> Controllers = Driver1ManagedControllers(Handle, &ChildCount);
  Driver1Print(Driver1Str::DhDriverName, HandleParsingGetHandleIndex(Handle),
               OrUnknown(DriverName(Handle, Options.Language)));
  Driver1Print(Driver1Str::DhDriverImage, OrUnknown(ImageName(Handle)));
  const CHAR16* const Type = ChildCount != 0        ? u"Bus"
                             : !Controllers.empty() ? u"Device"
                                                    : u"<Unknown>";
  Driver1Print(Driver1Str::DhDriverInfo, Binding.Version, Type, YesNo(Configurable),
               YesNo(Diagnosable));
  Driver1Print(Driver1Str::DhManaging, Controllers.empty() ? u"None" : u"");
  for (EFI_HANDLE Controller : Controllers) {
    Driver1Print(Driver1Str::DhManagedController, HandleParsingGetHandleIndex(Controller),
                 OrUnknown(Driver1DeviceName(Controller, kNameFlags, Options.Language)));
    for (EFI_HANDLE Child : Driver1CreatedChildren(Handle, Controller)) {
      Driver1Print(Driver1Str::DhDriverChild, HandleParsingGetHandleIndex(Child),
                   OrUnknown(Driver1DeviceName(Child, kNameFlags, Options.Language)));
    }
  }
}

void ShowDriverModel(EFI_HANDLE Handle, const DhOptions& Options) {
  const Driver1Relations Relations = Driver1ControllerRelations(Handle);
  const bool Configurable = Driver1HasProtocol(Handle, EFI_DRIVER_CONFIGURATION_PROTOCOL::kGuid) ||
                            Driver1HasProtocol(Handle, EFI_DRIVER_CONFIGURATION2_PROTOCOL::kGuid);
  const bool Diagnosable = Driver1HasProtocol(Handle, EFI_DRIVER_DIAGNOSTICS_PROTOCOL::kGuid) ||
                           Driver1HasProtocol(Handle, EFI_DRIVER_DIAGNOSTICS2_PROTOCOL::kGuid);
  if (!Relations.Drivers.empty() || !Relations.Parents.empty() || !Relations.Children.empty()) {
    ShowController(Handle, Relations, Options, Configurable, Diagnosable);
  }
  EFI_DRIVER_BINDING_PROTOCOL* Binding = nullptr;
  if (EFI_ERROR(HandleProtocol(Handle, Binding))) return;
  ShowDriver(Handle, *Binding, Options, Configurable, Diagnosable);
}

void DhShowHandle(EFI_HANDLE Handle, const DhOptions& Options, bool InList) {
  const UINTN Number = HandleParsingGetHandleIndex(Handle);
  if (Options.Sfo) {
    const PoolString Text = DhProtocolInfoText(Handle, Options.Language, u";", false, false);
    Driver1Print(Driver1Str::DhSfoLine, InList ? u"HandlesInfo" : u"HandleInfo", u"DriverName",
                 u"ControllerName", Number, u"DevPath", Text.CStr());
    return;
  }
  if (InList) {
    const PoolString Text =
        DhProtocolInfoText(Handle, Options.Language, u" ", Options.Verbose, true);
    Driver1Print(Driver1Str::DhListLine, Number, Text.CStr());
  } else {
    const PoolString Text = DhProtocolInfoText(
        Handle, Options.Language, Options.Verbose ? u"\r\n" : u" ", Options.Verbose, true);
    if (Options.Verbose) {
      Driver1Print(Driver1Str::DhOneVerbose, Number, Handle, Text.CStr());
    } else {
      Driver1Print(Driver1Str::DhOneLine, Number, Text.CStr());
    }
  }
  if (Options.DriverInfo) ShowDriverModel(Handle, Options);
}

SHELL_STATUS DhShowHandleList(const DhOptions& Options, const EFI_GUID* Protocol) {
  if (!Options.Sfo) {
    if (Protocol == nullptr) {
      Driver1Print(Driver1Str::DhDump);
    } else if (const PoolString Name = HandleParsingGuidToName(*Protocol); Name) {
      Driver1Print(Driver1Str::DhDumpByName, Name.CStr());
    } else {
      Driver1Print(Driver1Str::DhDumpByGuid, Protocol);
    }
  }
  for (EFI_HANDLE Handle : HandleParsingLocateHandles(Protocol)) {
    DhShowHandle(Handle, Options, true);
    if (ShellLibBreakRequested()) return SHELL_ABORTED;
  }
  return SHELL_SUCCESS;
}

// The protocol that Text names, as a GUID or by name.
const EFI_GUID* ProtocolOfText(const CHAR16* Text, const CHAR8* Language, EFI_GUID& Parsed) {
  if (!EFI_ERROR(DhTextToGuid(Text, &Parsed))) return &Parsed;
  return HandleParsingNameToGuid(Text, Language);
}

void PrintGuidName(const EFI_GUID& Guid, const CHAR8* Language) {
  const PoolString Name = HandleParsingGuidToName(Guid, Language);
  if (Name) {
    Driver1Print(Driver1Str::DhGuidName, Name.CStr(), &Guid);
  } else {
    Driver1Print(Driver1Str::DhGuidUnknown, &Guid);
  }
}

SHELL_STATUS Decode(const ShellParamPackage& Params, const CHAR8* Language) {
  if (Params.HasFlag(u"-p")) {
    const CHAR16* const Value = Params.Value(u"-p");
    if (Value == nullptr) {
      Driver1Print(Driver1Str::MissingArgument, u"dh", u"-p");
      return SHELL_INVALID_PARAMETER;
    }
    EFI_GUID Guid{};
    if (!EFI_ERROR(DhTextToGuid(Value, &Guid))) {
      PrintGuidName(Guid, Language);
    } else if (const EFI_GUID* Named = HandleParsingNameToGuid(Value, Language); Named) {
      Driver1Print(Driver1Str::DhGuidName, Value, Named);
    } else {
      Driver1Print(Driver1Str::DhNameUnknown, Value);
    }
    return SHELL_SUCCESS;
  }
  for (const EFI_GUID& Guid : HandleParsingGetAllKnownGuids()) PrintGuidName(Guid, Language);
  return SHELL_SUCCESS;
}

SHELL_STATUS RunDh(const ShellParamPackage& Params) {
  if (Params.PositionalCount() > 2) {
    Driver1Print(Driver1Str::TooMany, u"dh");
    return SHELL_INVALID_PARAMETER;
  }
  if (Params.HasFlag(u"-l") && Params.Value(u"-l") == nullptr) {
    Driver1Print(Driver1Str::MissingArgument, u"dh", u"-l");
    return SHELL_INVALID_PARAMETER;
  }
  PoolAsciiString Language = Driver1Language(Params.Value(u"-l"));
  if (!Language) Language.Assign("en-us");
  const DhOptions Options{Language.CStr(), Params.HasFlag(u"-sfo"),
                          Params.HasFlag(u"-v") || Params.HasFlag(u"-verbose"),
                          Params.HasFlag(u"-d")};
  const CHAR16* const Operand = Params.Positional(1);
  if (Operand == nullptr) {
    if (!Params.HasFlag(u"-p")) return DhShowHandleList(Options, nullptr);
    const CHAR16* const Value = Params.Value(u"-p");
    if (Value == nullptr) {
      Driver1Print(Driver1Str::MissingArgument, u"dh", u"-p");
      return SHELL_INVALID_PARAMETER;
    }
    EFI_GUID Parsed{};
    const EFI_GUID* const Protocol = ProtocolOfText(Value, Options.Language, Parsed);
    if (Protocol == nullptr) {
      Driver1Print(Driver1Str::DhNameUnknown, Value);
      return SHELL_NOT_FOUND;
    }
    return DhShowHandleList(Options, Protocol);
  }
  if (ShellLibStriColl(Operand, u"decode") == 0) return Decode(Params, Options.Language);
  if (Params.HasFlag(u"-p")) {
    Driver1Print(Driver1Str::TooMany, u"dh");
    return SHELL_INVALID_PARAMETER;
  }
  const EFI_HANDLE Handle = Driver1Handle(Operand);
  if (Handle == nullptr) {
    Driver1Print(Driver1Str::HandleNotFound, u"dh", Operand);
    return SHELL_INVALID_PARAMETER;
  }
  DhShowHandle(Handle, Options, false);
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdDh(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kDh, RunDh);
}
