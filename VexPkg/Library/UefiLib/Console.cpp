// Formatted output and the pop-up box on the system console.
#include <algorithm>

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

  void DrawText(const CHAR16* Text) const {
    constexpr UINTN kEllipsisLength = 3;
    DrawFrame(u'│', u' ', u'│');
    if (ColumnsOf(Text) <= Width) return PrintAt(1 + (Width - ColumnsOf(Text)) / 2, Text);
    UINTN Fitting = 0;
    StringWidthUpTo(Text, true, Width, &Fitting);
    const PoolString TmpString =
        Formatted(u"%.*s...", Fitting - std::min(Fitting, kEllipsisLength), Text);
    ASSERT_NOT_NULL(TmpString);
    PrintAt(1, TmpString.CStr());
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
  UINTN NumberOfLines = std::find(Lines.begin(), Lines.end(), nullptr) - Lines.begin();
  UINTN MaxLength = 0;
  for (const CHAR16* const Line : std::span{Lines}.first(NumberOfLines))
    MaxLength = std::max(MaxLength, ColumnsOf(Line));
  ASSERT(NumberOfLines != 0);
  ASSERT(MaxLength != 0);

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* const Console = gST->ConOut;
  const auto Saved = *Console->Mode;
  UINTN Columns = 80;
  UINTN Rows = 25;
  Console->QueryMode(Console, Saved.Mode, &Columns, &Rows);
  Console->EnableCursor(Console, false);
  Console->SetAttribute(Console, Attribute);

  MaxLength = std::min(MaxLength, Columns - 2);
  NumberOfLines = std::min(NumberOfLines, Rows - 3);
  Box PopUp{Console, (Columns - 2 - MaxLength) / 2, (Rows - 3 - NumberOfLines) / 2, MaxLength};
  PopUp.DrawFrame(u'┌', u'─', u'┐');
  for (const CHAR16* const Line : std::span{Lines}.first(NumberOfLines)) {
    ++PopUp.Row;
    PopUp.DrawText(Line);
  }
  ++PopUp.Row;
  PopUp.DrawFrame(u'└', u'─', u'┘');

  Console->EnableCursor(Console, Saved.CursorVisible);
  Console->SetCursorPosition(Console, Saved.CursorColumn, Saved.CursorRow);
  Console->SetAttribute(Console, Saved.Attribute);
  if (Key != nullptr) WaitForKey(Key);
}
