// The texts of edit and hexedit: start-up failures, menu labels, help screens and help pages.
#pragma once

#include "../Debug1Strings.h"

namespace Debug1Str {
// Gives the messages, menu labels and help lines of both full-screen editors fixed numeric ids,
// and pairs each id with its text in one constant table. Enum and table are tied by the number
// alone: the rows for 8 to 41 and 52 to 75 are written there as plain numbers, so a renumbered
// name has to be changed in both places. Labels, key captions and help lines sit in runs of
// consecutive ids, where a line is the first id plus an index. The two manual pages at the end of
// the table use ids that this enum does not define.
enum : EFI_STRING_ID {
  EditTitleBarInit = 2,
  EditMenuInit = 3,
  EditStatusBarInit = 4,
  EditBufferInit = 5,
  EditCleanup = 6,
  // The text is a bare %s, so the question travels as an argument and percent signs inside it, for
  // instance from a file name, are not read as format codes.
  EditQuestion = 7,
  EditLabelOpen = 8,
  EditLabelSave = 9,
  EditLabelExit = 10,
  EditLabelCutLine = 11,
  EditLabelPasteLine = 12,
  EditLabelGoToLine = 13,
  EditLabelSearch = 14,
  EditLabelReplace = 15,
  EditLabelFileType = 16,
  // The id is 16 plus the key number: F9 is 25 and F11 is 27. The help screen starts at 28, so the
  // run cannot grow without renumbering.
  EditKeyF1 = 17,  // F1 to F11 follow in order.
  EditHelpFirst = 28,
  EditHelpBlank = 29,
  EditHelpHeader = 30,
  EditHelpRule = 31,
  // Ids 32 to 40, one per command: the F9 line is 32 + 8 = 40. The exit hint follows at 41, so a
  // tenth line would collide with it.
  EditHelpKeys = 32,  // Nine lines.
  EditHelpExit = 41,
  EditInitFailed = 42,
  EditFailedWith = 43,
  EditUnknownError = 44,
  HexTitleBarInit = 45,
  HexMenuInit = 46,
  HexStatusBarInit = 47,
  HexBufferInit = 48,
  // The numbering steps over 49 and 51, so a hex id cannot be worked out by adding a constant to
  // the matching edit id.
  HexCleanup = 50,
  HexLabelOpenFile = 52,
  HexLabelOpenDisk = 53,
  HexLabelOpenMemory = 54,
  HexLabelSave = 55,
  HexLabelSelectStart = 56,
  HexLabelSelectEnd = 57,
  HexLabelCut = 58,
  HexLabelPaste = 59,
  HexLabelGoToOffset = 60,
  HexHelpFirst = 61,
  HexHelpBlank = 62,
  HexHelpHeader = 63,
  HexHelpRule = 64,
  // Ids 65 to 74: the F10 line is 65 + 9 = 74, directly before the exit hint at 75.
  HexHelpKeys = 65,  // Ten lines.
  HexHelpExit = 75,
  HexInitFailed = 76,
  HexUnknownError = 77,
  // The command name is an argument here, while the texts of 42 and 76 have it built in, so one
  // text can serve both editors.
  NoCurrentDirectory = 545,
};
}  // namespace Debug1Str

// A macro, so that the rule rows 31 and 64 share one literal and stay equally long.
#define EDITOR_RULE \
  u"-------------------------------------------------------------------------------"

