// type: sends the contents of files to standard output as text.
#include <Library/AllocationLib.h>
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Support/List.h>
#include <Support/PoolPtr.h>
#include <Support/ScopeExit.h>

#include "Level3Commands.h"
#include "Level3Strings.h"

namespace {

constexpr SHELL_PARAM_SPEC kTypeFlags[] = {{u"-a", SHELL_PARAM_KIND::Flag},
                                           {u"-u", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kType{u"type", kTypeFlags, &gLevel3Strings, Level3Str::UnknownFlag};

constexpr UINTN kChunkSize = 4096;
constexpr CHAR16 kByteOrderMark = 0xFEFF;

enum class TextKind : UINT8 { Decide, Ascii, Ucs2 };

// One character as type shows it; Previous is the character before it in the same chunk.
void AppendShown(CHAR16 Character, CHAR16 Previous, CHAR16 LastPrintable, PoolString& Out) {
  if (Character == u'\r') {
    Out.Append(u'\r');
  } else if (Character == u'\n') {
    Out.Append(Previous == u'\r' ? u"\n" : u"\r\n");
  } else if (Character < 0x20 || Character > LastPrintable) {
    Out.Append(u'.');
  } else {
    Out.Append(Character);
  }
}

// The shown text of one chunk; false when there is no room for it.
bool ConvertAscii(std::span<const UINT8> Bytes, PoolString& Out) {
  if (EFI_ERROR(Out.Reserve(Bytes.size() * 2))) return false;
  CHAR16 Previous = 0;
  for (const UINT8 Byte : Bytes) {
    AppendShown(Byte, Previous, 0x7E, Out);
    Previous = Byte;
  }
  return true;
}

bool ConvertUcs2(std::span<const UINT8> Bytes, PoolString& Out) {
  if (EFI_ERROR(Out.Reserve(Bytes.size()))) return false;
  CHAR16 Previous = 0;
  for (UINTN Index = 0; Index + 1 < Bytes.size(); Index += 2) {
    const auto Character = static_cast<CHAR16>(Bytes[Index] | (Bytes[Index + 1] << 8));
    if (Index == 0 && Character == kByteOrderMark) continue;
    AppendShown(Character, Previous, 0xFFFF, Out);
    Previous = Character;
  }
  return true;
}

// Prints one open file; false when a read failed (reported).
bool PrintFile(const EFI_SHELL_FILE_INFO& Entry, TextKind Kind) {
  const PoolPtr<UINT8> Buffer{static_cast<UINT8*>(AllocPool(kChunkSize))};
  if (!Buffer || EFI_ERROR(ShellLibSetFilePosition(Entry.Handle, 0))) {
    Level3Print(Level3Str::NotSuccessful, u"type", Entry.FileName);
    return false;
  }
  for (;;) {
    UINTN Size = kChunkSize;
    if (EFI_ERROR(ShellLibReadFile(Entry.Handle, &Size, Buffer.Get()))) {
      // What was shown still ends its line.
      ShellLibWriteToStdOut(u"\r\n");
      Level3Print(Level3Str::NotSuccessful, u"type", Entry.FileName);
      return false;
    }
    const std::span<const UINT8> Chunk{Buffer.Get(), Size};
    if (Kind == TextKind::Decide) {
      Kind = Size >= 2 && (Chunk[0] | (Chunk[1] << 8)) == kByteOrderMark ? TextKind::Ucs2
                                                                         : TextKind::Ascii;
    }
    // Converted runs go out whole: the print engine would take "%H" in a file for an escape.
    PoolString Text;
    if (!(Kind == TextKind::Ucs2 ? ConvertUcs2(Chunk, Text) : ConvertAscii(Chunk, Text))) {
      ShellLibWriteToStdOut(u"\r\n");
      Level3Print(Level3Str::NotSuccessful, u"type", Entry.FileName);
      return false;
    }
    ShellLibWriteToStdOut(Text);
    if (Size < kChunkSize || ShellLibBreakRequested()) break;
  }
  ShellLibWriteToStdOut(u"\r\n");
  return true;
}

SHELL_STATUS PrintEntries(EFI_SHELL_FILE_INFO& List, TextKind Kind) {
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (const EFI_SHELL_FILE_INFO& Entry : ListRange<&EFI_SHELL_FILE_INFO::Link>{List.Link}) {
    if (ShellLibBreakRequested()) break;
    if (EFI_ERROR(Entry.Status) || Entry.Handle == nullptr) {
      Level3Print(Level3Str::CannotOpen, u"type", Entry.FileName);
      Result = SHELL_NOT_FOUND;
    } else if (Entry.Info != nullptr && (Entry.Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      Level3Print(Level3Str::IsDirectory, u"type", Entry.FileName);
      Result = SHELL_NOT_FOUND;
    } else if (!PrintFile(Entry, Kind)) {
      Result = SHELL_INVALID_PARAMETER;
    }
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdType(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kType, [](const ShellParamPackage& Params) {
    const bool Ascii = Params.HasFlag(u"-a");
    const bool Ucs2 = Params.HasFlag(u"-u");
    if (Ascii && Ucs2) {
      Level3Print(Level3Str::InvalidArgument, u"type", u"-a & -u");
      return SHELL_INVALID_PARAMETER;
    }
    if (Params.PositionalCount() <= 1) {
      Level3Print(Level3Str::TooFew, u"type");
      return SHELL_INVALID_PARAMETER;
    }
    const TextKind Kind = Ascii ? TextKind::Ascii : (Ucs2 ? TextKind::Ucs2 : TextKind::Decide);
    SHELL_STATUS Result = SHELL_SUCCESS;
    bool OpenFailed = false;
    for (UINTN Index = 1; Index < Params.PositionalCount(); ++Index) {
      const CHAR16* const Name = Params.Positional(Index);
      EFI_SHELL_FILE_INFO* List = nullptr;
      const ScopeExit Free{[&List] { ShellLibFreeFileList(&List); }};
      if (EFI_ERROR(ShellLibOpenFileList(Name, EFI_FILE_MODE_READ, &List)) || List == nullptr) {
        Level3Print(Level3Str::CannotOpen, u"type", Name);
        Result = SHELL_NOT_FOUND;
        OpenFailed = true;
        continue;
      }
      // After a file that did not open, the later ones are opened but not printed.
      if (OpenFailed) continue;
      const SHELL_STATUS Printed = PrintEntries(*List, Kind);
      if (Result == SHELL_SUCCESS) Result = Printed;
    }
    return ShellLibBreakRequested() ? SHELL_ABORTED : Result;
  });
}
