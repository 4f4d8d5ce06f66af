// The text editor: its buffer of lines, its screen state and its menu commands.
#pragma once

#include <Support/PoolString.h>

#include "EditorFrame.h"

inline constexpr UINTN kTextLineSignature = 0x6C6C6565;

// How a line ended in its file.
enum class LineEnding : UINT32 { None = 0, Lf = 1, Cr = 2, CrLf = 3, LfCr = 4 };
enum class TextFileType : UINT32 { Ascii = 1, Ucs2 = 2 };

// One line. Lines are linked to each other directly, so that a walk costs only its own steps.
struct TextLine {
  UINTN Signature;
  CHAR16* Buffer;  // Size characters and a terminating zero, room for TotalSize + 1.
  UINTN Size;
  UINTN TotalSize;
  LineEnding Ending;
  TextLine* Next;
  TextLine* Previous;
};

struct TextPosition {
  UINTN Row;
  UINTN Column;
  bool operator==(const TextPosition&) const = default;
};

struct FileBufferState {
  PoolString FileName;
  TextFileType FileType = TextFileType::Ucs2;
  TextLine* Lines = nullptr;  // The first line.
  TextLine* Last = nullptr;
  UINTN NumLines = 0;
  TextPosition DisplayPosition{2, 1};
  TextPosition FilePosition{1, 1};
  TextPosition MousePosition{2, 1};
  TextPosition LowVisibleRange{1, 1};
  bool FileModified = false;
  bool ModeInsert = true;
  bool ReadOnly = false;
  TextLine* CurrentLine = nullptr;
};

// What the screen shows, to decide what to draw again.
struct FileBufferSnapshotState {
  PoolString FileName;
  TextFileType FileType = TextFileType::Ucs2;
  TextPosition FilePosition{};
  TextPosition MousePosition{};
  TextPosition LowVisibleRange{};
  bool FileModified = false;
  bool ModeInsert = true;
  bool ReadOnly = false;
};

extern FileBufferState gFileBuffer;
extern FileBufferSnapshotState gFileBufferBackup;

// Redraw requests of the editing area and the editor's run state.
struct TextEditorFlags {
  bool First = false;
  bool Exit = false;
  bool FullRedraw = false;
  bool RowRedraw = false;
  bool MouseRedraw = false;
  bool MouseAction = false;  // The mouse moved or clicked in this step.
};
extern TextEditorFlags gTextEditor;
// The clipboard line of Cut Line and Paste Line; null when there is none.
extern TextLine* gTextClipboard;

// Lines.
TextLine* FileBufferAddLine();
TextLine* TextLineCreate(std::u16string_view Text, LineEnding Ending);
void TextLineFree(TextLine* Line);
EFI_STATUS FileBufferDropLines();
// Links Line before Before (at the end for null).
void FileBufferLinkBefore(TextLine* Line, TextLine* Before);
void FileBufferUnlink(TextLine* Line);
void LineRemoveChar(TextLine& Line, UINTN Position);
// First gets Second's text after its own; Second is left to the caller. Both stay as they were when
// the joined text cannot be allocated (EFI_OUT_OF_RESOURCES).
EFI_STATUS LineAppendLine(TextLine& First, const TextLine& Second);
TextLine* FileBufferLinesDown(UINTN Count, TextLine* Line);
TextLine* FileBufferLinesUp(UINTN Count, TextLine* Line);
TextLine* FileBufferLineAt(INTN Count);

// The cursor.
void FileBufferMoveCursor(UINTN Row, UINTN Column);
void FileBufferCursorRight();
void FileBufferCursorLeft();

EFI_STATUS FileBufferSetName(const CHAR16* Name);
EFI_STATUS FileBufferLoad(const CHAR16* Name, bool Quiet);
EFI_STATUS FileBufferStore(const CHAR16* Name);
EFI_STATUS FileBufferFind(const CHAR16* Text, UINTN Offset);
void FileBufferSnapshot();

// Drawing (the command's file).
void FileBufferDraw();
void FileBufferPlaceCursor();
void TextEditorRedrawTitle();

// Menu commands.
EFI_STATUS TextCmdGoToLine();
EFI_STATUS TextCmdSave();
EFI_STATUS TextCmdExit();
EFI_STATUS TextCmdSearch();
EFI_STATUS TextCmdReplace();
EFI_STATUS TextCmdCutLine();
EFI_STATUS TextCmdPasteLine();
EFI_STATUS TextCmdOpen();
EFI_STATUS TextCmdFileType();
EFI_STATUS TextEditorShowHelp();
