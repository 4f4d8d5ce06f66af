// The escape sequences of ECMA-48 that every VT100 knows: cursor position, erase in display,
// select graphic rendition, and cursor visibility from the VT220.
#include "Screen.h"

#include <algorithm>

#include <Library/UefiLib.h>
#include <Support/TplGuard.h>

namespace {

// Draws text on a VT100-style terminal by sending as few bytes as will bring it in line with Mode.
// Calls change Mode first, and the Sync methods compare it with what the terminal is known to
// show, then send the difference. Every byte passes through Send into mBuffer, so a public call
// that sends must end with Flush. Print needs the cursor and attribute synced before its
// character, and needs Shows to have accepted that character. A filled last column leaves
// mIsWrapPending set, and the next cursor change decides whether the screen wraps or moves.
constexpr UINT8 kAttributeMask = 0x7F;  // Bit 7 asks for wide characters, which need no change.
constexpr UINT8 kBright = 0x08;
constexpr UINT8 kColourMask = 0x07;
constexpr CHAR16 kUnknownGlyph = u'?';

// UEFI numbers its colours blue, green, red; ECMA-48 red, green, blue.
constexpr char kColourDigits[] = {'0', '4', '2', '6', '1', '5', '3', '7'};

// A drawing character of UEFI, in code page 437 where that has it above ASCII, and in ASCII.
// Code page 437's arrows and triangles lie on control characters, so ASCII stands in for them.
struct Glyph {
  CHAR16 Character;
  UINT8 Cp437;  // 0: none.
  char Ascii;
};
constexpr Glyph kGlyphs[] = {
    {0x2500, 0xC4, '-'}, {0x2502, 0xB3, '|'}, {0x250C, 0xDA, '+'}, {0x2510, 0xBF, '+'},
    {0x2514, 0xC0, '+'}, {0x2518, 0xD9, '+'}, {0x251C, 0xC3, '+'}, {0x2524, 0xB4, '+'},
    {0x252C, 0xC2, '+'}, {0x2534, 0xC1, '+'}, {0x253C, 0xC5, '+'}, {0x2550, 0xCD, '='},
    {0x2551, 0xBA, '|'}, {0x2552, 0xD5, '+'}, {0x2553, 0xD6, '+'}, {0x2554, 0xC9, '+'},
    {0x2555, 0xB8, '+'}, {0x2556, 0xB7, '+'}, {0x2557, 0xBB, '+'}, {0x2558, 0xD4, '+'},
    {0x2559, 0xD3, '+'}, {0x255A, 0xC8, '+'}, {0x255B, 0xBE, '+'}, {0x255C, 0xBD, '+'},
    {0x255D, 0xBC, '+'}, {0x255E, 0xC6, '+'}, {0x255F, 0xC7, '+'}, {0x2560, 0xCC, '+'},
    {0x2561, 0xB5, '+'}, {0x2562, 0xB6, '+'}, {0x2563, 0xB9, '+'}, {0x2564, 0xD1, '+'},
    {0x2565, 0xD2, '+'}, {0x2566, 0xCB, '+'}, {0x2567, 0xCF, '+'}, {0x2568, 0xD0, '+'},
    {0x2569, 0xCA, '+'}, {0x256A, 0xD8, '+'}, {0x256B, 0xD7, '+'}, {0x256C, 0xCE, '+'},
    {0x2588, 0xDB, '#'}, {0x2591, 0xB0, '#'}, {0x25B2, 0, '^'},    {0x25BA, 0, '>'},
    {0x25BC, 0, 'v'},    {0x25C4, 0, '<'},    {0x2190, 0, '<'},    {0x2191, 0, '^'},
    {0x2192, 0, '>'},    {0x2193, 0, 'v'},
};

// Searches the table in order and gives null for a character without an entry.
const Glyph* FindGlyph(CHAR16 Character) {
  const auto* const Found = std::ranges::find(kGlyphs, Character, &Glyph::Character);
  return Found != std::end(kGlyphs) ? Found : nullptr;
}

// The characters of a string that are its own directives, and take no cell.
bool IsDirective(CHAR16 Character) {
  return Character == kNarrowDirective || Character == kWideDirective;
}

// Rejects the control ranges below 0x20 and from 0x7F to 0x9F, surrogate halves, which are no
// characters by themselves, and the noncharacters 0xFFFE and 0xFFFF.
bool IsPrintable(CHAR16 Character) {
  if (Character < 0x20 || (Character >= 0x7F && Character < 0xA0)) return false;
  return (Character < 0xD800 || Character > 0xDFFF) && Character < 0xFFFE;
}

}  // namespace

