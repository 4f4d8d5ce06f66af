// The line editor of standard input.
#include "LineEditor.h"

#include <algorithm>
#include <optional>

#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>
#include <Support/List.h>

#include "ConsoleLogger.h"
#include "Strings.h"

LineEditor* gShellLineEditor;

namespace {

constexpr CHAR16 kBackspace = 0x08;
constexpr CHAR16 kCarriageReturn = 0x0D;
constexpr CHAR16 kLineFeed = 0x0A;
constexpr CHAR16 kTab = 0x09;

bool IsScrollKey(const EFI_INPUT_KEY& Key) {
  return Key.UnicodeChar == 0 && (Key.ScanCode == SCAN_PAGE_UP || Key.ScanCode == SCAN_PAGE_DOWN);
}

bool IsTab(const EFI_INPUT_KEY& Key) { return Key.UnicodeChar == kTab; }

}  // namespace

EFI_STATUS ShellReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL& In, EFI_INPUT_KEY& Key) {
  for (;;) {
    const EFI_STATUS Status = In.ReadKeyStroke(&In, &Key);
    if (Status != EFI_NOT_READY) return Status;
    UINTN Index = 0;
    RETURN_IF_ERROR(gBS->WaitForEvent(1, &In.WaitForKey, &Index));
  }
}

// Where the line starts on the screen, and how the text after the cursor is redrawn.
struct LineEditor::Screen {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Out;
  INT32 StartColumn;
  INT32 StartRow;
  UINTN Columns;

  void MoveTo(UINTN Position) const {
    const UINTN Cell = static_cast<UINTN>(StartColumn) + Position;
    Out.SetCursorPosition(&Out, Cell % Columns, static_cast<UINTN>(StartRow) + Cell / Columns);
  }

  // Draws Line from Position on, blanks Erased cells after it, and leaves the cursor at Cursor.
  void Redraw(const PoolString& Line, UINTN Position, UINTN Erased, UINTN Cursor) {
    MoveTo(Position);
    PoolString Tail = PoolString::CopyOf(Line.View().substr(Position));
    if (Tail) {
      for (UINTN Index = 0; Index < Erased; ++Index) Tail.Append(u' ');
      Out.OutputString(&Out, Tail.Get());
    }
    // Writing into the last row scrolls the screen, which moves the start up.
    const UINTN End = static_cast<UINTN>(StartColumn) + Line.Length() + Erased;
    const INT32 Rows = static_cast<INT32>(End / Columns);
    if (Out.Mode->CursorRow < StartRow + Rows) StartRow = Out.Mode->CursorRow - Rows;
    MoveTo(Cursor);
  }
};

// The candidates of a Tab completion: the files that the word before the cursor begins, found
// through the shell. It lasts while Tab is pressed again and again.
struct LineEditor::Completion {
  EFI_SHELL_PROTOCOL* Shell = nullptr;
  EFI_SHELL_FILE_INFO* Found = nullptr;
  PoolVector<const EFI_SHELL_FILE_INFO*> Candidates;
  UINTN Next = 0;
  UINTN UpdatePosition = 0;  // Where the completed name goes in the line.

  ~Completion() { End(); }
  bool Active() const { return !Candidates.empty(); }
  void End() {
    Candidates.Clear();
    if (Found != nullptr) Shell->FreeFileList(&Found);
    Found = nullptr;
  }

