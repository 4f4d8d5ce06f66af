// Keys are read from the port by a timer, which also calls the key notifications.
#include "Terminal.h"

#include <Support/TplGuard.h>

namespace {

// Makes a console of a serial port. Start builds the screen, points the protocol members at small
// adapters that find the Terminal again, publishes the child, and arms a timer last. On each tick
// Poll moves bytes from the port through mDecoder, which hands keys to Deliver; that calls
// matching notifications and puts the key in a ring that both input protocols read. The ring, the
// decoder and the notification list are shared with the timer, so methods that touch them from
// outside raise the priority to TPL_NOTIFY first.
template <auto kProtocol, auto kMethod, typename Protocol, typename... Arguments>
EFI_STATUS EFIAPI ScreenCall(Protocol* This, Arguments... Values) {
  return (RecordOf<kProtocol>(This).Output().*kMethod)(Values...);
}

// The same adapter for methods of Terminal itself. Naming the protocol member as a parameter lets
// In and InEx share one method, such as Reset, though they lie at different places in the object.
template <auto kProtocol, auto kMethod, typename Protocol, typename... Arguments>
EFI_STATUS EFIAPI Call(Protocol* This, Arguments... Values) {
  return (RecordOf<kProtocol>(This).*kMethod)(Values...);
}

// In the order of TerminalType.
constexpr const EFI_GUID* kTypeGuids[] = {
    &kPcAnsiGuid,    &kVt100Guid,   &kVt100PlusGuid, &kVtUtf8Guid,  &kTtyTermGuid,
    &kLinuxTermGuid, &kXtermR6Guid, &kVt400Guid,     &kScoTermGuid,
};

// Only a VT-UTF8 terminal is sure to speak UTF-8, and a PC-ANSI one shows code page 437.
Charset CharsetOf(TerminalType Type) {
  switch (Type) {
    case TerminalType::VtUtf8:
      return Charset::Utf8;
    case TerminalType::PcAnsi:
      return Charset::Cp437;
    default:
      return Charset::Ascii;
  }
}

// A zero state matches any.
bool Matches(const EFI_KEY_DATA& Pattern, const EFI_KEY_DATA& Key) {
  // Only a state of exactly zero is a wildcard. A shift state with just its valid bit set is
  // compared like any other, and so matches the key only without modifiers.
  const EFI_KEY_STATE& Wanted = Pattern.KeyState;
  return Pattern.Key == Key.Key &&
         (Wanted.KeyShiftState == 0 || Wanted.KeyShiftState == Key.KeyState.KeyShiftState) &&
         (Wanted.KeyToggleState == 0 || Wanted.KeyToggleState == Key.KeyState.KeyToggleState);
}

// Unlike in Matches, zero is no wildcard here: a pattern for any state and one for a given state
// are two registrations.
bool IsSameNotification(const EFI_KEY_DATA& First, const EFI_KEY_DATA& Second) {
  return First.Key == Second.Key && First.KeyState.KeyShiftState == Second.KeyState.KeyShiftState &&
         First.KeyState.KeyToggleState == Second.KeyState.KeyToggleState;
}

}  // namespace

std::optional<TerminalType> RequestedType(const EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  if (Remaining == nullptr || IsDevicePathEnd(Remaining)) return Terminal::kDefaultType;
  const auto* const Node = NodeAs<MESSAGING_VENDOR_DEVICE_PATH>(Remaining);
  if (Node == nullptr) return std::nullopt;
  for (UINTN Index = 0; Index < std::size(kTypeGuids); ++Index) {
    // The cast holds because the table has the order of the enumeration: index 3 is kVtUtf8Guid
    // and VtUtf8.
    if (Node->Guid == *kTypeGuids[Index]) return static_cast<TerminalType>(Index);
  }
  return std::nullopt;
}

// Tells whether the present state already meets a request. An end node asks for nothing more, a
// missing path is content with any terminal, and a node must name the type that is running.
// Without a terminal the last two give false, so that Start can make one.
bool Terminal::Serves(const EFI_DEVICE_PATH_PROTOCOL* Remaining) const {
  if (Remaining != nullptr && IsDevicePathEnd(Remaining)) return true;
  if (!mType) return false;
  return Remaining == nullptr || RequestedType(Remaining) == mType;
}