// Whether the terminal shows the character in one cell. The rest print as "?".
bool Screen::Shows(CHAR16 Character) const {
  // SendCharacter relies on this answer: without UTF-8, a character from 0x80 up passes only if
  // FindGlyph has an entry for it.
  if (!IsPrintable(Character)) return false;
  return mCharset == Charset::Utf8 || Character < 0x80 || FindGlyph(Character) != nullptr;
}

void Screen::Send(std::string_view Bytes) {
  for (const char Byte : Bytes) {
    // Flushing before the store keeps the index inside the buffer, and lets text longer than
    // kBufferSize go out in pieces.
    if (mBuffered == kBufferSize) Flush();
    mBuffer[mBuffered++] = Byte;
  }
}

void Screen::SendNumber(UINT32 Value) {
  // Ten digits hold the largest UINT32, 4294967295.
  char Digits[10];
  UINTN Count = 0;
  // Digits come out lowest first, so 25 is stored as "52" and sent from the back. Testing at the
  // end makes zero print as "0".
  do {
    Digits[Count++] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count > 0) Send({&Digits[--Count], 1});
}

// Needs a character that Shows accepts, since the result of FindGlyph is dereferenced without a
// test. For 0x2554 this sends 0xC9 in code page 437 and "+" in ASCII, while the up arrow 0x2191
// becomes "^" in both.
void Screen::SendCharacter(CHAR16 Character) {
  if (mCharset == Charset::Utf8) return SendUtf8(Character);
  char Byte = static_cast<char>(Character);
  if (Character >= 0x80) {
    const Glyph& Found = *FindGlyph(Character);
    const bool HasOwn = mCharset == Charset::Cp437 && Found.Cp437 != 0;
    Byte = HasOwn ? static_cast<char>(Found.Cp437) : Found.Ascii;
  }
  Send({&Byte, 1});
}

// A CHAR16 needs three bytes at most. 0xE9 takes the two-byte form C3 A9, and 0x2500 the
// three-byte form E2 94 80.
void Screen::SendUtf8(CHAR16 Character) {
  char Bytes[3];
  if (Character < 0x80) {
    Bytes[0] = static_cast<char>(Character);
    return Send({Bytes, 1});
  }
  if (Character < 0x800) {
    Bytes[0] = static_cast<char>(0xC0 | Character >> 6);
    Bytes[1] = static_cast<char>(0x80 | (Character & 0x3F));
    return Send({Bytes, 2});
  }
  Bytes[0] = static_cast<char>(0xE0 | Character >> 12);
  Bytes[1] = static_cast<char>(0x80 | (Character >> 6 & 0x3F));
  Bytes[2] = static_cast<char>(0x80 | (Character & 0x3F));
  Send({Bytes, 3});
}

// A terminal that cannot keep up loses text, which is no reason to fail the caller.
void Screen::Flush() {
  // Write takes the size by pointer and may change it, so it gets a copy. The buffer is emptied
  // whatever Write returns.
  UINTN Size = mBuffered;
  if (Size != 0) mSerial.Write(&mSerial, &Size, mBuffer);
  mBuffered = 0;
}

// Row and column count from 0 here but from 1 on the wire, so column 5 of row 3 is sent as
// "\x1b[4;6H". A move to the start of the same row takes one byte, except while a wrap is pending,
// when the full position is sent.
void Screen::MoveTerminalCursor(INT32 Column, INT32 Row) {
  if (Row == mRow && Column == 0 && !mIsWrapPending) {
    Send("\r");
  } else {
    Send("\x1b[");
    SendNumber(Row + 1);
    Send(";");
    SendNumber(Column + 1);
    Send("H");
  }
  mColumn = Column;
  mRow = Row;
  mIsWrapPending = false;
}

