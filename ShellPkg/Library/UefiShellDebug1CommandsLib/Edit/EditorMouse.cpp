// The editors' optional mouse: finding it, turning its movements into cells, and waiting for it
// together with the keyboard.
#include <Library/UefiLib.h>

#include "EditorFrame.h"

namespace {

// Movement in counts that makes up the whole screen: 50 millimetres at the device's resolution.
constexpr UINT64 kScreenMillimetres = 50;
constexpr INT64 kMaxScale = INT64{1} << 40;

INT32 ClampToInt32(INT64 Value) {
  constexpr INT64 kLow = -(INT64{1} << 31);
  constexpr INT64 kHigh = (INT64{1} << 31) - 1;
  return static_cast<INT32>(Value < kLow ? kLow : Value > kHigh ? kHigh : Value);
}

// The cells that Movement adds to Rest make up on an axis of Size cells; the fraction of a cell
// that is left stays in Rest. An axis that the device does not have (resolution 0) never moves.
INT32 Cells(INT32& Rest, INT32 Movement, UINTN Size, UINT64 Resolution) {
  if (Resolution == 0 || Size == 0) return 0;
  const INT64 Scale = Resolution > kMaxScale / kScreenMillimetres
                          ? kMaxScale
                          : static_cast<INT64>(Resolution * kScreenMillimetres);
  const INT64 Scaled = (static_cast<INT64>(Rest) + Movement) * static_cast<INT64>(Size);
  Rest = ClampToInt32(Scaled % Scale / static_cast<INT64>(Size));
  return ClampToInt32(Scaled / Scale);
}

}  // namespace

void EditorOpenMouse() {
  EditorScreen& Screen = gEditorScreen;
  Screen.MouseRestX = Screen.MouseRestY = 0;
  Screen.Pointer = nullptr;
  if (!EFI_ERROR(HandleProtocol(gST->ConsoleInHandle, Screen.Pointer))) return;
  Screen.Pointer = nullptr;
  for (EFI_HANDLE Handle : LocateHandles(&EFI_SIMPLE_POINTER_PROTOCOL::kGuid)) {
    if (!EFI_ERROR(HandleProtocol(Handle, Screen.Pointer))) return;
    Screen.Pointer = nullptr;
  }
}

void EditorWaitInput() {
  const EditorScreen& Screen = gEditorScreen;
  EFI_EVENT Events[] = {Screen.Input->WaitForKeyEx,
                        Screen.Pointer != nullptr ? Screen.Pointer->WaitForInput : nullptr};
  UINTN Index = 0;
  gBS->WaitForEvent(Screen.Pointer != nullptr ? 2 : 1, Events, &Index);
}

bool EditorReadMouse(EditorMouseStep& Step) {
  EditorScreen& Screen = gEditorScreen;
  EFI_SIMPLE_POINTER_PROTOCOL* const Pointer = Screen.Pointer;
  EFI_SIMPLE_POINTER_STATE State{};
  if (Pointer == nullptr || EFI_ERROR(Pointer->GetState(Pointer, &State))) return false;
  Step = {State.RelativeMovementX != 0 || State.RelativeMovementY != 0, 0, 0, State.LeftButton};
  if (Step.Moved && Pointer->Mode != nullptr) {
    Step.Columns = Cells(Screen.MouseRestX, State.RelativeMovementX, Screen.Columns,
                         Pointer->Mode->ResolutionX);
    Step.Rows =
        Cells(Screen.MouseRestY, State.RelativeMovementY, Screen.Rows, Pointer->Mode->ResolutionY);
  }
  return true;
}

UINTN EditorMouseMove(UINTN Position, INT32 Cells, UINTN Low, UINTN High) {
  const INT64 Moved = static_cast<INT64>(Position) + Cells;
  if (Moved < static_cast<INT64>(Low)) return Low;
  if (Moved > static_cast<INT64>(High)) return High;
  return static_cast<UINTN>(Moved);
}
