// The sequences of VT100 and xterm, and of the Linux console for the editing keys.
#include "KeyDecoder.h"

#include <algorithm>
#include <utility>

namespace {

// Turns a terminal's byte stream into EFI keys, one byte at a time. Feed dispatches on mState, so
// an escape sequence or a UTF-8 character may be spread over several calls, and each finished key
// leaves through Emit to the mDeliver callback. Tick needs the same clock as Feed, since only the
// passing of time tells a lone Esc from the start of a sequence. PlainKey stands apart from that
// state and folds a control letter back into its control character.
constexpr UINT8 kEscape = 0x1B;
constexpr UINT8 kDelete = 0x7F;
constexpr UINT8 kLastControlLetter = 0x1A;

// The keys of "ESC [ n ~", by n.
constexpr std::pair<UINT32, UINT16> kTildeKeys[] = {
    {1, SCAN_HOME},      {2, SCAN_INSERT}, {3, SCAN_DELETE}, {4, SCAN_END},  {5, SCAN_PAGE_UP},
    {6, SCAN_PAGE_DOWN}, {7, SCAN_HOME},   {8, SCAN_END},    {11, SCAN_F1},  {12, SCAN_F2},
    {13, SCAN_F3},       {14, SCAN_F4},    {15, SCAN_F5},    {17, SCAN_F6},  {18, SCAN_F7},
    {19, SCAN_F8},       {20, SCAN_F9},    {21, SCAN_F10},   {23, SCAN_F11}, {24, SCAN_F12},
};

// The keys of "ESC [ x" and "ESC O x", by x.
constexpr std::pair<UINT8, UINT16> kLetterKeys[] = {
    {'A', SCAN_UP},  {'B', SCAN_DOWN}, {'C', SCAN_RIGHT}, {'D', SCAN_LEFT}, {'H', SCAN_HOME},
    {'F', SCAN_END}, {'P', SCAN_F1},   {'Q', SCAN_F2},    {'R', SCAN_F3},   {'S', SCAN_F4},
};

template <typename Key, UINTN kSize>
UINT16 Lookup(const std::pair<Key, UINT16> (&Table)[kSize], UINT32 Wanted) {
  // A failed search yields the end of the table, which becomes SCAN_NULL; callers take that as "no
  // key" and emit nothing.
  const auto* const Found = std::ranges::find(Table, Wanted, &std::pair<Key, UINT16>::first);
  return Found != Table + kSize ? Found->second : SCAN_NULL;
}

// These bytes are also Ctrl+H, I, J and M, so FeedGround must test them before its control letter
// range, or Tab would arrive as Ctrl+I.
bool IsKeptControl(UINT8 Byte) {
  return Byte == CHAR_BACKSPACE || Byte == CHAR_TAB || Byte == CHAR_LINEFEED ||
         Byte == CHAR_CARRIAGE_RETURN;
}

}  // namespace

EFI_INPUT_KEY PlainKey(const EFI_KEY_DATA& Key) {
  const CHAR16 Character = Key.Key.UnicodeChar;
  const bool IsControlLetter = (Key.KeyState.KeyShiftState & EFI_LEFT_CONTROL_PRESSED) != 0 &&
                               Character >= u'a' && Character <= u'z';
  if (!IsControlLetter) return Key.Key;
  // Ctrl with 'c' gives 3, undoing the mapping in FeedGround.
  return {Key.Key.ScanCode, static_cast<CHAR16>(Character - u'a' + 1)};
}

void KeyDecoder::Emit(UINT16 ScanCode, CHAR16 Character, UINT32 Modifiers) {
  const EFI_KEY_DATA Key{{ScanCode, Character},
                         {EFI_SHIFT_STATE_VALID | Modifiers, EFI_TOGGLE_STATE_VALID}};
  mDeliver(mContext, Key);
}

void KeyDecoder::Feed(UINT8 Byte, UINT64 Now) {
  switch (mState) {
    case State::Utf8:
      if ((Byte & 0xC0) == 0x80) return FeedUtf8(Byte);
      // A character that was cut short is dropped, and the byte begins the next one.
      mState = State::Ground;
      [[fallthrough]];
    case State::Ground:
      // The time is noted here because FeedGround isn't given the clock.
      if (Byte == kEscape) mEscapeTime = Now;
      return FeedGround(Byte);
    case State::Escape:
      // A second Esc makes FeedEscape emit the first and wait again, so the timeout has to
      // restart.
      if (Byte == kEscape) mEscapeTime = Now;
      return FeedEscape(Byte);
    case State::ControlSequence:
      return FeedControlSequence(Byte);
    case State::SingleShift:
      return FinishSingleShift(Byte);
  }
}

