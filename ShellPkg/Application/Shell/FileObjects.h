// The shell's own files: everything the shell reads or writes is an EFI_FILE_PROTOCOL handle, and
// these make the console, pipes, variables and ASCII files look like one.
//
// Each object begins with an EFI_FILE_PROTOCOL, so a handle is a pointer to the object. Members
// that an object cannot serve answer EFI_UNSUPPORTED; none of them asserts.
#pragma once

#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextInput.h>
#include <Protocol/SimpleTextOutput.h>
#include <Support/PoolString.h>

// The byte-order tag at the start of a UCS-2 text file.
inline constexpr CHAR16 kUnicodeFileTag = 0xFEFF;

// The console files. Closing one never frees anything.
//   standard input   Read runs the line editor on the console; Write is unsupported.
//   standard output  Write goes to the console output, skipping one leading tag.
//   standard error   Write goes to the system table's standard error.
//   null file        Read gives 0 bytes, Write takes everything.
// Texts written to the console files need no terminator: at most BufferSize / 2 characters go out.
EFI_FILE_PROTOCOL* ShellStdInFile();
EFI_FILE_PROTOCOL* ShellStdOutFile();
EFI_FILE_PROTOCOL* ShellStdErrFile();
EFI_FILE_PROTOCOL* ShellNulFile();

// With -noconsoleout the standard output refuses every write (EFI_UNSUPPORTED).
void ShellSetConsoleOutSuppressed(bool Suppressed);
bool ShellConsoleOutSuppressed();

// A file in memory, for pipes and help pages. A UCS-2 one starts with the tag (FileSize 2); an
// ASCII one starts empty and stores each written UCS-2 character as one byte. A write in the
// middle makes its end the new end of file. GetInfo serves only EFI_FILE_INFO (88 bytes, the size
// filled in). Null when the pool is exhausted.
EFI_FILE_PROTOCOL* MemFileCreate(bool Unicode);

// A file over the volatile or lasting shell variable Name, which need not exist. A read gives the
// tag and then the whole value, or EFI_BUFFER_TOO_SMALL with the value's size plus 2 when it does
// not fit; once the value was given, reads give 0 bytes. A write appends, keeping the variable's
// kind; Close removes one trailing CR LF; Delete deletes the variable and answers EFI_NOT_FOUND.
// The environment cache follows every change. Null when the variable's kind cannot be read or the
// pool is exhausted.
EFI_FILE_PROTOCOL* EnvFileCreate(const CHAR16* Name);

// Makes the ASCII file Target look like a UCS-2 one: a read at position 0 gives the tag first
// (counted in the size), each byte becomes one character, a write stores each character as one
// byte. Close and Delete act on Target too, forget the shell's note of it and free the wrapper;
// the other members pass through.
EFI_FILE_PROTOCOL* WrapFileCreate(EFI_FILE_PROTOCOL* Target);

// Stands between a redirected command and the file or variable Target that takes its output:
// every member goes to Target, and the first write that fails is kept. Every later write fails
// the same way without reaching Target, so that a full volume does not take what happens to fit
// after a piece that did not. Close closes Target through the shell, or deletes it when it was
// Created for the command and a write failed; null when the pool is exhausted.
EFI_FILE_PROTOCOL* WatchFileCreate(EFI_FILE_PROTOCOL* Target, bool Created);
// The status of File's first failed write; EFI_SUCCESS for a file that is no watch file.
EFI_STATUS WatchFileFailure(const EFI_FILE_PROTOCOL* File);
// The command that File was opened for does not run: Close deletes a file Created for it. No
// effect on a file that is no watch file.
void WatchFileAbandon(EFI_FILE_PROTOCOL* File);

// A text input whose keys come from File: one byte a key when the input is redirected from an
// ASCII file, else one UCS-2 character. It is installed on a new handle, which *Handle receives.
struct SHELL_FILE_TEXT_IN {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;
  EFI_FILE_PROTOCOL* File;
  EFI_HANDLE Handle;
  UINT64 Remaining;  // Bytes of File still to read.
};
SHELL_FILE_TEXT_IN* FileTextInCreate(EFI_FILE_PROTOCOL* File, EFI_HANDLE* Handle);
EFI_STATUS FileTextInClose(SHELL_FILE_TEXT_IN* TextIn);

// Set while standard input comes from an ASCII file.
extern bool gShellInputIsAscii;

// A text output that writes to File and stands in for Replaced, whose sizes QueryMode reports.
// Installed on a new handle, which *Handle receives. Null when that fails.
struct SHELL_FILE_TEXT_OUT {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  EFI_FILE_PROTOCOL* File;
  EFI_HANDLE Handle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Replaced;
};
SHELL_FILE_TEXT_OUT* FileTextOutCreate(EFI_FILE_PROTOCOL* File, EFI_HANDLE* Handle,
                                       EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Replaced);
void FileTextOutClose(SHELL_FILE_TEXT_OUT* TextOut);

// The file-protocol members that the console-like objects share.
namespace ConsoleFileSlots {
EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL*, EFI_FILE_PROTOCOL**, const CHAR16*, UINT64, UINT64);
EFI_STATUS EFIAPI Nop(EFI_FILE_PROTOCOL*);
EFI_STATUS EFIAPI Unsupported(EFI_FILE_PROTOCOL*, UINTN*, void*);
EFI_STATUS EFIAPI UnsupportedWrite(EFI_FILE_PROTOCOL*, UINTN*, const void*);
EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL*, UINT64*);
EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL*, UINT64);
EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL*, const EFI_GUID*, UINTN*, void*);
EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL*, const EFI_GUID*, UINTN, const void*);
}  // namespace ConsoleFileSlots

// The UCS-2 text of a buffer that need not be terminated: at most Size / 2 characters, up to the
// first terminator.
std::u16string_view ShellCountedText(const void* Buffer, UINTN Size);