EFI_STATUS Terminal::Start(Consumed& Serial, const EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  // Leaves mType empty, by which Serves knows that there is no terminal yet.
  if (Remaining != nullptr && IsDevicePathEnd(Remaining)) return EFI_SUCCESS;
  const std::optional<TerminalType> Type = RequestedType(Remaining);
  if (!Type) return EFI_UNSUPPORTED;
  mSerial = &Serial;
  // The screen must exist before Out is filled in, because Out points at its Mode.
  mScreen.emplace(Serial, CharsetOf(*Type));
  mNode.Guid = *kTypeGuids[static_cast<UINTN>(*Type)];
  Out = {ScreenCall<&Terminal::Out, &Screen::Reset>,
         ScreenCall<&Terminal::Out, &Screen::OutputString>,
         ScreenCall<&Terminal::Out, &Screen::TestString>,
         ScreenCall<&Terminal::Out, &Screen::QueryMode>,
         ScreenCall<&Terminal::Out, &Screen::SetMode>,
         ScreenCall<&Terminal::Out, &Screen::SetAttribute>,
         ScreenCall<&Terminal::Out, &Screen::ClearScreen>,
         ScreenCall<&Terminal::Out, &Screen::SetCursorPosition>,
         ScreenCall<&Terminal::Out, &Screen::EnableCursor>,
         &mScreen->Mode};
  In.Reset = Call<&Terminal::In, &Terminal::Reset>;
  In.ReadKeyStroke = Call<&Terminal::In, &Terminal::ReadKeyStroke>;
  InEx.Reset = Call<&Terminal::InEx, &Terminal::Reset>;
  InEx.ReadKeyStrokeEx = Call<&Terminal::InEx, &Terminal::ReadKeyStrokeEx>;
  InEx.SetState = Call<&Terminal::InEx, &Terminal::SetState>;
  InEx.RegisterKeyNotify = Call<&Terminal::InEx, &Terminal::RegisterKeyNotify>;
  InEx.UnregisterKeyNotify = Call<&Terminal::InEx, &Terminal::UnregisterKeyNotify>;

  RETURN_IF_ERROR(
      gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, OnWaitForKey, this, &In.WaitForKey));
  RETURN_IF_ERROR(
      gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, OnWaitForKey, this, &InEx.WaitForKeyEx));
  RETURN_IF_ERROR(
      gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnPoll, this, &mPollTimer));

  mChild.Protocols.Add(In);
  mChild.Protocols.Add(InEx);
  mChild.Protocols.Add(Out);
  RETURN_IF_ERROR(AddChild(mChild, u"Serial Terminal", {&mNode.Header}));
  // Set once the child exists, so a failure above leaves the type empty.
  mType = Type;
  // The terminal is cleared before the timer is armed, so no key is read until the screen is
  // ready.
  RETURN_IF_ERROR(mScreen->Reset(false));
  return gBS->SetTimer(mPollTimer, TimerPeriodic, kPollPeriod * kTimerUnitsPerMicrosecond);
}

Terminal::~Terminal() {
  // Events that Start did not get to create are still null and are skipped.
  for (EFI_EVENT Event : {mPollTimer, In.WaitForKey, InEx.WaitForKeyEx}) {
    if (Event != nullptr) gBS->CloseEvent(Event);
  }
}

void EFIAPI Terminal::OnPoll(EFI_EVENT, void* Context) { static_cast<Terminal*>(Context)->Poll(); }

void EFIAPI Terminal::OnWaitForKey(EFI_EVENT Event, void* Context) {
  // Runs when someone checks or waits for the event, and signals it if a key is queued. Both input
  // protocols use it, as they share the queue.
  if (static_cast<Terminal*>(Context)->mKeyCount != 0) gBS->SignalEvent(Event);
}

// Time is counted in ticks of the timer, so the escape timeout of 100 ms is five polls. The byte
// limit bounds how long one tick holds TPL_NOTIFY.
void Terminal::Poll() {
  mNow += kPollPeriod;
  for (UINTN Count = 0; Count < kMaxBytesPerPoll; ++Count) {
    // What the port still holds is input that follows, so an Esc before it is no lone one yet.
    if (kQueueSize - mKeyCount < kMostKeysPerByte) return;
    const std::optional<UINT8> Byte = ReadByte();
    if (!Byte) break;
    mDecoder.Feed(*Byte, mNow);
  }
  // Reached when the port is empty or the byte limit is used up. The return above skips it, so a
  // pending Esc does not time out while its sequence waits in the port.
  mDecoder.Tick(mNow);
}

std::optional<UINT8> Terminal::ReadByte() {
  UINT32 Control;
  // Read on an empty port would wait for its timeout, so the input buffer is checked first. Errors
  // count as no input, and the next tick tries again.
  if (EFI_ERROR(mSerial->GetControl(mSerial, &Control)) ||
      (Control & EFI_SERIAL_INPUT_BUFFER_EMPTY) != 0) {
    return std::nullopt;
  }
  UINT8 Byte;
  UINTN Size = sizeof Byte;
  if (EFI_ERROR(mSerial->Read(mSerial, &Size, &Byte)) || Size != sizeof Byte) return std::nullopt;
  return Byte;
}