void KeyDecoder::Tick(UINT64 Now) {
  if (mState == State::Ground || mState == State::Utf8) return;
  // The wait counts from the Esc, not from the latest byte.
  if (Now - mEscapeTime < kEscapeTimeout) return;
  // Only a bare Esc becomes a key; a longer sequence left unfinished is dropped silently.
  if (mState == State::Escape) Emit(SCAN_ESC, CHAR_NULL);
  mState = State::Ground;
}

void KeyDecoder::FeedGround(UINT8 Byte) {
  if (Byte == kEscape) {
    mState = State::Escape;
  } else if (Byte == kDelete) {
    Emit(SCAN_NULL, CHAR_BACKSPACE);
  } else if (IsKeptControl(Byte) || (Byte >= 0x20 && Byte < 0x7F)) {
    Emit(SCAN_NULL, Byte);
  } else if (Byte >= 0x01 && Byte <= kLastControlLetter) {
    // Byte 3 becomes 'c' with left Ctrl pressed.
    Emit(SCAN_NULL, static_cast<CHAR16>(u'a' + Byte - 1), EFI_LEFT_CONTROL_PRESSED);
  } else if (Byte >= 0xC2 && Byte <= 0xF4) {
    // A lead byte: 110xxxxx, 1110xxxx or 11110xxx.
    mContinuationsLeft = Byte < 0xE0 ? 1 : Byte < 0xF0 ? 2 : 3;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 continuations. C3
    // A9 starts as 3 and ends as 3 << 6 | 0x29 = 0xE9.
    mCodePoint = Byte & (0x3F >> mContinuationsLeft);
    // Kept to reject overlong forms: E0 80 AF decodes to 0x2F, below 0x800.
    mLeastCodePoint = mContinuationsLeft == 1 ? 0x80 : mContinuationsLeft == 2 ? 0x800 : 0x10000;
    mState = State::Utf8;
  }
  // Other control characters, and bytes that cannot begin a character, are no keys.
}

void KeyDecoder::FeedUtf8(UINT8 Byte) {
  mCodePoint = mCodePoint << 6 | (Byte & 0x3F);
  if (--mContinuationsLeft > 0) return;
  mState = State::Ground;
  // Only the first plane has UCS-2 characters; surrogates are none.
  const bool IsCharacter = mCodePoint >= mLeastCodePoint && mCodePoint <= 0xFFFF &&
                           (mCodePoint < 0xD800 || mCodePoint > 0xDFFF);
  if (IsCharacter) Emit(SCAN_NULL, static_cast<CHAR16>(mCodePoint));
}

void KeyDecoder::FeedEscape(UINT8 Byte) {
  if (Byte == '[') {
    mParameterCount = 0;
    mParameters[0] = 0;
    mState = State::ControlSequence;
  } else if (Byte == 'O') {
    mState = State::SingleShift;
  } else {
    // Esc and another key together, as Alt sends them: both keys.
    Emit(SCAN_ESC, CHAR_NULL);
    // Must precede FeedGround, which sets the state again if the byte starts a sequence or
    // character.
    mState = State::Ground;
    FeedGround(Byte);
  }
}

void KeyDecoder::FeedControlSequence(UINT8 Byte) {
  if (Byte >= '0' && Byte <= '9') {
    if (mParameterCount == 0) mParameterCount = 1;
    UINT32& Value = mParameters[mParameterCount - 1];
    // Clamping after every digit keeps a long run of digits from overflowing the next
    // multiplication.
    Value = std::min(Value * 10 + (Byte - '0'), kMaxParameter);
  } else if (Byte == ';') {
    if (mParameterCount == 0) mParameterCount = 1;
    // Further parameters are modifiers, which the keys ignore.
    if (mParameterCount < kMaxParameters) mParameters[mParameterCount++] = 0;
  } else if (Byte >= 0x40 && Byte <= 0x7E) {
    FinishControlSequence(Byte);
  } else {
    mState = State::Ground;
  }
}

void KeyDecoder::FinishControlSequence(UINT8 Final) {
  mState = State::Ground;
  // "ESC [ 1 5 ~" looks up 15 and gives F5; with a letter the parameters are ignored, so "ESC [ 1
  // ; 5 A" is plain Up.
  const UINT16 ScanCode =
      Final == '~' ? Lookup(kTildeKeys, mParameters[0]) : Lookup(kLetterKeys, Final);
  if (ScanCode != SCAN_NULL) Emit(ScanCode, CHAR_NULL);
}

void KeyDecoder::FinishSingleShift(UINT8 Final) {
  // One byte ends the sequence whether or not it names a key, and an unknown one is swallowed.
  mState = State::Ground;
  const UINT16 ScanCode = Lookup(kLetterKeys, Final);
  if (ScanCode != SCAN_NULL) Emit(ScanCode, CHAR_NULL);
}
