// The cell console and the scripted keyboard.
#include "CellScreen.h"

#include <Host/DxeTest.h>

namespace {

// Stands in for the firmware's text console and keyboard, so that a test can read what was drawn
// and script what is typed. The constructor points the output and input protocols at the functions
// of CellScreenCalls, and Attach puts them into the system table. Those are plain functions, so
// they find the cells and the key script through mScreen, which the constructor sets; with two
// screens, the later one gets the calls. Output goes character by character through Put into the
// cells, and Row, Find and the other lookups read it back.
CellScreen* mScreen = nullptr;

}  // namespace

struct CellScreenCalls {
  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* String) {
    for (; *String != u'\0'; ++String) mScreen->Put(*String);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16*) {
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Mode, UINTN* Columns,
                                     UINTN* Rows) {
    if (Mode != 0) return EFI_UNSUPPORTED;
    *Columns = mScreen->Columns;
    *Rows = mScreen->Rows;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Mode) {
    return Mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  // The wide bit is taken, as the firmware's console takes it.
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Attribute) {
    if (Attribute > 0xFF) return EFI_UNSUPPORTED;
    mScreen->Mode.Attribute = static_cast<INT32>(Attribute);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*) {
    // The blanks take the current attribute, so a caller must set the colour before it clears.
    for (CellScreen::Cell& Cell : mScreen->mCells) {
      Cell = {u' ', static_cast<UINTN>(mScreen->Mode.Attribute)};
    }
    mScreen->Mode.CursorColumn = mScreen->Mode.CursorRow = 0;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Column,
                                             UINTN Row) {
    // Refusing positions outside the screen keeps the index that Put computes from the cursor
    // within mCells.
    if (Column >= mScreen->Columns || Row >= mScreen->Rows) return EFI_UNSUPPORTED;
    mScreen->Mode.CursorColumn = static_cast<INT32>(Column);
    mScreen->Mode.CursorRow = static_cast<INT32>(Row);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN Visible) {
    mScreen->Mode.CursorVisible = Visible;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ResetInput(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, BOOLEAN) {
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* Key) {
    if (mScreen->mKeys.empty()) throw KeysExhausted{};
    // The step leaves the queue before OnWait runs, so the callback may itself queue further keys.
    CellScreen::Step Next = std::move(mScreen->mKeys.front());
    mScreen->mKeys.pop_front();
    if (Next.OnWait) {
      Next.OnWait();
      return EFI_NOT_READY;
    }
    *Key = Next.Key;
    return EFI_SUCCESS;
  }
  static void EFIAPI KeyReady(EFI_EVENT Event, void*) {
    // With a Wait at the front the event stays unsignalled, in line with the EFI_NOT_READY that
    // ReadKeyStroke then gives.
    if (!mScreen->mKeys.empty() && !mScreen->mKeys.front().OnWait) gBS->SignalEvent(Event);
  }
  static void Idle() {
    if (mScreen->mKeys.empty()) throw KeysExhausted{};
  }
};

CellScreen::CellScreen(UINTN ScreenColumns, UINTN ScreenRows)
    : Columns(ScreenColumns), Rows(ScreenRows), mCells(Columns * Rows) {
  mScreen = this;
  Mode = {.MaxMode = 1, .Mode = 0, .Attribute = EFI_LIGHTGRAY, .CursorVisible = true};
  // Out points at this object's own Mode, so a copy would report the cursor of the screen it was
  // copied from.
  Out = {CellScreenCalls::Reset,        CellScreenCalls::OutputString,
         CellScreenCalls::TestString,   CellScreenCalls::QueryMode,
         CellScreenCalls::SetMode,      CellScreenCalls::SetAttribute,
         CellScreenCalls::ClearScreen,  CellScreenCalls::SetCursorPosition,
         CellScreenCalls::EnableCursor, &Mode};
  In.Reset = CellScreenCalls::ResetInput;
  In.ReadKeyStroke = CellScreenCalls::ReadKeyStroke;
}

void CellScreen::Attach() {
  gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, CellScreenCalls::KeyReady, nullptr, &In.WaitForKey);
  gST->ConOut = &Out;
  gST->ConIn = &In;
}

void CellScreen::ThrowWhenIdle(std::function<void()>& OnIdle) { OnIdle = CellScreenCalls::Idle; }

void CellScreen::Put(CHAR16 Character) {
  auto Column = static_cast<UINTN>(Mode.CursorColumn);
  auto Row = static_cast<UINTN>(Mode.CursorRow);
  if (Character == u'\r') {
    Mode.CursorColumn = 0;
    return;
  }
  if (Character == u'\n') {
    ++Row;
  } else {
    mCells[Row * Columns + Column] = {Character, static_cast<UINTN>(Mode.Attribute)};
    if (++Column == Columns) {
      Column = 0;
      ++Row;
    }
  }
  // Filling the last cell scrolls at once: on 80x25, a character at (79, 24) moves the cursor to
  // row 25, the top row is dropped, a row of default cells with attribute 0 is added, and the
  // cursor ends at (0, 24).
  if (Row == Rows) {
    ++Scrolls;
    mCells.erase(mCells.begin(), mCells.begin() + static_cast<std::ptrdiff_t>(Columns));
    mCells.resize(Columns * Rows);
    Row = Rows - 1;
  }
  Mode.CursorColumn = static_cast<INT32>(Column);
  Mode.CursorRow = static_cast<INT32>(Row);
}

std::u16string CellScreen::Row(UINTN RowIndex, UINTN Column) const {
  std::u16string Text;
  for (UINTN Index = Column; Index < Columns; ++Index) Text += At(Index, RowIndex).Character;
  // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole text is erased.
  Text.erase(Text.find_last_not_of(u' ') + 1);
  return Text;
}

bool CellScreen::HasAt(UINTN Column, UINTN RowIndex, std::u16string_view Text) const {
  // Row has trimmed the trailing blanks, so a Text that ends in a blank matches only where
  // something else follows it.
  return Row(RowIndex, Column).starts_with(Text);
}

UINTN CellScreen::Find(UINTN RowIndex, std::u16string_view Text) const {
  return Row(RowIndex).find(Text);
}

UINTN CellScreen::RowOf(std::u16string_view Text) const {
  for (UINTN Index = 0; Index < Rows; ++Index) {
    if (Find(Index, Text) != std::u16string::npos) return Index;
  }
  return std::u16string::npos;
}

std::string CellScreen::Dump() const {
  std::string Text = "\n";
  for (UINTN Index = 0; Index < Rows; ++Index) {
    for (const CHAR16 Character : Row(Index)) {
      Text += Character < 0x80 ? static_cast<char>(Character) : '#';
    }
    Text += '\n';
  }
  return Text;
}

void CellScreen::Type(std::u16string_view Text) {
  for (const CHAR16 Character : Text) mKeys.push_back({{SCAN_NULL, Character}, {}});
}

void CellScreen::Press(UINT16 ScanCode) { mKeys.push_back({{ScanCode, 0}, {}}); }

// OnWait must hold a function: ReadKeyStroke tells a Wait from a key by that alone.
void CellScreen::Wait(std::function<void()> OnWait) { mKeys.push_back({{}, std::move(OnWait)}); }
