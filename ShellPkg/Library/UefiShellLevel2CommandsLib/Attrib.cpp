// attrib: shows or changes the archive, system, hidden and read-only attributes.
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Support/List.h>
#include <Support/ScopeExit.h>

#include "Level2Commands.h"
#include "Level2Strings.h"

namespace {

struct AttributeFlag {
  const CHAR16* Name;
  UINT64 Bit;
};
constexpr AttributeFlag kFlags[] = {
    {u"-a", EFI_FILE_ARCHIVE},   {u"+a", EFI_FILE_ARCHIVE},   {u"-s", EFI_FILE_SYSTEM},
    {u"+s", EFI_FILE_SYSTEM},    {u"-h", EFI_FILE_HIDDEN},    {u"+h", EFI_FILE_HIDDEN},
    {u"-r", EFI_FILE_READ_ONLY}, {u"+r", EFI_FILE_READ_ONLY},
};
constexpr SHELL_PARAM_SPEC kAttribFlags[] = {
    {u"-a", SHELL_PARAM_KIND::Flag}, {u"+a", SHELL_PARAM_KIND::Flag},
    {u"-s", SHELL_PARAM_KIND::Flag}, {u"+s", SHELL_PARAM_KIND::Flag},
    {u"-h", SHELL_PARAM_KIND::Flag}, {u"+h", SHELL_PARAM_KIND::Flag},
    {u"-r", SHELL_PARAM_KIND::Flag}, {u"+r", SHELL_PARAM_KIND::Flag},
};
constexpr SHELL_COMMAND_SHAPE kAttrib{u"attrib", kAttribFlags, &gLevel2Strings,
                                      Level2Str::UnknownFlag};

using FileList = ListRange<&EFI_SHELL_FILE_INFO::Link>;

CHAR16 Mark(const EFI_FILE_INFO& Info, UINT64 Bit, CHAR16 Letter) {
  return (Info.Attribute & Bit) != 0 ? Letter : u' ';
}

SHELL_STATUS Show(const CHAR16* Name) {
  EFI_SHELL_FILE_INFO* List = nullptr;
  if (EFI_ERROR(ShellLibOpenFileList(Name, EFI_FILE_MODE_READ, &List)) || List == nullptr) {
    Level2Print(Level2Str::CannotOpen, u"attrib", Name);
    return SHELL_NOT_FOUND;
  }
  const ScopeExit Free{[&List] { ShellLibFreeFileList(&List); }};
  for (const EFI_SHELL_FILE_INFO& Entry : FileList{List->Link}) {
    if (ShellLibBreakRequested()) return SHELL_ABORTED;
    if (Entry.Info == nullptr) continue;
    const EFI_FILE_INFO& Info = *Entry.Info;
    Level2Print(Level2Str::AttribLine, Mark(Info, EFI_FILE_DIRECTORY, u'D'),
                Mark(Info, EFI_FILE_ARCHIVE, u'A'), Mark(Info, EFI_FILE_SYSTEM, u'S'),
                Mark(Info, EFI_FILE_HIDDEN, u'H'), Mark(Info, EFI_FILE_READ_ONLY, u'R'),
                Entry.FileName);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS Change(const CHAR16* Name, UINT64 Add, UINT64 Remove) {
  EFI_SHELL_FILE_INFO* List = nullptr;
  // Attributes change through a read-only handle, so read-only files and media count too.
  if (EFI_ERROR(ShellLibOpenFileList(Name, EFI_FILE_MODE_READ, &List)) || List == nullptr) {
    Level2Print(Level2Str::CannotOpen, u"attrib", Name);
    return SHELL_NOT_FOUND;
  }
  const ScopeExit Free{[&List] { ShellLibFreeFileList(&List); }};
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (const EFI_SHELL_FILE_INFO& Entry : FileList{List->Link}) {
    if (Level2IsDotEntry(Entry.FileName) || Entry.Handle == nullptr) continue;
    PoolPtr<EFI_FILE_INFO> Info = ShellLibGetFileInfo(Entry.Handle);
    bool Written = static_cast<bool>(Info);
    if (Written && (Remove & EFI_FILE_READ_ONLY) != 0) {
      Info->Attribute &= ~EFI_FILE_READ_ONLY;
      Written = !EFI_ERROR(ShellLibSetFileInfo(Entry.Handle, *Info));
    }
    if (Written) {
      Info->Attribute = (Info->Attribute & ~Remove) | Add;
      Written = !EFI_ERROR(ShellLibSetFileInfo(Entry.Handle, *Info));
    }
    if (!Written) {
      Level2Print(Level2Str::FileAccessError, u"attrib", Name);
      Result = SHELL_ACCESS_DENIED;
    }
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdAttrib(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kAttrib, [](const ShellParamPackage& Params) {
    UINT64 Add = 0;
    UINT64 Remove = 0;
    for (const AttributeFlag& Flag : kFlags) {
      if (Params.HasFlag(Flag.Name)) (Flag.Name[0] == u'+' ? Add : Remove) |= Flag.Bit;
    }
    SHELL_STATUS Result = SHELL_SUCCESS;
    if (Add == 0 && Remove == 0) {
      const UINTN Count = std::max<UINTN>(Params.PositionalCount(), 2);
      for (UINTN Index = 1; Index < Count; ++Index) {
        const CHAR16* const Name = Params.Positional(Index);
        const SHELL_STATUS Status = Show(Name != nullptr ? Name : u"*");
        if (Status != SHELL_SUCCESS) Result = Status;
      }
      return Result;
    }
    if ((Add & Remove) != 0) {
      Level2Print(Level2Str::ParametersConflict, u"attrib");
      return SHELL_INVALID_PARAMETER;
    }
    if (Params.PositionalCount() <= 1) {
      Level2Print(Level2Str::TooFew, u"attrib");
      return SHELL_INVALID_PARAMETER;
    }
    for (UINTN Index = 1; Index < Params.PositionalCount(); ++Index) {
      const SHELL_STATUS Status = Change(Params.Positional(Index), Add, Remove);
      if (Status != SHELL_SUCCESS) Result = Status;
    }
    return Result;
  });
}
