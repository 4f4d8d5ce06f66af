// A console of cells, each with its character and attribute, and a keyboard that types a script.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <Protocol/SimpleTextInput.h>
#include <Protocol/SimpleTextOutput.h>

// Thrown when the code under test waits for a key that the script does not have.
struct KeysExhausted {};

class CellScreen {
 public:
  struct Cell {
    CHAR16 Character = u' ';
    UINTN Attribute = 0;
  };

  CellScreen(UINTN Columns = 80, UINTN Rows = 25);
  CellScreen(const CellScreen&) = delete;

  // Puts both into the system table.
  void Attach();
  // Makes a wait for a key that the script lacks end the test.
  static void ThrowWhenIdle(std::function<void()>& OnIdle);

  // The text of a row from Column on, trailing blanks removed.
  std::u16string Row(UINTN Row, UINTN Column = 0) const;
  // Whether Text is written at (Column, Row).
  bool HasAt(UINTN Column, UINTN Row, std::u16string_view Text) const;
  // The column of Text in Row, or npos.
  UINTN Find(UINTN Row, std::u16string_view Text) const;
  // The row on which Text appears first, or npos.
  UINTN RowOf(std::u16string_view Text) const;
  const Cell& At(UINTN Column, UINTN Row) const { return mCells[Row * Columns + Column]; }
  std::string Dump() const;

  // Keys for ReadKeyStroke; a Wait answers EFI_NOT_READY once and calls OnWait.
  void Type(std::u16string_view Text);
  void Press(UINT16 ScanCode);
  void Wait(std::function<void()> OnWait);

  UINTN Columns;
  UINTN Rows;
  UINTN Scrolls = 0;  // Times that output ran past the last cell.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out{};
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In{};

 private:
  friend struct CellScreenCalls;
  struct Step {
    EFI_INPUT_KEY Key;
    std::function<void()> OnWait;
  };
  void Put(CHAR16 Character);

  std::vector<Cell> mCells;
  std::deque<Step> mKeys;
};
