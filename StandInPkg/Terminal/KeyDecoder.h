// From the bytes that a terminal sends to keys: UTF-8, control characters and escape sequences.
#pragma once

#include <Protocol/SimpleTextInputEx.h>

// Keys come out in the order of their bytes. A lone Esc is only known to be one when nothing
// follows it for kEscapeTimeout; what is left of a sequence then is dropped.
class KeyDecoder {
 public:
  static constexpr UINT64 kEscapeTimeout = 100'000;  // In microseconds.

  // Receives each key.
  using Sink = void (*)(void* Context, const EFI_KEY_DATA& Key);

  KeyDecoder(Sink Deliver, void* Context) : mDeliver(Deliver), mContext(Context) {}

  // Now is a time in microseconds that never goes back.
  void Feed(UINT8 Byte, UINT64 Now);
  void Tick(UINT64 Now);

  // Forgets a sequence that has begun.
  void Reset() { mState = State::Ground; }

 private:
  enum class State { Ground, Escape, ControlSequence, SingleShift, Utf8 };
  static constexpr UINTN kMaxParameters = 2;
  static constexpr UINT32 kMaxParameter = 9999;

  void Emit(UINT16 ScanCode, CHAR16 Character, UINT32 Modifiers = 0);
  void FeedGround(UINT8 Byte);
  void FeedUtf8(UINT8 Byte);
  void FeedEscape(UINT8 Byte);
  void FeedControlSequence(UINT8 Byte);
  void FinishControlSequence(UINT8 Final);
  void FinishSingleShift(UINT8 Final);

  Sink mDeliver;
  void* mContext;
  State mState = State::Ground;
  UINT64 mEscapeTime = 0;
  UINT32 mParameters[kMaxParameters] = {};
  UINTN mParameterCount = 0;
  UINT32 mCodePoint = 0;
  UINTN mContinuationsLeft = 0;
  UINT32 mLeastCodePoint = 0;  // Below it, the sequence was longer than it had to be.
};

// The key as the simple text input protocol gives it: a control letter is a control character.
EFI_INPUT_KEY PlainKey(const EFI_KEY_DATA& Key);
