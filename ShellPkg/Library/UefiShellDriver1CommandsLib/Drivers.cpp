// drivers: every driver with its version, kind, configuration and diagnostics, counts and image.
#include <algorithm>

#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/UefiLib.h>
#include <Pi/FirmwareFile.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverDiagnostics.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>

#include "Driver1Commands.h"
#include "Driver1Strings.h"

namespace {

constexpr SHELL_PARAM_SPEC kDriversFlags[] = {{u"-sfo", SHELL_PARAM_KIND::Flag},
                                              {u"-l", SHELL_PARAM_KIND::Value}};
constexpr SHELL_COMMAND_SHAPE kDrivers{u"drivers", kDriversFlags, &gDriver1Strings,
                                       Driver1Str::UnknownFlag};

constexpr UINTN kNameWidth = 35;
constexpr UINT32 kNoVersion = 0xFFFFFFFF;

// The full path of the driver's file, as a shell path where there is one.
PoolString ImagePathText(EFI_HANDLE Driver) {
  EFI_LOADED_IMAGE_PROTOCOL* Image = nullptr;
  if (EFI_ERROR(HandleProtocol(Driver, Image))) return {};
  const EFI_DEVICE_PATH_PROTOCOL* const Device = GetHandleDevicePath(Image->DeviceHandle);
  if (Device == nullptr) return {};
  const PoolDevicePath Joined = UtilAppendDevicePath(Device, Image->FilePath);
  if (!Joined) return {};
  PoolString Text = PoolString::Adopt(ShellLibShell()->GetFilePathFromDevicePath(Joined.Get()));
  if (Text) return Text;
  return DevicePathAsText(Joined.Get(), true, true);
}

// The name in the user-interface section of the driver's file, else the text of its file path.
PoolString ImageName(const EFI_DRIVER_BINDING_PROTOCOL& Binding) {
  EFI_LOADED_IMAGE_PROTOCOL* Image = nullptr;
  if (EFI_ERROR(HandleProtocol(Binding.ImageHandle, Image)) || Image->FilePath == nullptr) {
    return {};
  }
  for (const EFI_DEVICE_PATH_PROTOCOL* Node : DevicePathNodes{Image->FilePath}) {
    const EFI_GUID* const File = GetFvFileNameGuid(Node);
    EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume = nullptr;
    if (File == nullptr || EFI_ERROR(HandleProtocol(Image->DeviceHandle, Volume))) continue;
    void* Section = nullptr;
    UINTN Size = 0;
    UINT32 Authentication = 0;
    if (EFI_ERROR(Volume->ReadSection(Volume, File, EFI_SECTION_USER_INTERFACE, 0, &Section, &Size,
                                      &Authentication))) {
      continue;
    }
    const PoolPtr<void> Free{Section};
    std::u16string_view Text{static_cast<const CHAR16*>(Section), Size / sizeof(CHAR16)};
    Text = Text.substr(0, Text.find(u'\0'));
    return PoolString::CopyOf(Text);
  }
  return DevicePathAsText(Image->FilePath, true, true);
}

struct DriverLine {
  UINTN Controllers = 0;
  UINTN Children = 0;
  UINT32 Version = kNoVersion;
  CHAR16 Type = u'?';
  bool Configurable = false;
  bool Diagnosable = false;
  const CHAR16* Name = nullptr;
  PoolString Image;
};

DriverLine Describe(EFI_HANDLE Driver, const CHAR8* Language) {
  DriverLine Line;
  Line.Controllers = Driver1ManagedControllers(Driver, &Line.Children).size();
  Line.Type = Line.Children != 0 ? u'B' : Line.Controllers != 0 ? u'D' : u'?';
  // Only the first version of driver configuration counts here.
  Line.Configurable = Driver1HasProtocol(Driver, EFI_DRIVER_CONFIGURATION_PROTOCOL::kGuid);
  Line.Diagnosable = Driver1HasProtocol(Driver, EFI_DRIVER_DIAGNOSTICS2_PROTOCOL::kGuid) ||
                     Driver1HasProtocol(Driver, EFI_DRIVER_DIAGNOSTICS_PROTOCOL::kGuid);
  Line.Name = HandleParsingGetDriverName(Driver, Language);
  EFI_DRIVER_BINDING_PROTOCOL* Binding = nullptr;
  if (!EFI_ERROR(HandleProtocol(Driver, Binding))) {
    Line.Version = Binding->Version;
    Line.Image = ImageName(*Binding);
  }
  return Line;
}

CHAR16 Mark(bool Set, bool Sfo) {
  if (Sfo) return Set ? u'Y' : u'N';
  return Set ? u'X' : u'-';
}

PoolString CountText(UINTN Count) { return Count == 0 ? Formatted(u"-") : Formatted(u"%d", Count); }

void ShowDriver(EFI_HANDLE Driver, const CHAR8* Language, bool Sfo) {
  const DriverLine Line = Describe(Driver, Language);
  const UINTN Number = HandleParsingGetHandleIndex(Driver);
  if (Sfo) {
    const PoolString Path = ImagePathText(Driver);
    Driver1Print(Driver1Str::DriversSfoLine, Number, Line.Version, Line.Type,
                 Mark(Line.Configurable, true), Mark(Line.Diagnosable, true), Line.Controllers,
                 Line.Children, Line.Name != nullptr ? Line.Name : u"", Path.CStr());
    return;
  }
  PoolString Cut;
  if (Line.Name != nullptr) {
    const std::u16string_view Name{Line.Name};
    Cut = PoolString::CopyOf(Name.substr(0, std::min(Name.size(), kNameWidth)));
  }
  Driver1Print(Driver1Str::DriversLine, Number, Line.Version, Line.Type,
               Mark(Line.Configurable, false), Mark(Line.Diagnosable, false),
               CountText(Line.Controllers).CStr(), CountText(Line.Children).CStr(), Cut.CStr(),
               Line.Image.CStr());
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdDrivers(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kDrivers, [](const ShellParamPackage& Params) {
    if (Params.HasFlag(u"-l") && Params.Value(u"-l") == nullptr) {
      Driver1Print(Driver1Str::MissingArgument, u"drivers", u"-l");
      return SHELL_INVALID_PARAMETER;
    }
    if (Params.PositionalCount() > 1) {
      Driver1Print(Driver1Str::TooMany, u"drivers");
      return SHELL_INVALID_PARAMETER;
    }
    const PoolAsciiString Language = Driver1Language(Params.Value(u"-l"));
    const CHAR8* const Tag = Language ? Language.CStr() : nullptr;
    const bool Sfo = Params.HasFlag(u"-sfo");
    if (Sfo) {
      Driver1Print(Driver1Str::SfoHeader, u"drivers");
    } else {
      Driver1Print(Driver1Str::DriversHeader);
    }
    for (EFI_HANDLE Driver : HandleParsingLocateHandles(&EFI_DRIVER_BINDING_PROTOCOL::kGuid)) {
      ShowDriver(Driver, Tag, Sfo);
      if (ShellLibBreakRequested()) return SHELL_ABORTED;
    }
    return SHELL_SUCCESS;
  });
}