// Poll leaves room for every key, so none is lost; its notifications run as it arrives.
void Terminal::Deliver(void* Context, const EFI_KEY_DATA& Key) {
  Terminal& Self = *static_cast<Terminal*>(Context);
  // A function may unregister itself, so the list is walked by position.
  for (UINTN Index = 0; Index < Self.mNotifications.size(); ++Index) {
    const Notification& Each = *Self.mNotifications[Index];
    if (!Matches(Each.Key, Key)) continue;
    // Each function gets its own copy, so one that writes to the key changes neither the queue nor
    // what the next function sees.
    EFI_KEY_DATA Copy = Key;
    Each.Function(&Copy);
  }
  if (Self.mKeyCount == kQueueSize) return;
  // The write position is derived from the first key and the count: with the first at 1020 and 6
  // keys held, the new one goes to 1026 % 1024 = 2.
  Self.mKeys[(Self.mFirstKey + Self.mKeyCount++) % kQueueSize] = Key;
}

std::optional<EFI_KEY_DATA> Terminal::TakeKey() {
  // Keeps the poll timer from adding a key while the position and count change.
  const TplGuard Lock{TPL_NOTIFY};
  if (mKeyCount == 0) return std::nullopt;
  const EFI_KEY_DATA Key = mKeys[mFirstKey];
  mFirstKey = (mFirstKey + 1) % kQueueSize;
  --mKeyCount;
  return Key;
}

EFI_STATUS Terminal::Reset(BOOLEAN) {
  const TplGuard Lock{TPL_NOTIFY};
  // A count of zero empties the ring wherever mFirstKey stands. Bytes still in the port are kept
  // and decoded by later polls, and notifications stay registered.
  mKeyCount = 0;
  mDecoder.Reset();
  return EFI_SUCCESS;
}

EFI_STATUS Terminal::ReadKeyStroke(EFI_INPUT_KEY* Key) {
  if (Key == nullptr) return EFI_INVALID_PARAMETER;
  // Both read methods take from the one queue, so a key read through one protocol is gone for the
  // other.
  const auto Taken = TakeKey();
  if (!Taken) return EFI_NOT_READY;
  *Key = PlainKey(*Taken);
  return EFI_SUCCESS;
}

EFI_STATUS Terminal::ReadKeyStrokeEx(EFI_KEY_DATA* Key) {
  if (Key == nullptr) return EFI_INVALID_PARAMETER;
  const auto Taken = TakeKey();
  if (!Taken) return EFI_NOT_READY;
  *Key = *Taken;
  return EFI_SUCCESS;
}

// A terminal has no lock keys to switch.
EFI_STATUS Terminal::SetState(const EFI_KEY_TOGGLE_STATE* KeyToggleState) {
  if (KeyToggleState == nullptr) return EFI_INVALID_PARAMETER;
  if ((*KeyToggleState & EFI_TOGGLE_STATE_VALID) == 0) return EFI_UNSUPPORTED;
  const auto Locks = EFI_SCROLL_LOCK_ACTIVE | EFI_NUM_LOCK_ACTIVE | EFI_CAPS_LOCK_ACTIVE;
  // A state with the valid bit and no lock asks for what a terminal already has, and succeeds.
  return (*KeyToggleState & Locks) != 0 ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

EFI_STATUS Terminal::RegisterKeyNotify(const EFI_KEY_DATA* Key, EFI_KEY_NOTIFY_FUNCTION Function,
                                       void** Handle) {
  if (Key == nullptr || Function == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  const TplGuard Lock{TPL_NOTIFY};
  for (const PoolPtr<Notification>& Each : mNotifications) {
    // Registering the same function and pattern again gives the handle that exists, so one
    // UnregisterKeyNotify ends both registrations.
    if (Each->Function == Function && IsSameNotification(Each->Key, *Key)) {
      *Handle = Each.Get();
      return EFI_SUCCESS;
    }
  }
  // The handle is the address of the notification itself. Each is allocated on its own, so the
  // handle stays good when the list moves its elements.
  auto Added = MakePool<Notification>(*Key, Function);
  if (!Added) return EFI_OUT_OF_RESOURCES;
  *Handle = Added.Get();
  return mNotifications.Append(std::move(Added));
}

// The handle is only compared with those in the list and not followed, so an unknown one, or one
// already removed, gives an error.
EFI_STATUS Terminal::UnregisterKeyNotify(void* Handle) {
  const TplGuard Lock{TPL_NOTIFY};
  for (UINTN Index = 0; Index < mNotifications.size(); ++Index) {
    if (mNotifications[Index].Get() != Handle) continue;
    mNotifications.Erase(Index);
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}
