// The fakes of the shell's host tests.
#include "ShellFakes.h"

#include <Library/UefiLib.h>

namespace {

CHAR16 Upper(CHAR16 Character) {
  return Character >= u'a' && Character <= u'z' ? Character - u'a' + u'A' : Character;
}

INTN EFIAPI StriColl(EFI_UNICODE_COLLATION_PROTOCOL*, const CHAR16* First, const CHAR16* Second) {
  for (; Upper(*First) == Upper(*Second); ++First, ++Second) {
    if (*First == u'\0') return 0;
  }
  return static_cast<INTN>(Upper(*First)) - static_cast<INTN>(Upper(*Second));
}

// "*" any run, "?" one character, "[a-c]" or "[xyz]" one of a set; case does not matter.
bool Matches(const CHAR16* String, const CHAR16* Pattern) {
  for (;; ++String, ++Pattern) {
    switch (*Pattern) {
      case u'\0':
        return *String == u'\0';
      case u'*':
        for (const CHAR16* Rest = String;; ++Rest) {
          if (Matches(Rest, Pattern + 1)) return true;
          if (*Rest == u'\0') return false;
        }
      case u'?':
        if (*String == u'\0') return false;
        break;
      case u'[': {
        bool InSet = false;
        const CHAR16* Walker = Pattern + 1;
        for (; *Walker != u']' && *Walker != u'\0'; ++Walker) {
          if (Walker[1] == u'-' && Walker[2] != u']' && Walker[2] != u'\0') {
            InSet =
                InSet || (Upper(*String) >= Upper(*Walker) && Upper(*String) <= Upper(Walker[2]));
            Walker += 2;
          } else {
            InSet = InSet || Upper(*String) == Upper(*Walker);
          }
        }
        if (*Walker == u'\0' || !InSet || *String == u'\0') return false;
        Pattern = Walker;
        break;
      }
      default:
        if (Upper(*String) != Upper(*Pattern)) return false;
    }
  }
}

BOOLEAN EFIAPI MetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL*, const CHAR16* String,
                          const CHAR16* Pattern) {
  return Matches(String, Pattern);
}

}  // namespace

FakeCollation::FakeCollation() {
  Protocol.StriColl = StriColl;
  Protocol.MetaiMatch = MetaiMatch;
}

namespace {

// One console and one keyboard at a time, which the protocols' members find here.
FakeConsole* mConsole;
FakeKeyboard* mKeyboard;

}  // namespace

struct FakeConsoleCalls {
  static FakeConsole& Of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*) { return *mConsole; }
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                        const CHAR16* String) {
    FakeConsole& Console = Of(This);
    Console.Runs.emplace_back(static_cast<UINTN>(Console.Mode.Attribute), String);
    for (; *String != u'\0'; ++String) Console.Put(*String);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Mode, UINTN* Columns,
                                     UINTN* Rows) {
    if (Mode != 0) return EFI_UNSUPPORTED;
    *Columns = FakeConsole::kColumns;
    *Rows = FakeConsole::kRows;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute) {
    Of(This).Mode.Attribute = static_cast<INT32>(Attribute);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
    FakeConsole& Console = Of(This);
    for (std::u16string& Row : Console.mCells) Row.assign(FakeConsole::kColumns, u' ');
    Console.Mode.CursorColumn = Console.Mode.CursorRow = 0;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column,
                                             UINTN Row) {
    if (Column >= FakeConsole::kColumns || Row >= FakeConsole::kRows) return EFI_UNSUPPORTED;
    Of(This).Mode.CursorColumn = static_cast<INT32>(Column);
    Of(This).Mode.CursorRow = static_cast<INT32>(Row);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) {
    Of(This).Mode.CursorVisible = Visible;
    return EFI_SUCCESS;
  }
};

FakeConsole::FakeConsole() : mCells(kRows, std::u16string(kColumns, u' ')) {
  mConsole = this;
  Mode.MaxMode = 1;
  Mode.Attribute = 0x07;
  Out.OutputString = FakeConsoleCalls::OutputString;
  Out.QueryMode = FakeConsoleCalls::QueryMode;
  Out.SetAttribute = FakeConsoleCalls::SetAttribute;
  Out.ClearScreen = FakeConsoleCalls::ClearScreen;
  Out.SetCursorPosition = FakeConsoleCalls::SetCursorPosition;
  Out.EnableCursor = FakeConsoleCalls::EnableCursor;
  Out.Mode = &Mode;
}

std::u16string FakeConsole::Row(UINTN Row) const {
  std::u16string Text = mCells.at(Row);
  Text.erase(Text.find_last_not_of(u' ') + 1);
  return Text;
}

void FakeConsole::Scroll() {
  mCells.erase(mCells.begin());
  mCells.emplace_back(kColumns, u' ');
}

void FakeConsole::Put(CHAR16 Character) {
  Transcript.push_back(Character);
  if (Character == u'\r') {
    Mode.CursorColumn = 0;
    return;
  }
  if (Character == u'\n') {
    if (static_cast<UINTN>(Mode.CursorRow) + 1 == kRows) {
      Scroll();
    } else {
      ++Mode.CursorRow;
    }
    return;
  }
  if (Character == 0x08) {
    if (Mode.CursorColumn > 0) --Mode.CursorColumn;
    return;
  }
  mCells[static_cast<UINTN>(Mode.CursorRow)][static_cast<UINTN>(Mode.CursorColumn)] = Character;
  if (static_cast<UINTN>(++Mode.CursorColumn) == kColumns) {
    Mode.CursorColumn = 0;
    Put(u'\n');
    Transcript.pop_back();
  }
}

namespace {

EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* Key) {
  FakeKeyboard& Keyboard = *mKeyboard;
  if (Keyboard.Keys.empty()) return EFI_DEVICE_ERROR;
  *Key = Keyboard.Keys.front();
  Keyboard.Keys.pop_front();
  return EFI_SUCCESS;
}

}  // namespace

FakeKeyboard::FakeKeyboard() {
  mKeyboard = this;
  In.ReadKeyStroke = ReadKeyStroke;
}

void FakeKeyboard::Type(std::u16string_view Text) {
  for (const CHAR16 Character : Text) Keys.push_back({SCAN_NULL, Character});
}

void FakeKeyboard::Press(UINT16 ScanCode) { Keys.push_back({ScanCode, 0}); }
