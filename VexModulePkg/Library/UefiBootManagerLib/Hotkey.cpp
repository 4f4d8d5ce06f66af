// Hot keys: sequences of up to three key strokes that select a boot option while the firmware
// waits, matched in the key notifications of the input devices.
#include <Protocol/SimpleTextInputEx.h>
#include <Support/List.h>
#include <Support/PoolPtr.h>

#include "Internal.h"

namespace {

constexpr UINT8 kMostStrokes = 3;

struct HOTKEY_RECORD {
  static constexpr UINT32 kSignature = 'b' | ('m' << 8) | ('h' << 16) | ('k' << 24);
  UINT32 Signature = kSignature;
  LIST_NODE Link{};
  bool IsContinue = false;
  UINT16 BootOption = 0;
  UINT8 CodeCount = 0;
  UINT8 WaitingKey = 0;
  EFI_KEY_DATA KeyData[kMostStrokes]{};
};

constinit List<&HOTKEY_RECORD::Link> mHotkeys;
constinit EFI_LOCK mHotkeyLock{TPL_NOTIFY};
constinit LOAD_OPTION_RECORD mHotkeyBootOption{.OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED};
constinit EFI_EVENT mHotkeyTriggered = nullptr;

class HotkeyLock {
 public:
  HotkeyLock() { AcquireTplLock(&mHotkeyLock); }
  HotkeyLock(const HotkeyLock&) = delete;
  ~HotkeyLock() { ReleaseTplLock(&mHotkeyLock); }
};

UINT32 KeyValue(const EFI_INPUT_KEY& Key) {
  return static_cast<UINT32>(Key.ScanCode) | (static_cast<UINT32>(Key.UnicodeChar) << 16);
}

// The toggle state is not compared, and a stroke that says nothing of its shift state matches any.
bool Matches(const EFI_KEY_DATA& Pressed, const EFI_KEY_DATA& Expected) {
  if (KeyValue(Pressed.Key) != KeyValue(Expected.Key)) return false;
  return (Pressed.KeyState.KeyShiftState & EFI_SHIFT_STATE_VALID) == 0 ||
         Pressed.KeyState.KeyShiftState == Expected.KeyState.KeyShiftState;
}

void TakeHotkey(const HOTKEY_RECORD& Hotkey) {
  if (mHotkeyTriggered != nullptr) ASSERT_SUCCEEDS(gBS->SignalEvent(mHotkeyTriggered));
  if (Hotkey.IsContinue) {
    WriteDebugMessage(DEBUG_INFO, "[Bds]Continue key pressed!\n");
    return;
  }
  const OptionName Name{LoadOptionTypeBoot, Hotkey.BootOption};
  const EFI_STATUS Status = BmReadLoadOption(Name.CStr(), &kGlobalVariableGuid, &mHotkeyBootOption);
  WriteDebugMessage(DEBUG_INFO, "[Bds]Hotkey for %s pressed - %r\n", Name.CStr(), Status);
  if (EFI_ERROR(Status)) mHotkeyBootOption.OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
}

// The devices to unregister from: the console's, or every one while there is none.
PoolVector<EFI_HANDLE> InputDevices() {
  if (gST->ConsoleInHandle == nullptr)
    return BmHandlesWith(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL::kGuid);
  PoolVector<EFI_HANDLE> Devices;
  if (!EFI_ERROR(gBS->OpenProtocol(gST->ConsoleInHandle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL::kGuid,
                                   nullptr, gImageHandle, nullptr,
                                   EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    Devices.Append(gST->ConsoleInHandle);
  }
  return Devices;
}

void UnregisterHotkey(const HOTKEY_RECORD& Hotkey, EFI_HANDLE Device) {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* Input = nullptr;
  ASSERT_SUCCEEDS(HandleProtocol(Device, Input));
  if (Input == nullptr) return;
  for (UINT8 Stroke = 0; Stroke < Hotkey.CodeCount; ++Stroke) {
    const EFI_KEY_DATA& Key = Hotkey.KeyData[Stroke];
    // Registering a stroke again gives the handle under which it is registered.
    void* Handle = nullptr;
    if (EFI_ERROR(Input->RegisterKeyNotify(Input, &Key, BmHotkeyCallback, &Handle))) continue;
    const EFI_STATUS Status = Input->UnregisterKeyNotify(Input, Handle);
    WriteDebugMessage(DEBUG_INFO, "[Bds]UnregisterKeyNotify: %04x/%04x %r\n", Key.Key.ScanCode,
                      Key.Key.UnicodeChar, Status);
  }
}

}  // namespace

EFI_STATUS BmAddHotkey(bool IsContinue, UINT16 BootOption, const EFI_KEY_DATA* Keys,
                       UINT8 CodeCount) {
  if (Keys == nullptr || CodeCount == 0 || CodeCount > kMostStrokes) return EFI_INVALID_PARAMETER;
  auto Hotkey = MakePool<HOTKEY_RECORD>();
  if (!Hotkey) return EFI_OUT_OF_RESOURCES;
  Hotkey->IsContinue = IsContinue;
  Hotkey->BootOption = BootOption;
  Hotkey->CodeCount = CodeCount;
  for (UINT8 Stroke = 0; Stroke < CodeCount; ++Stroke) Hotkey->KeyData[Stroke] = Keys[Stroke];
  const HotkeyLock Lock;
  mHotkeys.PushBack(*Hotkey.Release());
  return EFI_SUCCESS;
}

LOAD_OPTION_RECORD* BmHotkeyBootOption() { return &mHotkeyBootOption; }

EFI_STATUS EFIAPI BmHotkeyCallback(EFI_KEY_DATA* KeyData) {
  if (mHotkeyBootOption.OptionNumber != LOAD_OPTION_NUMBER_UNASSIGNED) return EFI_SUCCESS;
  WriteDebugMessage(DEBUG_INFO, "[Bds]BmHotkeyCallback: %04x:%04x\n", KeyData->Key.ScanCode,
                    KeyData->Key.UnicodeChar);
  const HotkeyLock Lock;
  for (HOTKEY_RECORD& Hotkey : mHotkeys) {
    ASSERT(Hotkey.Signature == HOTKEY_RECORD::kSignature);
    ASSERT(Hotkey.WaitingKey < kMostStrokes);
    if (!Matches(*KeyData, Hotkey.KeyData[Hotkey.WaitingKey])) {
      Hotkey.WaitingKey = 0;
      continue;
    }
    if (++Hotkey.WaitingKey < Hotkey.CodeCount) continue;
    Hotkey.WaitingKey = 0;
    TakeHotkey(Hotkey);
  }
  return EFI_SUCCESS;
}

void BmStopHotkeyService() {
  WriteDebugMessage(DEBUG_INFO, "[Bds]Stop Hotkey Service!\n");
  // The event exists only where something created it.
  if (mHotkeyTriggered != nullptr) {
    gBS->CloseEvent(mHotkeyTriggered);
    mHotkeyTriggered = nullptr;
  }
  const HotkeyLock Lock;
  while (HOTKEY_RECORD* const Hotkey = mHotkeys.First()) {
    for (const EFI_HANDLE Device : InputDevices()) UnregisterHotkey(*Hotkey, Device);
    decltype(mHotkeys)::Remove(*Hotkey);
    PoolPtr<HOTKEY_RECORD>{Hotkey};
  }
}