// Brings the terminal's cursor to the one in Mode. While a wrap is pending, mRow is still the row
// of the filled cell, so equal positions prove nothing and something is sent in either case.
void Screen::SyncCursor() {
  if (mIsWrapPending) {
    // On the last of 25 rows this is min(25, 24) = 24: the row number stays, and the line feed
    // below scrolls the screen.
    const INT32 Below = std::min(mRow + 1, Current().Rows - 1);
    if (Mode.CursorColumn == 0 && Mode.CursorRow == Below) {
      // The wrap that the terminal holds back, and a scroll at the bottom.
      Send("\r\n");
      mColumn = 0;
      mRow = Below;
      mIsWrapPending = false;
      return;
    }
  } else if (Mode.CursorColumn == mColumn && Mode.CursorRow == mRow) {
    return;
  }
  MoveTerminalCursor(Mode.CursorColumn, Mode.CursorRow);
}

// Sends only the parts that differ. From light gray on black (0x07) to yellow on blue (0x1E) all
// three do, giving "1;33;44"; from there to brown on blue (0x16) only the brightness does, giving
// "22". An unknown attribute is first reset with 0 and then sent whole.
void Screen::SyncAttribute() {
  const auto Wanted = static_cast<UINT8>(Mode.Attribute & kAttributeMask);
  if (mAttribute == Wanted) return;
  const UINT8 Old = mAttribute.value_or(0);
  const bool IsUnknown = !mAttribute;
  Send(IsUnknown ? "\x1b[0" : "\x1b[");
  const char* Separator = IsUnknown ? ";" : "";
  const auto Part = [&](std::string_view Text) {
    Send(Separator);
    Send(Text);
    Separator = ";";
  };
  // The three tests together cover all seven bits of the mask, so at least one part is sent here.
  // That matters because a sequence without parameters would reset every attribute.
  if (IsUnknown || ((Old ^ Wanted) & kBright) != 0) Part((Wanted & kBright) != 0 ? "1" : "22");
  if (IsUnknown || ((Old ^ Wanted) & kColourMask) != 0) {
    const char Foreground[] = {'3', kColourDigits[Wanted & kColourMask]};
    Part({Foreground, 2});
  }
  // Both values are masked to seven bits, so the shift leaves just the three background bits.
  if (IsUnknown || ((Old ^ Wanted) >> 4) != 0) {
    const char Background[] = {'4', kColourDigits[Wanted >> 4 & kColourMask]};
    Part({Background, 2});
  }
  Send("m");
  mAttribute = Wanted;
}

void Screen::LineFeed() {
  // A pending wrap has to be settled first, or the line feed would start from the row above the
  // one in Mode.
  SyncCursor();
  Send("\n");
  // On the last row the terminal scrolls instead, and the cursor keeps its row number. The column
  // stays, since a line feed has no carriage return in it.
  if (Mode.CursorRow + 1 < Current().Rows) ++Mode.CursorRow;
  mRow = Mode.CursorRow;
}

void Screen::Backspace() {
  SyncCursor();
  if (Mode.CursorColumn > 0) {
    --Mode.CursorColumn;
    Send("\b");
    mColumn = Mode.CursorColumn;
    return;
  }
  // A backspace does not take a terminal to the line above, so from column 0 the move is made in
  // Mode and the SyncCursor below sends it as a full position. At the top left nothing changes and
  // nothing is sent.
  if (Mode.CursorRow > 0) {
    --Mode.CursorRow;
    Mode.CursorColumn = Current().Columns - 1;
  }
  SyncCursor();
}

void Screen::Print(CHAR16 Character) {
  SyncCursor();
  SyncAttribute();
  SendCharacter(Character);
  if (Mode.CursorColumn + 1 < Current().Columns) {
    mColumn = ++Mode.CursorColumn;
    return;
  }
  // The terminal's cursor stays in the last column, so mColumn and mRow are left alone while Mode
  // already moves to the start of the next row.
  mIsWrapPending = true;
  Mode.CursorColumn = 0;
  Mode.CursorRow = std::min(Mode.CursorRow + 1, Current().Rows - 1);
}

EFI_STATUS Screen::Reset(BOOLEAN) {
  // Forgetting what the terminal shows makes the calls below send attribute and cursor visibility
  // in full, even if they seem unchanged. The attribute must be in Mode before SetMode, whose
  // ClearScreen sends it.
  mAttribute.reset();
  mCursorVisible.reset();
  Mode.Attribute = TextAttribute(EFI_LIGHTGRAY, EFI_BLACK);
  RETURN_IF_ERROR(SetMode(0));
  return EnableCursor(true);
}

