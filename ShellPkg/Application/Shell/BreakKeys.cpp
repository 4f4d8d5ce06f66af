// The key notifications of Ctrl-C and Ctrl-S.
#include "BreakKeys.h"

#include <array>

#include <Library/ShellLib.h>
#include <Library/UefiLib.h>

#include "ShellProtocol.h"
#include "Strings.h"

volatile bool gShellOutputHalted;

namespace {

volatile bool mPauseHeld;

constexpr CHAR16 kControlC = 3;
constexpr CHAR16 kControlS = 19;
constexpr UINT32 kLeftControl = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
constexpr UINT32 kRightControl = EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED;

// The keys of each feature, in the order they are registered.
constexpr std::array<EFI_KEY_DATA, 4> KeysOf(CHAR16 Letter, CHAR16 Control) {
  return {{{{0, Letter}, {kLeftControl, 0}},
           {{0, Letter}, {kRightControl, 0}},
           {{0, Control}, {kLeftControl, 0}},
           {{0, Control}, {kRightControl, 0}}}};
}
constexpr auto kCtrlCKeys = KeysOf(u'c', kControlC);
constexpr auto kCtrlSKeys = KeysOf(u's', kControlS);

EFI_EVENT mBreak;
EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* mInputEx;
std::array<void*, 8> mHandles;

bool WithControl(const EFI_KEY_DATA& Key) {
  return Key.KeyState.KeyShiftState == kLeftControl || Key.KeyState.KeyShiftState == kRightControl;
}

EFI_STATUS Register(std::span<const EFI_KEY_DATA, 4> Keys, std::span<void*, 4> Handles) {
  for (UINTN Index = 0; Index < Keys.size(); ++Index) {
    RETURN_IF_ERROR(
        mInputEx->RegisterKeyNotify(mInputEx, &Keys[Index], ShellBreakKeyNotify, &Handles[Index]));
  }
  return EFI_SUCCESS;
}

}  // namespace

void ShellSignalBreak() {
  if (mBreak != nullptr) gBS->SignalEvent(mBreak);
}

EFI_STATUS EFIAPI ShellBreakKeyNotify(EFI_KEY_DATA* KeyData) {
  const CHAR16 Character = KeyData->Key.UnicodeChar;
  if ((Character == u'c' && WithControl(*KeyData)) || Character == kControlC) {
    return mBreak != nullptr ? gBS->SignalEvent(mBreak) : EFI_UNSUPPORTED;
  }
  // The serial terminal gives byte 19 as 's' with the left control key.
  if (Character == u's' && WithControl(*KeyData) && !mPauseHeld) gShellOutputHalted = true;
  return EFI_SUCCESS;
}

void ShellHoldOutputPause(bool Hold) {
  mPauseHeld = Hold;
  gShellOutputHalted = false;
}

EFI_STATUS ShellStartBreakKeys(bool CtrlC, bool CtrlS) {
  if (CtrlC) {
    RETURN_IF_ERROR(gBS->CreateEvent(0, 0, nullptr, nullptr, &mBreak));
    ShellLibSetBreakEvent(mBreak);
    gShellProtocol.ExecutionBreak = mBreak;
  }
  if (!CtrlC && !CtrlS) return EFI_SUCCESS;
  if (EFI_ERROR(gBS->HandleProtocol(gST->ConsoleInHandle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL::kGuid,
                                    reinterpret_cast<void**>(&mInputEx)))) {
    mInputEx = nullptr;
    ShellLibPrintHii(gShellStrings, ShellStr::NoInputEx);
    return EFI_SUCCESS;
  }
  const std::span<void*, 8> Handles{mHandles};
  if (CtrlC) RETURN_IF_ERROR(Register(kCtrlCKeys, Handles.first<4>()));
  if (CtrlS) RETURN_IF_ERROR(Register(kCtrlSKeys, Handles.last<4>()));
  return EFI_SUCCESS;
}

void ShellStopBreakKeys() {
  if (mInputEx != nullptr) {
    for (void*& Handle : mHandles) {
      if (Handle != nullptr) mInputEx->UnregisterKeyNotify(mInputEx, Handle);
      Handle = nullptr;
    }
    mInputEx = nullptr;
  }
  if (mBreak != nullptr) gBS->CloseEvent(mBreak);
  mBreak = nullptr;
  gShellProtocol.ExecutionBreak = nullptr;
  ShellLibSetBreakEvent(nullptr);
}
