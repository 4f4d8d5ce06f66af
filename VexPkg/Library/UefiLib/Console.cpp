// Formatted output and the pop-up box on the system console.
#include <algorithm>
#include <span>
#include <string_view>

#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleTextInput.h>
#include <Protocol/SimpleTextOutput.h>

namespace {

constexpr UINTN kPrintBufferSize = 16'002;
constexpr UINTN kAsciiPrintBufferSize = 642;

UINTN Print(UINTN BufferSize, auto Formatter, const auto* Format, FormatArguments Arguments) {
  ASSERT_NOT_NULL(Format);
  ASSERT_TEXT(IsAligned(ToAddress(Format), sizeof *Format), "((UINTN) Format & 0x00000001) == 0");
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* const Console = gST->ConOut;
  ASSERT_NOT_NULL(Console);
  const PoolPtr<CHAR16> Buffer{static_cast<CHAR16*>(AllocPool(BufferSize))};
  ASSERT_NOT_NULL(Buffer);
  if (Console == nullptr || !Buffer) return 0;
  const UINTN Count = Formatter(Buffer.Get(), BufferSize, Format, Arguments);
  return Count == 0 || EFI_ERROR(Console->OutputString(Console, Buffer.Get())) ? 0 : Count;
}

UINTN ColumnsOf(const CHAR16* String) { return StringWidthUpTo(String, false, 0, nullptr) / 2; }

// A piece of a pop-up line that fits on one row of the box. A piece that starts inside its line
// starts in the glyph width that the line had reached there.
struct PopUpRow {
  std::u16string_view Text;
  bool Wide;
  UINTN Columns;
};

// The rows that one line takes in a box Width columns wide. A wider line wraps at the last blank
// that fits, which is not shown; a word wider than the box breaks after its last character that
// fits. An empty line is one empty row.
class PopUpRows {
 public:
  PopUpRows(const CHAR16* Line, UINTN Width) : mRest(Line), mWidth(Width) {}

  // False once the line is used up.
  bool Next(PopUpRow& Row) {
    if (!mFirst && *mRest == 0) return false;
    mFirst = false;
    const CHAR16* const Start = mRest;
    const CHAR16* Blank = nullptr;
    UINTN BlankColumns = 0;
    bool BlankWide = false;
    bool Wide = mWide;
    UINTN Columns = 0;
    const CHAR16* At = Start;
    for (; *At != 0; ++At) {
      if (*At == kNarrowDirective || *At == kWideDirective) {
        Wide = *At == kWideDirective;
        continue;
      }
      if (*At == u' ' && At != Start) {
        Blank = At;
        BlankColumns = Columns;
        BlankWide = Wide;
      }
      const UINTN Step = Wide ? 2 : 1;
      // A character wider than the whole box still takes a row, so that the walk ends.
      if (Columns + Step > mWidth && Columns != 0) break;
      Columns += Step;
    }
    Row.Wide = mWide;
    if (*At != 0 && Blank != nullptr) {
      Row.Text = {Start, static_cast<UINTN>(Blank - Start)};
      Row.Columns = BlankColumns;
      mRest = Blank + 1;
      mWide = BlankWide;
    } else {
      Row.Text = {Start, static_cast<UINTN>(At - Start)};
      Row.Columns = Columns;
      mRest = At;
      mWide = Wide;
    }
    return true;
  }

 private:
  const CHAR16* mRest;
  UINTN mWidth;
  bool mWide = false;
  bool mFirst = true;
};

// A box whose rows are drawn from the top. Width counts the columns inside it.
struct Box {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console;
  UINTN Column;
  UINTN Row;
  UINTN Width;

  void PrintAt(UINTN Indent, const CHAR16* Text) const {
    Console->SetCursorPosition(Console, Column + Indent, Row);
    Console->OutputString(Console, Text);
  }

  void DrawFrame(CHAR16 Left, CHAR16 Fill, CHAR16 Right) const {
    const auto Line = PoolPtr<CHAR16>::Zeroed((Width + 3) * sizeof(CHAR16));
    ASSERT_NOT_NULL(Line);
    if (!Line) return;
    Line[0] = Left;
    std::fill_n(&Line[1], Width, Fill);
    Line[Width + 1] = Right;
    PrintAt(0, Line.Get());
  }