EFI_STATUS Screen::OutputString(const CHAR16* String) {
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  // Output may also come from a notification at up to this priority, so buffer and cursor state
  // are held until the string is done.
  const TplGuard Lock{TPL_NOTIFY};
  EFI_STATUS Status = EFI_SUCCESS;
  for (; *String != u'\0'; ++String) {
    switch (const CHAR16 Character = *String) {
      case CHAR_CARRIAGE_RETURN:
        // SyncCursor sends nothing if the cursor is in column 0 already. With a wrap pending it
        // sends the wrap, as Mode is then on the next row.
        Mode.CursorColumn = 0;
        SyncCursor();
        break;
      case CHAR_LINEFEED:
        LineFeed();
        break;
      case CHAR_BACKSPACE:
        Backspace();
        break;
      default:
        if (IsDirective(Character)) break;
        if (Shows(Character)) {
          Print(Character);
        } else {
          // A control character would reach the terminal as a command.
          Print(kUnknownGlyph);
          // Printing goes on after an unknown character, and a later good one does not clear the
          // warning.
          Status = EFI_WARN_UNKNOWN_GLYPH;
        }
    }
  }
  Flush();
  return Status;
}

EFI_STATUS Screen::TestString(const CHAR16* String) {
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  for (; *String != u'\0'; ++String) {
    const CHAR16 Character = *String;
    // Accepts just what OutputString handles without a warning, so the two must change together.
    const bool IsControl = Character == CHAR_CARRIAGE_RETURN || Character == CHAR_LINEFEED ||
                           Character == CHAR_BACKSPACE || IsDirective(Character);
    if (!IsControl && !Shows(Character)) return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Screen::QueryMode(UINTN ModeNumber, UINTN* Columns, UINTN* Rows) {
  if (Columns == nullptr || Rows == nullptr) return EFI_INVALID_PARAMETER;
  if (ModeNumber >= kModeCount) return EFI_UNSUPPORTED;
  *Columns = kModes[ModeNumber].Columns;
  *Rows = kModes[ModeNumber].Rows;
  return EFI_SUCCESS;
}

EFI_STATUS Screen::SetMode(UINTN ModeNumber) {
  if (ModeNumber >= kModeCount) return EFI_UNSUPPORTED;
  Mode.Mode = static_cast<INT32>(ModeNumber);
  return ClearScreen();
}

EFI_STATUS Screen::SetAttribute(UINTN Attribute) {
  // Bit 7 is accepted and kept in Mode, and masked off when sending. No byte goes out here: the
  // next Print or ClearScreen sends the attribute, so several changes in a row cost one sequence.
  if (Attribute > 0xFF) return EFI_UNSUPPORTED;
  Mode.Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS Screen::ClearScreen() {
  const TplGuard Lock{TPL_NOTIFY};
  // Terminals that erase with the current background need the attribute before the erase.
  SyncAttribute();
  Send("\x1b[2J\x1b[H");
  Mode.CursorColumn = Mode.CursorRow = mColumn = mRow = 0;
  mIsWrapPending = false;
  Flush();
  return EFI_SUCCESS;
}

EFI_STATUS Screen::SetCursorPosition(UINTN Column, UINTN Row) {
  const Size Bounds = Current();
  // Compared before the casts to INT32, so that a huge value cannot wrap into range.
  if (Column >= static_cast<UINTN>(Bounds.Columns) || Row >= static_cast<UINTN>(Bounds.Rows))
    return EFI_UNSUPPORTED;
  const TplGuard Lock{TPL_NOTIFY};
  Mode.CursorColumn = static_cast<INT32>(Column);
  Mode.CursorRow = static_cast<INT32>(Row);
  // SyncCursor is not used because it would turn a pending wrap into a line feed. After the last
  // cell of the screen is filled, a move to column 0 of row 24 must send a position and not
  // scroll.
  if (mIsWrapPending || mColumn != Mode.CursorColumn || mRow != Mode.CursorRow)
    MoveTerminalCursor(Mode.CursorColumn, Mode.CursorRow);
  Flush();
  return EFI_SUCCESS;
}

EFI_STATUS Screen::EnableCursor(BOOLEAN Visible) {
  const TplGuard Lock{TPL_NOTIFY};
  Mode.CursorVisible = Visible;
  // An empty mCursorVisible differs from both values, so the first call after Reset always sends.
  if (mCursorVisible != Visible) Send(Visible ? "\x1b[?25h" : "\x1b[?25l");
  mCursorVisible = Visible;
  Flush();
  return EFI_SUCCESS;
}