  // The pattern for the word before Cursor: the current directory when the word names no
  // device, the word, then "*". Sets UpdatePosition.
  EFI_STATUS Pattern(const PoolString& Line, UINTN Cursor, PoolString& Text) {
    UINTN WordStart = 0;
    bool Quoted = false;
    UpdatePosition = 0;
    for (UINTN Index = 0; Index < Cursor; ++Index) {
      const CHAR16 Character = Line[Index];
      if (Character == u'"') {
        Quoted = !Quoted;
      } else if (Character == u' ' && !Quoted) {
        WordStart = UpdatePosition = Index + 1;
      } else if (Character == u':' || Character == u'\\') {
        UpdatePosition = Index + 1;
      }
    }
    PoolString Word = PoolString::CopyOf(Line.View().substr(WordStart, Cursor - WordStart));
    if (!Word) return EFI_OUT_OF_RESOURCES;
    for (UINTN Quote; (Quote = Word.View().find(u'"')) != std::u16string_view::npos;) {
      Word.Erase(Quote, 1);
    }
    if (Word.View().find(u':') == std::u16string_view::npos) {
      const CHAR16* const Directory = Shell->GetCurDir(nullptr);
      if (Directory == nullptr) return EFI_NOT_FOUND;
      const std::u16string_view Current{Directory};
      if (Word.View().starts_with(u'\\')) {
        RETURN_IF_ERROR(Text.Assign(Current.substr(0, Current.find(u':') + 1)));
      } else {
        RETURN_IF_ERROR(Text.Assign(Current));
        if (!Current.ends_with(u'\\')) RETURN_IF_ERROR(Text.Append(u'\\'));
      }
    }
    RETURN_IF_ERROR(Text.Append(Word));
    return Text.Append(u'*');
  }

  // Finds the candidates; "cd" completes only directories.
  EFI_STATUS Start(const PoolString& Line, UINTN Cursor) {
    Shell = ShellLibShell();
    if (Shell == nullptr) return EFI_NOT_FOUND;
    PoolString Text;
    RETURN_IF_ERROR(Pattern(Line, Cursor, Text));
    RETURN_IF_ERROR(Shell->FindFiles(Text.CStr(), &Found));
    if (Found == nullptr) return EFI_NOT_FOUND;
    const std::u16string_view Trimmed =
        Line.View().substr(std::min(Line.View().find_first_not_of(u' '), Line.Length()));
    const bool DirectoriesOnly =
        Trimmed.size() >= 2 && (Trimmed[0] | 0x20) == u'c' && (Trimmed[1] | 0x20) == u'd';
    for (const EFI_SHELL_FILE_INFO& File : ListRange<&EFI_SHELL_FILE_INFO::Link>{Found->Link}) {
      const std::u16string_view Name{File.FileName};
      if (Name == u"." || Name == u"..") continue;
      if (DirectoriesOnly &&
          (File.Info == nullptr || (File.Info->Attribute & EFI_FILE_DIRECTORY) == 0)) {
        continue;
      }
      RETURN_IF_ERROR(Candidates.Append(&File));
    }
    Next = 0;
    return EFI_SUCCESS;
  }

  // The next candidate, quoted when it holds a blank, in place of the text from UpdatePosition
  // to the cursor. What followed the cursor goes.
  EFI_STATUS Apply(PoolString& Line, UINTN& Cursor, UINTN MaxLength) {
    const CHAR16* const Name = Candidates[Next]->FileName;
    Next = (Next + 1) % Candidates.size();
    PoolString Text;
    const bool HasBlank = std::u16string_view{Name}.find(u' ') != std::u16string_view::npos;
    RETURN_IF_ERROR(HasBlank ? Text.AppendFormat(u"\"%s\"", Name) : Text.Assign(Name));
    // The name fills at most what the line has left after the place where it goes.
    const UINTN Room = MaxLength > UpdatePosition ? MaxLength - UpdatePosition : 0;
    RETURN_IF_ERROR(Line.Replace(UpdatePosition, Line.Length(), Text.View().substr(0, Room)));
    Cursor = Line.Length();
    return EFI_SUCCESS;
  }
};

EFI_STATUS LineEditor::Remember(const PoolString& Line) {
  if (Line.IsEmpty()) return EFI_SUCCESS;
  PoolString Kept = PoolString::CopyOf(Line);
  if (!Kept) return EFI_OUT_OF_RESOURCES;
  if (mHistory.size() == kHistoryLength) mHistory.Erase(0, 1);
  return mHistory.Append(std::move(Kept));
}

