// Fakes for the shell's host tests: a collation, a console that keeps a grid of cells, and a
// keyboard that types from a script of keys.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include <Protocol/SimpleTextInput.h>
#include <Protocol/SimpleTextOutput.h>
#include <Protocol/UnicodeCollation.h>

// The console and keyboard are one of each at a time.

// Compares and matches wildcards ignoring the case of ASCII letters, which is all that the tests
// need.
class FakeCollation {
 public:
  FakeCollation();
  EFI_UNICODE_COLLATION_PROTOCOL Protocol{};
};

// A console of Columns x Rows cells. Text wraps at the last column and scrolls at the last row;
// CR and LF move the cursor; attributes are noted per write.
class FakeConsole {
 public:
  static constexpr UINTN kColumns = 80;
  static constexpr UINTN kRows = 25;

  FakeConsole();
  FakeConsole(const FakeConsole&) = delete;

  // The row's text with trailing blanks removed.
  std::u16string Row(UINTN Row) const;
  // Everything written, in order, without the cells' positions.
  std::u16string Transcript;
  // The attribute of each run of text, in order.
  std::vector<std::pair<UINTN, std::u16string>> Runs;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out{};
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode{};

 private:
  friend struct FakeConsoleCalls;
  void Put(CHAR16 Character);
  void Scroll();
  std::vector<std::u16string> mCells;
};

// Keys, each given once by ReadKeyStroke. When none is left it answers EFI_DEVICE_ERROR, which
// ends a prompt loop under test.
class FakeKeyboard {
 public:
  FakeKeyboard();
  void Type(std::u16string_view Text);
  void Press(UINT16 ScanCode);

  std::deque<EFI_INPUT_KEY> Keys;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In{};
};
