// ver: the shell's and the firmware's versions.
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>

#include "Level3Commands.h"
#include "Level3Strings.h"

namespace {

constexpr SHELL_PARAM_SPEC kVerFlags[] = {{u"-s", SHELL_PARAM_KIND::Flag},
                                          {u"-terse", SHELL_PARAM_KIND::Flag},
                                          {u"-t", SHELL_PARAM_KIND::Flag},
                                          {u"-_pa", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kVer{u"ver", kVerFlags, &gLevel3Strings, Level3Str::UnknownFlag};

constexpr CHAR16 kShellKind[] = u"Interactive";
constexpr CHAR16 kSupplier[] = u"Corvat";
constexpr UINTN kNativeWordBits = sizeof(UINTN) * 8;

SHELL_STATUS ShowVersions(const ShellParamPackage& Params) {
  const EFI_SHELL_PROTOCOL* const Shell = ShellLibShell();
  const bool Terse = Params.HasFlag(u"-terse") || Params.HasFlag(u"-t");
  if (Params.HasFlag(u"-s")) {
    if (Terse) {
      Level3Print(Level3Str::FlagsConflict, u"ver", u"-t or -terse", u"-s");
      return SHELL_INVALID_PARAMETER;
    }
    Level3Print(Level3Str::VerShort, Shell->MajorVersion, Shell->MinorVersion);
    return SHELL_SUCCESS;
  }
  Level3Print(Level3Str::VerBanner, kShellKind, Shell->MajorVersion, Shell->MinorVersion);
  if (!Terse) {
    Level3Print(Level3Str::VerSupplier, kSupplier);
    Level3Print(Level3Str::VerFirmware, gST->Hdr.Revision >> 16, gST->Hdr.Revision & 0xFFFF,
                gST->FirmwareVendor, gST->FirmwareRevision);
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdVer(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kVer, [](const ShellParamPackage& Params) {
    if (Params.PositionalCount() > 1) {
      Level3Print(Level3Str::TooMany, u"ver");
      return SHELL_INVALID_PARAMETER;
    }
    const SHELL_STATUS Status = ShowVersions(Params);
    if (Params.HasFlag(u"-_pa")) ShellLibWriteText(Formatted(u"%d\r\n", kNativeWordBits));
    return Status;
  });
}
