// The line editor of the prompt: insert and overwrite, the cursor keys, Home and End, Delete and
// Backspace, ESC to clear, and the history of typed lines on Up and Down.
#pragma once

#include <Protocol/SimpleTextInput.h>
#include <Protocol/SimpleTextOutput.h>
#include <Support/PoolString.h>
#include <Support/PoolVector.h>

class LineEditor {
 public:
  // Reads keys from In and echoes to Out until Enter. Line holds at most MaxLength characters.
  // A line that is not empty enters the history.
  EFI_STATUS ReadLine(EFI_SIMPLE_TEXT_INPUT_PROTOCOL& In, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Out,
                      UINTN MaxLength, PoolString& Line);

  const PoolVector<PoolString>& History() const { return mHistory; }
  bool InsertMode = true;

 private:
  struct Screen;

  PoolVector<PoolString> mHistory;
};

// The shell's editor, whose history and insert mode last from line to line; null when the shell
// does not run.
extern LineEditor* gShellLineEditor;