void LineEditor::ShowHistory(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Out) {
  UINTN Columns = 80;
  UINTN Rows = 25;
  Out.QueryMode(&Out, static_cast<UINTN>(Out.Mode->Mode), &Columns, &Rows);
  Out.OutputString(&Out, u"\r\n");
  UINTN RowsShown = 0;
  for (UINTN Index = 0; Index < mHistory.size(); ++Index) {
    // The number and its ". " take five cells.
    const UINTN EntryRows = (mHistory[Index].Length() + 5) / Columns + 1;
    if (RowsShown + EntryRows >= Rows) {
      ShellPromptAnswer Answer{};
      if (EFI_ERROR(ShellLibPromptResponseHii(ShellPromptKind::EnterContinue, gShellStrings,
                                              ShellStr::HistoryPrompt, &Answer))) {
        return;
      }
      RowsShown = 0;
    }
    PoolString Entry = Formatted(u"%2d. %s\r\n", Index + 1, mHistory[Index]);
    if (Entry) Out.OutputString(&Out, Entry.Get());
    RowsShown += EntryRows;
  }
}

// The state of one line being read, and what each key does to it.
struct LineEditor::Session {
  // What a key with a scan code did: nothing of its own, all it does, or the end of the line.
  enum class Step { Unhandled, Next, Done };

  LineEditor& Editor;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Out;
  Screen View;
  UINTN MaxLength;
  PoolString& Line;
  UINTN Cursor = 0;
  // The history position; mHistory.size() is the place before the oldest and after the newest.
  UINTN Recalled;
  bool Scrolled = false;
  Completion Completing;

  // Page Up and Page Down scroll the console back; any other key first ends the scrolling.
  bool PassToScrollBack(const EFI_INPUT_KEY& Key) {
    if (IsScrollKey(Key) && gShellConsoleLogger != nullptr) {
      ConsoleLogScroll(*gShellConsoleLogger, Key.ScanCode == SCAN_PAGE_DOWN);
      Scrolled = true;
      return true;
    }
    if (Scrolled && gShellConsoleLogger != nullptr) {
      ConsoleLogStopScroll(*gShellConsoleLogger);
      Scrolled = false;
    }
    return false;
  }

  // The status that ReadLine returns once the key ends the line; nothing while it goes on.
  std::optional<EFI_STATUS> Apply(const EFI_INPUT_KEY& Key) {
    if (!IsTab(Key)) Completing.End();
    const UINTN OldLength = Line.Length();
    const UINTN From = Cursor;
    if (Key.UnicodeChar == kCarriageReturn || Key.UnicodeChar == kLineFeed) return Finish();
    EFI_STATUS Status = EFI_SUCCESS;
    switch (ApplyScanCode(Key, OldLength, Status)) {
      case Step::Next:
        return std::nullopt;
      case Step::Done:
        return Status;
      case Step::Unhandled:
        break;
    }
    if (Key.UnicodeChar == kBackspace) {
      Backspace();
    } else if (IsTab(Key)) {
      Complete(From, OldLength);
    } else if (Key.UnicodeChar >= u' ') {
      // Keys without a character have nothing to add.
      Status = Type(Key.UnicodeChar, From);
      if (EFI_ERROR(Status)) return Status;
    }
    return std::nullopt;
  }

  Step ApplyScanCode(const EFI_INPUT_KEY& Key, UINTN OldLength, EFI_STATUS& Status) {
    switch (Key.ScanCode) {
      case SCAN_LEFT:
        if (Cursor > 0) --Cursor;
        View.MoveTo(Cursor);
        return Step::Next;
      case SCAN_RIGHT:
        if (Cursor < Line.Length()) ++Cursor;
        View.MoveTo(Cursor);
        return Step::Next;
      case SCAN_HOME:
        View.MoveTo(Cursor = 0);
        return Step::Next;
      case SCAN_END:
        View.MoveTo(Cursor = Line.Length());
        return Step::Next;
      case SCAN_INSERT:
        Editor.InsertMode = !Editor.InsertMode;
        return Step::Next;
      case SCAN_DELETE:
        if (Cursor < Line.Length()) Line.Erase(Cursor, 1);
        View.Redraw(Line, Cursor, OldLength - Line.Length(), Cursor);
        return Step::Next;
      case SCAN_ESC:
        Line.Erase(0);
        View.Redraw(Line, 0, OldLength, Cursor = 0);
        return Step::Next;
      case SCAN_F7:
        Editor.ShowHistory(Out);
        Line.Erase(0);
        Status = EFI_SUCCESS;
        return Step::Done;
      case SCAN_UP:
      case SCAN_DOWN:
        Status = Recall(Key.ScanCode == SCAN_UP, OldLength);
        return EFI_ERROR(Status) ? Step::Done : Step::Next;
      default:
        return Step::Unhandled;
    }
  }