// Inline, so that sources including this header share one table. In the messages %E starts error
// colour, %H highlighting, and %N returns to normal; a message that leaves out its %N would colour
// whatever is printed after it.
inline constexpr HiiText kEditorTexts[] = {
    {Debug1Str::EditTitleBarInit, u"%EMainEditor init failed on TitleBar init\r\n%N"},
    {Debug1Str::EditMenuInit, u"%EMainEditor init was not successful on MainMenu init\r\n%N"},
    {Debug1Str::EditStatusBarInit, u"%EMainEditor init was not successful on StatusBar init\r\n%N"},
    {Debug1Str::EditBufferInit, u"%EMainEditor init was not successful on FileBuffer init\r\n%N"},
    {Debug1Str::EditCleanup, u"FileBuffer cleanup was not successful\r\n"},
    {Debug1Str::EditQuestion, u"%s"},
    {8, u"Open File"},
    {9, u"Save File"},
    {10, u"Exit"},
    {11, u"Cut Line"},
    {12, u"Paste Line"},
    {13, u"Go To Line"},
    {14, u"Search"},
    {15, u"Search/Replace"},
    {16, u"File Type"},
    {17, u"F1"},
    {18, u"F2"},
    {19, u"F3"},
    {20, u"F4"},
    {21, u"F5"},
    {22, u"F6"},
    {23, u"F7"},
    {24, u"F8"},
    {25, u"F9"},
    {26, u"F10"},
    {27, u"F11"},
    {28, u"Help"},
    {29, u""},
    {30, u"Control Key   Function Key   Command"},
    {31, EDITOR_RULE},
    {32, u"Ctrl-G        F1             Go To Line"},
    {33, u"Ctrl-S        F2             Save File"},
    {34, u"Ctrl-Q        F3             Exit"},
    {35, u"Ctrl-F        F4             Search"},
    {36, u"Ctrl-R        F5             Search/Replace"},
    {37, u"Ctrl-K        F6             Cut Line"},
    {38, u"Ctrl-U        F7             Paste Line"},
    {39, u"Ctrl-O        F8             Open File"},
    {40, u"Ctrl-T        F9             File Type"},
    {41, u"Use Ctrl-W to exit this help"},
    {Debug1Str::EditInitFailed, u"%Hedit%N: Initialization was not successful\r\n"},
    {Debug1Str::EditFailedWith, u"%Hedit%N: %s\r\n"},
    {Debug1Str::EditUnknownError, u"%Hedit%N: Unknown Editor Error\r\n"},
    {Debug1Str::HexTitleBarInit, u"%EMainEditor init failed on TitleBar init\r\n%N"},
    {Debug1Str::HexMenuInit, u"%EMainEditor init failed on MainMenu init\r\n%N"},
    {Debug1Str::HexStatusBarInit, u"%EMainEditor init failed on StatusBar init\r\n%N"},
    {Debug1Str::HexBufferInit, u"%EMainEditor init failed on BufferImage init\r\n%N"},
    {Debug1Str::HexCleanup, u"BufferImage cleanup failed\r\n"},
    {52, u"Open File"},
    {53, u"Open Disk"},
    {54, u"Open Memory"},
    {55, u"Save Buffer"},
    {56, u"Select Start"},
    {57, u"Select End"},
    {58, u"Cut"},
    {59, u"Paste"},
    {60, u"Go To Offset"},
    {61, u"Help"},
    {62, u""},
    {63, u"Control Key   Function Key   Command"},
    {64, EDITOR_RULE},
    {65, u"Ctrl-G        F1             Go To Offset"},
    {66, u"Ctrl-S        F2             Save Buffer"},
    {67, u"Ctrl-Q        F3             Exit"},
    {68, u"Ctrl-T        F4             Select Start"},
    {69, u"Ctrl-D        F5             Select End"},
    {70, u"Ctrl-X        F6             Cut"},
    {71, u"Ctrl-V        F7             Paste"},
    {72, u"Ctrl-O        F8             Open File"},
    {73, u"Ctrl-I        F9             Open Disk"},
    {74, u"Ctrl-M        F10            Open Memory"},
    {75, u"Use Ctrl-W to exit this help"},
    {Debug1Str::HexInitFailed, u"%Hhexedit%N: Initialization failed\r\n"},
    {Debug1Str::HexUnknownError, u"%Hhexedit%N: Unknown editor error\r\n"},
    {Debug1Str::NoCurrentDirectory, u"%H%s%N: Current directory not specified.\r\n"},
    {Debug1Str::HelpEdit, WithCrLf(uR"(.TH edit 0 "Full screen editor for ASCII or UCS-2 files."
.SH NAME
Edits a text file, ASCII or UCS-2, in a full-screen editor.
.SH SYNOPSIS
EDIT [file]
.SH OPTIONS
  file - The file to edit; a new name is made when none is given.
.SH DESCRIPTION
  Ctrl-E shows the keys of the editor's commands. The function keys F1 to F10
  and the control keys run them; Insert switches between inserting and overwriting.
.SH EXAMPLES
  * Shell> edit notes.txt
)")},
    {Debug1Str::HelpHexedit,
     WithCrLf(uR"(.TH hexedit 0 "Full screen hex editor for files, block devices and memory."
.SH NAME
Edits the bytes of a file, of blocks of a block device or of memory.
.SH SYNOPSIS
HEXEDIT [[-f] filename| [-d diskname offset size] | [-m address size]]
.SH OPTIONS
  -f       - Edits a file.
  -d       - Edits size blocks of the device, from block offset.
  -m       - Edits size bytes of memory from address.
  filename - The file to edit.
  diskname - The map name of a block device, such as blk0:.
.SH DESCRIPTION
  Ctrl-E shows the keys of the editor's commands. Changes to a disk or memory
  range are written back only when saved.
.SH EXAMPLES
  * Shell> hexedit -d blk0: 0 1
  * Shell> hexedit -m 100000 200
)")},
};
