// An application for the shell's tests. It prints "ShellProbe:" and the arguments that the shell
// gave it, one "[...]" each, on the console (which the shell may have redirected). With the first
// argument "nest" it runs "echo nested" in a new shell through the shell protocol first. It
// returns 3, which the shell keeps in lasterror.
#include <string_view>

#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/SimpleTextOutput.h>

namespace {

constexpr EFI_STATUS kResult = 3;

void Print(const CHAR16* Text) { gST->ConOut->OutputString(gST->ConOut, Text); }

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) {
  EFI_SHELL_PARAMETERS_PROTOCOL* Parameters = nullptr;
  if (EFI_ERROR(HandleProtocol(Image, Parameters))) {
    Print(u"ShellProbe: no parameters\r\n");
    return EFI_UNSUPPORTED;
  }
  if (Parameters->Argc > 1 && std::u16string_view{Parameters->Argv[1]} == u"nest") {
    EFI_SHELL_PROTOCOL* const Shell = LocateProtocolOrNull<EFI_SHELL_PROTOCOL>();
    CHAR16 Line[] = u"echo nested";
    EFI_STATUS Status = EFI_SUCCESS;
    if (Shell != nullptr) Shell->Execute(&Image, Line, nullptr, &Status);
  }
  Print(u"ShellProbe:");
  for (UINTN Index = 0; Index < Parameters->Argc; ++Index) {
    Print(u" [");
    Print(Parameters->Argv[Index]);
    Print(u"]");
  }
  Print(u"\r\n");
  return kResult;
}

}  // namespace

UEFI_APPLICATION_ENTRY(Main)
