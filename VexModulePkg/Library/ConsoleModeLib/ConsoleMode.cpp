// Switching the console between the boot and the set-up resolution.
#include <Library/ConsoleModeLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiLib.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/SimpleTextOutput.h>
#include <Settings.h>
#include <Support/PoolVector.h>

namespace {

struct Wanted {
  UINT32 Width;
  UINT32 Height;
  UINT32 Columns;
  UINT32 Rows;
};

bool TextModeIs(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Text, UINTN Mode, const Wanted& Target) {
  UINTN Columns = 0;
  UINTN Rows = 0;
  return !EFI_ERROR(Text.QueryMode(&Text, Mode, &Columns, &Rows)) && Columns == Target.Columns &&
         Rows == Target.Rows;
}

// Only the text mode changes: the resolution is already the wanted one.
EFI_STATUS SetTextMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Text, const Wanted& Target) {
  UINTN Columns = 0;
  UINTN Rows = 0;
  ASSERT_SUCCEEDS(Text.QueryMode(&Text, Text.Mode->Mode, &Columns, &Rows));
  if (Columns == Target.Columns && Rows == Target.Rows) return EFI_SUCCESS;
  for (INT32 Mode = 0; Mode < Text.Mode->MaxMode; ++Mode) {
    if (!TextModeIs(Text, Mode, Target)) continue;
    ASSERT_SUCCEEDS(Text.SetMode(&Text, Mode));
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

// Every text output follows the new resolution.
void ReconnectTextOutputs() {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::kGuid,
                                        nullptr, &Count, &Handles))) {
    return;
  }
  const auto Owned = PoolVector<EFI_HANDLE>::Adopt(Handles, Count);
  for (const EFI_HANDLE Handle : Owned) gBS->DisconnectController(Handle, nullptr, nullptr);
  for (const EFI_HANDLE Handle : Owned) gBS->ConnectController(Handle, nullptr, nullptr, true);
}

bool ResolutionOf(EFI_GRAPHICS_OUTPUT_PROTOCOL& Graphics, UINT32 Mode, const Wanted& Target) {
  UINTN Size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
  if (EFI_ERROR(Graphics.QueryMode(&Graphics, Mode, &Size, &Info))) return false;
  const bool Matches =
      Info->HorizontalResolution == Target.Width && Info->VerticalResolution == Target.Height;
  gBS->FreePool(Info);
  return Matches;
}

}  // namespace

void CaptureConsoleModes(SAVED_CONSOLE_MODES& Modes) {
  if (Modes.Initialised) return;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Graphics = nullptr;
  if (!EFI_ERROR(HandleProtocol(gST->ConsoleOutHandle, Graphics))) {
    Modes.BootScreenWidth = Graphics->Mode->Info->HorizontalResolution;
    Modes.BootScreenHeight = Graphics->Mode->Info->VerticalResolution;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Text = nullptr;
  if (!EFI_ERROR(HandleProtocol(gST->ConsoleOutHandle, Text))) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    Text->QueryMode(Text, Text->Mode->Mode, &Columns, &Rows);
    Modes.BootTextColumns = static_cast<UINT32>(Columns);
    Modes.BootTextRows = static_cast<UINT32>(Rows);
  }
  Modes.SetupScreenWidth = PcdGet(PcdSetupVideoHorizontalResolution);
  Modes.SetupScreenHeight = PcdGet(PcdSetupVideoVerticalResolution);
  Modes.SetupTextColumns = gSetupTextColumns;
  Modes.SetupTextRows = gSetupTextRows;
  Modes.Initialised = true;
}

EFI_STATUS SetConsoleMode(const SAVED_CONSOLE_MODES& Modes, bool SetupMode) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Graphics = nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Text = nullptr;
  if (EFI_ERROR(HandleProtocol(gST->ConsoleOutHandle, Graphics)) ||
      EFI_ERROR(HandleProtocol(gST->ConsoleOutHandle, Text))) {
    return EFI_UNSUPPORTED;
  }
  const Wanted Target = SetupMode ? Wanted{Modes.SetupScreenWidth, Modes.SetupScreenHeight,
                                           Modes.SetupTextColumns, Modes.SetupTextRows}
                                  : Wanted{Modes.BootScreenWidth, Modes.BootScreenHeight,
                                           Modes.BootTextColumns, Modes.BootTextRows};
  for (UINT32 Mode = 0; Mode < Graphics->Mode->MaxMode; ++Mode) {
    if (!ResolutionOf(*Graphics, Mode, Target)) continue;
    if (ResolutionOf(*Graphics, Graphics->Mode->Mode, Target)) return SetTextMode(*Text, Target);
    if (EFI_ERROR(Graphics->SetMode(Graphics, Mode))) continue;
    ASSERT_SUCCEEDS(PcdSet(PcdVideoHorizontalResolution, Target.Width));
    ASSERT_SUCCEEDS(PcdSet(PcdVideoVerticalResolution, Target.Height));
    ReconnectTextOutputs();
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}