  // Up and Down: the line becomes the previous or the next entry of the history.
  EFI_STATUS Recall(bool Up, UINTN OldLength) {
    const PoolVector<PoolString>& History = Editor.mHistory;
    if (History.empty()) return EFI_SUCCESS;
    // The place between the newest and the oldest entry is skipped.
    const UINTN Places = History.size() + 1;
    Recalled = (Recalled + (Up ? Places - 1 : 1)) % Places;
    if (Recalled == History.size()) Recalled = (Recalled + (Up ? Places - 1 : 1)) % Places;
    const PoolString& Entry = History[Recalled];
    RETURN_IF_ERROR(Line.Assign(Entry.View().substr(0, std::min(Entry.Length(), MaxLength))));
    Cursor = Line.Length();
    View.Redraw(Line, 0, OldLength > Line.Length() ? OldLength - Line.Length() : 0, Cursor);
    return EFI_SUCCESS;
  }

  void Backspace() {
    if (Cursor == 0) return;
    Line.Erase(--Cursor, 1);
    View.Redraw(Line, Cursor, 1, Cursor);
  }

  // Tab: the first completion of the word at the cursor, then each next one.
  void Complete(UINTN From, UINTN OldLength) {
    if (!Completing.Active() && EFI_ERROR(Completing.Start(Line, Cursor))) {
      Completing.End();
      return;
    }
    if (!Completing.Active() || EFI_ERROR(Completing.Apply(Line, Cursor, MaxLength))) return;
    const UINTN Start = std::min(Completing.UpdatePosition, From);
    View.Redraw(Line, Start, OldLength > Line.Length() ? OldLength - Line.Length() : 0, Cursor);
  }

  // Inserts or overwrites the character at the cursor, as the mode says.
  EFI_STATUS Type(CHAR16 Character, UINTN From) {
    if (Editor.InsertMode || Cursor == Line.Length()) {
      if (Line.Length() >= MaxLength) return EFI_SUCCESS;
      RETURN_IF_ERROR(Line.Insert(Cursor, {&Character, 1}));
    } else {
      RETURN_IF_ERROR(Line.Replace(Cursor, 1, {&Character, 1}));
    }
    ++Cursor;
    View.Redraw(Line, From, 0, Cursor);
    return EFI_SUCCESS;
  }

  EFI_STATUS Finish() {
    View.MoveTo(Line.Length());
    Out.OutputString(&Out, u"\r\n");
    return Editor.Remember(Line);
  }
};

EFI_STATUS LineEditor::ReadLine(EFI_SIMPLE_TEXT_INPUT_PROTOCOL& In,
                                EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Out, UINTN MaxLength,
                                PoolString& Line) {
  UINTN Columns = 80;
  UINTN Rows = 25;
  Out.QueryMode(&Out, static_cast<UINTN>(Out.Mode->Mode), &Columns, &Rows);
  RETURN_IF_ERROR(Line.Assign({}));
  Session Edit{
      .Editor = *this,
      .Out = Out,
      .View = {Out, Out.Mode->CursorColumn, Out.Mode->CursorRow, Columns == 0 ? 80 : Columns},
      .MaxLength = MaxLength,
      .Line = Line,
      .Recalled = mHistory.size()};
  for (;;) {
    EFI_INPUT_KEY Key{};
    const EFI_STATUS Status = ShellReadKey(In, Key);
    if (EFI_ERROR(Status)) {
      Line.Erase(0);
      return Status;
    }
    if (Edit.PassToScrollBack(Key)) continue;
    if (const std::optional<EFI_STATUS> Done = Edit.Apply(Key)) return *Done;
  }
}
