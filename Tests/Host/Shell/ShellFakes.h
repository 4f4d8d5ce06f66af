// Fakes for the shell's host tests: a collation, a console that keeps a grid of cells, and a
// keyboard and a mouse that act from one script.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Protocol/Shell.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimplePointer.h>
#include <Protocol/SimpleTextInputEx.h>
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

// A console of Columns x Rows cells, 80 x 25 unless resized. Text wraps at the last column and
// scrolls at the last row, so a write to the bottom-right cell moves the whole screen up; CR and
// LF move the cursor; each cell keeps the attribute it was written with.
class FakeConsole {
 public:
  static constexpr UINTN kColumns = 80;
  static constexpr UINTN kRows = 25;

  FakeConsole();
  FakeConsole(const FakeConsole&) = delete;

  // A blank screen of the new size, which QueryMode gives for mode 0.
  void Resize(UINTN NewColumns, UINTN NewRows);
  // The row's text with trailing blanks removed.
  std::u16string Row(UINTN Row) const;
  UINTN AttributeAt(UINTN Column, UINTN Row) const { return mAttributes.at(Row).at(Column); }
  // Everything written, in order, without the cells' positions.
  std::u16string Transcript;
  // The attribute of each run of text, in order.
  std::vector<std::pair<UINTN, std::u16string>> Runs;

  UINTN Columns = kColumns;
  UINTN Rows = kRows;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out{};
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode{};

 private:
  friend struct FakeConsoleCalls;
  void Put(CHAR16 Character);
  void Scroll();
  std::vector<std::u16string> mCells;
  std::vector<std::vector<UINTN>> mAttributes;
};

// One script of what the user does, in order: keys, changes of a FakePointer, and actions of the
// test. An action runs when the reader waits again after reading everything before it (or reads
// the plain input), so it sees what that did to the screen.
//
// Keys are given once each by ReadKeyStroke and by the extended input's ReadKeyStrokeEx, which
// the test offers by installing InEx on a handle. When nothing is left ReadKeyStroke answers
// EFI_DEVICE_ERROR, which ends a prompt loop under test; the extended input's WaitForKeyEx is
// signalled while a key comes next.
class FakeKeyboard {
 public:
  // A console that reports shift state: no modifier held.
  static constexpr UINT32 kShiftStateOnly = EFI_SHIFT_STATE_VALID;

  FakeKeyboard();
  ~FakeKeyboard();
  FakeKeyboard(const FakeKeyboard&) = delete;
  void Type(std::u16string_view Text, UINT32 ShiftState = 0);
  void Press(UINT16 ScanCode, UINT32 ShiftState = 0);
  // Ctrl and a letter, as a console that reports shift state gives it.
  void Control(CHAR16 Letter);
  void Then(std::function<void()> Action);

  struct Entry {
    EFI_KEY_DATA Key;
    bool IsPointer;
    EFI_SIMPLE_POINTER_STATE Pointer;
    std::function<void()> Action;
  };
  std::deque<Entry> Keys;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In{};
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL InEx{};

 private:
  friend struct FakeInputCalls;
  // Runs the actions at the front of the script.
  void RunActions();
};

// A mouse whose changes come from the keyboard's script; install Protocol on a handle to offer
// it. A movement of Resolution x 50 counts crosses the whole screen.
class FakePointer {
 public:
  explicit FakePointer(FakeKeyboard& Script, UINT64 ResolutionX = 1, UINT64 ResolutionY = 1);
  ~FakePointer();
  FakePointer(const FakePointer&) = delete;
  // A change: the movement in counts and whether the left button is down.
  void Report(INT32 X, INT32 Y, bool LeftButton);

  EFI_SIMPLE_POINTER_MODE Mode{};
  EFI_SIMPLE_POINTER_PROTOCOL Protocol{};

 private:
  FakeKeyboard& mScript;
};

// The file members of a shell protocol over files that live in a map, by name as given, with
// FindFiles and GetCurDir; GetAlias, GetEnv and the maps know nothing. Nothing else of the
// protocol is there. Handles are EFI_FILE_PROTOCOL objects; Delete and Close free
// them, and Open is unsupported.
class FakeShellFiles {
 public:
  FakeShellFiles();
  FakeShellFiles(const FakeShellFiles&) = delete;
  ~FakeShellFiles();

  // By full name, "FS0:\\a.txt"; a name that ends in "\\" is a directory. FindFiles expands a
  // pattern "prefix*" to the entries of the prefix's directory, and GetCurDir gives Directory.
  std::map<std::u16string, std::vector<UINT8>> Files;
  std::u16string Directory = u"FS0:";
  // Bytes that writes may still add; a write that needs more fails with EFI_VOLUME_FULL and
  // writes nothing, as a full FAT volume does.
  UINTN SpaceLeft = ~UINTN{0};
  UINTN OpenHandles() const { return mOpen.size(); }
  EFI_SHELL_PROTOCOL Protocol{};

 private:
  friend struct FakeShellFileCalls;
  friend struct FakeShellFindCalls;
  struct Handle;
  struct Found;
  std::map<EFI_FILE_PROTOCOL*, std::unique_ptr<Handle>> mOpen;
  std::unique_ptr<Found> mFound;
};
