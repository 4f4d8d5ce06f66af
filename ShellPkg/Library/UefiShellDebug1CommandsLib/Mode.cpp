// mode: lists the console output's text modes, or sets the one with the columns and rows given.
#include <Library/UefiLib.h>
#include <Protocol/SimpleTextOutput.h>

#include "Debug1Commands.h"
#include "FileStrings.h"

namespace {

constexpr SHELL_COMMAND_SHAPE kShape = Debug1Shape(u"mode");

SHELL_STATUS List() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* const Out = gST->ConOut;
  Debug1Print(Debug1Str::ModeHeader);
  for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; ++Mode) {
    UINTN Columns = 0, Rows = 0;
    if (EFI_ERROR(Out->QueryMode(Out, static_cast<UINTN>(Mode), &Columns, &Rows))) continue;
    Debug1Print(Debug1Str::ModeLine, Columns, Rows, Mode == Out->Mode->Mode ? u'*' : u' ');
  }
  return SHELL_SUCCESS;
}

// Whether the mode with Columns and Rows was set.
bool Set(UINTN Columns, UINTN Rows) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* const Out = gST->ConOut;
  for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; ++Mode) {
    UINTN ModeColumns = 0, ModeRows = 0;
    if (EFI_ERROR(Out->QueryMode(Out, static_cast<UINTN>(Mode), &ModeColumns, &ModeRows))) {
      continue;
    }
    if (ModeColumns != Columns || ModeRows != Rows) continue;
    if (!EFI_ERROR(Out->SetMode(Out, static_cast<UINTN>(Mode)))) return true;
    Debug1Print(Debug1Str::ModeNotChanged, u"mode");
    return false;
  }
  return false;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdMode(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kShape, [](const ShellParamPackage& Params) {
    const UINTN Count = Params.PositionalCount();
    if (Count == 2) {
      Debug1Print(Debug1Str::TooFew, u"mode");
      return SHELL_INVALID_PARAMETER;
    }
    if (Count > 3) {
      Debug1Print(Debug1Str::TooMany, u"mode");
      return SHELL_INVALID_PARAMETER;
    }
    if (Count == 1) return List();
    bool Valid = true;
    for (UINTN Index = 1; Index <= 2; ++Index) {
      if (ShellLibCheckNumberSyntax(Params.Positional(Index), false)) continue;
      Debug1Print(Debug1Str::InvalidArgument, u"mode", Params.Positional(Index));
      Valid = false;
    }
    if (Valid &&
        Set(ShellLibTextToUintn(Params.Positional(1)), ShellLibTextToUintn(Params.Positional(2)))) {
      return SHELL_SUCCESS;
    }
    Debug1Print(Debug1Str::ModeNotFound, u"mode");
    return SHELL_INVALID_PARAMETER;
  });
}
