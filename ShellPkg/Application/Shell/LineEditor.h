// The line editor of standard input: insert and overwrite, the cursor keys, Home and End, Delete
// and Backspace, ESC to clear, the history of typed lines on Up and Down and F7, file-name
// completion on Tab, and the console's scroll-back on Page Up and Page Down.
#pragma once

#include <Protocol/Shell.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextInput.h>
#include <Protocol/SimpleTextOutput.h>
#include <Support/PoolString.h>
#include <Support/PoolVector.h>

// Waits for a key and reads it. Errors of the console other than EFI_NOT_READY are returned.
EFI_STATUS ShellReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL& In, EFI_INPUT_KEY& Key);

class LineEditor {
 public:
  static constexpr UINTN kHistoryLength = 32;

  // Reads keys from In and echoes to Out until Enter. Line holds at most MaxLength characters.
  // A line that is not empty enters the history, whose oldest entry goes when it is full. F7
  // shows the history and gives an empty line. A console error gives an empty line and the
  // error.
  EFI_STATUS ReadLine(EFI_SIMPLE_TEXT_INPUT_PROTOCOL& In, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Out,
                      UINTN MaxLength, PoolString& Line);

  const PoolVector<PoolString>& History() const { return mHistory; }
  bool InsertMode = true;

 private:
  struct Screen;
  struct Completion;
  struct Session;

  EFI_STATUS Remember(const PoolString& Line);
  void ShowHistory(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Out);

  PoolVector<PoolString> mHistory;
};

// The shell's editor, whose history and insert mode last from line to line; null when the shell
// does not run.
extern LineEditor* gShellLineEditor;
