// A program for the shell's tests: it shows the argument vector that the shell gave it and the maps
// of the device it came from, runs a line in a nested shell through the shell protocol's Execute
// (its second argument, else "echo nested"), and ends with status 3.
#include <Library/DevicePathLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

namespace {

constexpr EFI_STATUS kExitCode = 3;
constexpr CHAR16 kNestedLine[] = u"echo nested";

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) {
  EFI_SHELL_PARAMETERS_PROTOCOL* Parameters = nullptr;
  EFI_SHELL_PROTOCOL* Shell = nullptr;
  if (EFI_ERROR(HandleProtocol(Image, Parameters)) || EFI_ERROR(LocateProtocol(Shell))) {
    ConsolePrint(u"ShellChild: no shell\r\n");
    return EFI_UNSUPPORTED;
  }
  for (UINTN Index = 0; Index < Parameters->Argc; ++Index) {
    ConsolePrint(u"ShellChild: Argv[%d] = %s\r\n", Index, Parameters->Argv[Index]);
  }
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  if (!EFI_ERROR(HandleProtocol(Image, Loaded))) {
    EFI_DEVICE_PATH_PROTOCOL* Device = GetHandleDevicePath(Loaded->DeviceHandle);
    const CHAR16* const Maps = Device != nullptr ? Shell->GetMapFromDevicePath(&Device) : nullptr;
    ConsolePrint(u"ShellChild: maps %s\r\n", Maps);
  }
  CHAR16 Line[sizeof kNestedLine / sizeof(CHAR16)];
  __builtin_memcpy(Line, kNestedLine, sizeof Line);
  CHAR16* const Given = Parameters->Argc > 2 ? Parameters->Argv[2] : Line;
  EFI_STATUS Nested = EFI_SUCCESS;
  const EFI_STATUS Status = Shell->Execute(&Image, Given, nullptr, &Nested);
  ConsolePrint(u"ShellChild: Execute %r, the line %r\r\n", Status, Nested);
  return kExitCode;
}

}  // namespace

UEFI_APPLICATION_ENTRY(Main)
