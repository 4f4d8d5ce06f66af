// devices: every controller with its kind, its drivers' configuration and diagnostics, and counts.
#include <Library/HandleParsingLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverDiagnostics.h>

#include "Driver1Commands.h"
#include "Driver1Strings.h"

namespace {

constexpr SHELL_PARAM_SPEC kDevicesFlags[] = {{u"-sfo", SHELL_PARAM_KIND::Flag},
                                              {u"-l", SHELL_PARAM_KIND::Value}};
constexpr SHELL_COMMAND_SHAPE kDevices{u"devices", kDevicesFlags, &gDriver1Strings,
                                       Driver1Str::UnknownFlag};

struct DeviceLine {
  CHAR16 Type;
  bool Configurable = false;
  bool Diagnosable = false;
};

DeviceLine Classify(const Driver1Relations& Relations) {
  DeviceLine Line{Relations.Parents.empty() ? u'R' : Relations.Children.empty() ? u'D' : u'B'};
  // Only the first version of driver configuration counts here.
  for (EFI_HANDLE Driver : Relations.Drivers) {
    if (Driver1HasProtocol(Driver, EFI_DRIVER_CONFIGURATION_PROTOCOL::kGuid)) {
      Line.Configurable = true;
    }
    if (Driver1HasProtocol(Driver, EFI_DRIVER_DIAGNOSTICS2_PROTOCOL::kGuid) ||
        Driver1HasProtocol(Driver, EFI_DRIVER_DIAGNOSTICS_PROTOCOL::kGuid)) {
      Line.Diagnosable = true;
    }
  }
  return Line;
}

CHAR16 Mark(bool Set, bool Sfo) {
  if (Sfo) return Set ? u'Y' : u'N';
  return Set ? u'X' : u'-';
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdDevices(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kDevices, [](const ShellParamPackage& Params) {
    if (Params.HasFlag(u"-l") && Params.Value(u"-l") == nullptr) {
      Driver1Print(Driver1Str::MissingArgument, u"devices", u"-l");
      return SHELL_INVALID_PARAMETER;
    }
    if (Params.PositionalCount() > 1) {
      Driver1Print(Driver1Str::TooMany, u"devices");
      return SHELL_INVALID_PARAMETER;
    }
    const PoolAsciiString Language = Driver1Language(Params.Value(u"-l"));
    const CHAR8* const Tag = Language ? Language.CStr() : nullptr;
    const bool Sfo = Params.HasFlag(u"-sfo");
    if (Sfo) {
      Driver1Print(Driver1Str::SfoHeader, u"devices");
    } else {
      Driver1Print(Driver1Str::DevicesHeader);
    }
    for (EFI_HANDLE Handle : HandleParsingLocateHandles(nullptr)) {
      const PoolString Name = Driver1DeviceName(
          Handle, EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH, Tag);
      const Driver1Relations Relations = Driver1ControllerRelations(Handle);
      const bool Related =
          !Relations.Parents.empty() || !Relations.Drivers.empty() || !Relations.Children.empty();
      if (Name && Related) {
        const DeviceLine Line = Classify(Relations);
        Driver1Print(Sfo ? Driver1Str::DevicesSfoLine : Driver1Str::DevicesLine,
                     HandleParsingGetHandleIndex(Handle), Line.Type, Mark(Line.Configurable, Sfo),
                     Mark(Line.Diagnosable, Sfo), Relations.Parents.size(),
                     Relations.Drivers.size(), Relations.Children.size(), Name.CStr());
      }
      if (ShellLibBreakRequested()) return SHELL_ABORTED;
    }
    return SHELL_SUCCESS;
  });
}