  // Centred between the borders.
  void DrawText(const PopUpRow& Text) const {
    DrawFrame(u'│', u' ', u'│');
    PoolString Shown;
    if (Text.Wide) Shown.Append(kWideDirective);
    Shown.Append(Text.Text);
    ASSERT_NOT_NULL(Shown);
    if (Shown) PrintAt(1 + (Width - std::min(Width, Text.Columns)) / 2, Shown.CStr());
  }
};

void WaitForKey(EFI_INPUT_KEY* Key) {
  for (EFI_STATUS Status; EFI_ERROR(Status = gST->ConIn->ReadKeyStroke(gST->ConIn, Key));) {
    UINTN Index = 0;
    if (Status == EFI_NOT_READY) gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
  }
}

}  // namespace

UINTN ConsolePrintV(const CHAR16* Format, FormatArguments Arguments) {
  return Print(kPrintBufferSize, UnicodeVFormat, Format, Arguments);
}

UINTN ConsolePrintAsciiV(const CHAR8* Format, FormatArguments Arguments) {
  return Print(kAsciiPrintBufferSize, UnicodeVFormatFromAscii, Format, Arguments);
}

UINTN StringWidthUpTo(const CHAR16* String, bool LimitMode, UINTN Limit, UINTN* Index) {
  UINTN Width = 0;
  UINTN Increment = 1;
  for (UINTN Position = 0; String != nullptr && String[Position] != 0; ++Position) {
    if (String[Position] == kNarrowDirective || String[Position] == kWideDirective) {
      Increment = String[Position] == kWideDirective ? 2 : 1;
      continue;
    }
    Width += Increment;
    if (LimitMode && Width > Limit) {
      *Index = Position;
      break;
    }
  }
  return Width * sizeof(CHAR16);
}

void ShowPopUpLines(UINTN Attribute, EFI_INPUT_KEY* Key,
                    std::initializer_list<const CHAR16*> Lines) {
  const auto Given =
      std::span{Lines}.first(std::find(Lines.begin(), Lines.end(), nullptr) - Lines.begin());
  UINTN MaxLength = 0;
  for (const CHAR16* const Line : Given) MaxLength = std::max(MaxLength, ColumnsOf(Line));
  ASSERT(!Given.empty());
  ASSERT(MaxLength != 0);

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* const Console = gST->ConOut;
  const auto Saved = *Console->Mode;
  UINTN Columns = 80;
  UINTN Rows = 25;
  Console->QueryMode(Console, Saved.Mode, &Columns, &Rows);
  Console->EnableCursor(Console, false);
  Console->SetAttribute(Console, Attribute);

  MaxLength = std::min(MaxLength, Columns - 2);
  UINTN NumberOfRows = 0;
  for (const CHAR16* const Line : Given) {
    PopUpRow Row;
    for (PopUpRows Walk{Line, MaxLength}; Walk.Next(Row);) ++NumberOfRows;
  }
  NumberOfRows = std::min(NumberOfRows, Rows - 3);
  Box PopUp{Console, (Columns - 2 - MaxLength) / 2, (Rows - 3 - NumberOfRows) / 2, MaxLength};
  PopUp.DrawFrame(u'┌', u'─', u'┐');
  UINTN Drawn = 0;
  for (const CHAR16* const Line : Given) {
    PopUpRow Row;
    for (PopUpRows Walk{Line, MaxLength}; Drawn < NumberOfRows && Walk.Next(Row); ++Drawn) {
      ++PopUp.Row;
      PopUp.DrawText(Row);
    }
  }
  ++PopUp.Row;
  PopUp.DrawFrame(u'└', u'─', u'┘');

  Console->EnableCursor(Console, Saved.CursorVisible);
  Console->SetCursorPosition(Console, Saved.CursorColumn, Saved.CursorRow);
  Console->SetAttribute(Console, Saved.Attribute);
  if (Key != nullptr) WaitForKey(Key);
}
