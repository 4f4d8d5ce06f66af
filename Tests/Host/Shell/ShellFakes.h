// Fakes for the shell's host tests: a collation, a console that keeps a grid of cells, and a
// keyboard that types from a script of keys.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Protocol/Shell.h>
#include <Protocol/SimpleFileSystem.h>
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
