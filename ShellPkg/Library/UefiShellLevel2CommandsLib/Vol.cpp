// vol: shows a file system's volume information, and sets or clears its label.
#include <optional>

#include <Guid/FileInfo.h>
#include <Library/AllocationLib.h>
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Protocol/SimpleFileSystem.h>
#include <Support/ScopeExit.h>

#include "Level2Commands.h"
#include "Level2Strings.h"

namespace {

// Finds the file system that a path or the current directory lies on, optionally writes its label,
// and prints its volume information. The flags are checked before anything is opened, and they
// yield an optional label: no value means only show, an empty value means clear. The root
// directory is then opened, for writing only if there is a label, and the same handle serves both
// the write and the read that follows. Because the information is read after the write, the output
// shows what the volume reports then.
constexpr SHELL_PARAM_SPEC kVolFlags[] = {{u"-d", SHELL_PARAM_KIND::Flag},
                                          {u"-n", SHELL_PARAM_KIND::Value}};
constexpr SHELL_COMMAND_SHAPE kVol{u"vol", kVolFlags, &gLevel2Strings, Level2Str::UnknownFlag};

constexpr UINTN kLabelLength = 11;
constexpr std::u16string_view kForbidden = u"%^*+=[]|:;\"<>?/ ";

// Checks -d and -n; the label to write (empty for -d), or nothing to write.
SHELL_STATUS ReadLabel(const ShellParamPackage& Params, std::optional<std::u16string_view>& Label) {
  const bool Clear = Params.HasFlag(u"-d");
  const bool Name = Params.HasFlag(u"-n");
  if (Clear && Name) {
    Level2Print(Level2Str::FlagsConflict, u"vol", u"-d", u"-n");
    return SHELL_INVALID_PARAMETER;
  }
  // An empty label is still a value, which sets -d apart from a call that writes nothing.
  if (Clear) Label = u"";
  if (!Name) return SHELL_SUCCESS;
  const CHAR16* const Given = Params.Value(u"-n");
  if (Given == nullptr) {
    Level2Print(Level2Str::MissingArgument, u"vol", u"-n");
    return SHELL_INVALID_PARAMETER;
  }
  const std::u16string_view Text = Given;
  // The length is counted in CHAR16 units without the terminator: 11 pass, 12 do not.
  if (Text.size() > kLabelLength) {
    Level2Print(Level2Str::BadValue, u"vol", Given, u"-n");
    return SHELL_INVALID_PARAMETER;
  }
  // The blank is in the set as well, so a quoted "MY DISK" is refused.
  if (Text.find_first_of(kForbidden) != std::u16string_view::npos) {
    Level2Print(Level2Str::InvalidArgument, u"vol", Given);
    return SHELL_INVALID_PARAMETER;
  }
  // This is a view of the text that Params returned, not a copy, so it must be used while that
  // text lives.
  Label = Text;
  return SHELL_SUCCESS;
}

// A shell file handle is the file protocol of the file.
EFI_FILE_PROTOCOL* FileOf(SHELL_FILE_HANDLE Handle) {
  return static_cast<EFI_FILE_PROTOCOL*>(Handle);
}

// Gives an empty pointer on any failure, and otherwise a block that the caller owns.
PoolPtr<EFI_FILE_SYSTEM_INFO> ReadVolume(SHELL_FILE_HANDLE Handle) {
  EFI_FILE_PROTOCOL* const Root = FileOf(Handle);
  UINTN Size = 0;
  // The information ends in a label of varying length, so a first call with no buffer asks for the
  // size. Any answer but EFI_BUFFER_TOO_SMALL means there is no size to go by.
  EFI_STATUS Status = Root->GetInfo(Root, &EFI_FILE_SYSTEM_INFO::kGuid, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return {};
  PoolPtr<EFI_FILE_SYSTEM_INFO> Info{static_cast<EFI_FILE_SYSTEM_INFO*>(AllocZeroPool(Size))};
  if (!Info) return {};
  Status = Root->GetInfo(Root, &EFI_FILE_SYSTEM_INFO::kGuid, &Size, Info.Get());
  return EFI_ERROR(Status) ? PoolPtr<EFI_FILE_SYSTEM_INFO>{} : std::move(Info);
}

SHELL_STATUS WriteLabel(SHELL_FILE_HANDLE Handle, const PoolString& RootPath,
                        std::u16string_view Label) {
  EFI_FILE_PROTOCOL* const Root = FileOf(Handle);
  PoolPtr<EFI_FILE_SYSTEM_INFO> Old = ReadVolume(Handle);
  // The fixed part is followed by the label and its terminator: "DATA" adds (4 + 1) * 2 = 10
  // bytes. The terminator is never written; it is the zero that the allocation left there.
  const UINTN Size = SIZE_OF_EFI_FILE_SYSTEM_INFO + (Label.size() + 1) * sizeof(CHAR16);
  PoolPtr<EFI_FILE_SYSTEM_INFO> Info{static_cast<EFI_FILE_SYSTEM_INFO*>(AllocZeroPool(Size))};
  if (!Info) {
    Level2Print(Level2Str::NoMemory, u"vol");
    return SHELL_OUT_OF_RESOURCES;
  }
  // SetInfo takes the whole structure, so the other fields are carried over from the volume. The
  // old label lies behind the copied part and stays out.
  if (Old) __builtin_memcpy(Info.Get(), Old.Get(), SIZE_OF_EFI_FILE_SYSTEM_INFO);
  // This has to follow the copy, which brings in the size that belonged to the old label.
  Info->Size = Size;
  __builtin_memcpy(Info->VolumeLabel, Label.data(), Label.size() * sizeof(CHAR16));
  // When the old information could not be read, SetInfo is not called, so a block of zeros never
  // reaches the volume.
  if (!Old || EFI_ERROR(Root->SetInfo(Root, &EFI_FILE_SYSTEM_INFO::kGuid, Size, Info.Get()))) {
    Level2Print(Level2Str::FileAccessError, u"vol", RootPath);
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS ShowVolume(const CHAR16* Name, std::optional<std::u16string_view> Label) {
  std::u16string_view Map = Name;
  // Cuts at the first colon or backslash, whichever comes first: "fs0:\logs" and "fs0" both lead
  // to "fs0:\". A missing character gives npos, the largest value, which the minimum with the size
  // brings back into range.
  Map = Map.substr(0, std::min(std::min(Map.find(u':'), Map.find(u'\\')), Map.size()));
  const PoolString RootPath = Formatted(u"%s:\\", PoolString::CopyOf(Map));
  if (!RootPath) return SHELL_OUT_OF_RESOURCES;
  SHELL_FILE_HANDLE Root = nullptr;
  // A label is written through the handle, so it is opened for writing then.
  const UINT64 Mode = Label ? EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE : EFI_FILE_MODE_READ;
  if (EFI_ERROR(ShellLibOpenFileByName(RootPath.CStr(), &Root, Mode, 0))) {
    Level2Print(Level2Str::CannotOpen, u"vol", RootPath);
    return SHELL_ACCESS_DENIED;
  }
  // Set up only after the open has succeeded; from here on each return closes the handle.
  const ScopeExit Close{[&Root] { ShellLibCloseFile(&Root); }};
  // A failed write does not end the command: the volume is still shown, and the failure is
  // returned afterwards.
  SHELL_STATUS Result = Label ? WriteLabel(Root, RootPath, *Label) : SHELL_SUCCESS;
  const PoolPtr<EFI_FILE_SYSTEM_INFO> Info = ReadVolume(Root);
  if (!Info) {
    // Nothing to show is a failure, not silence.
    Level2Print(Level2Str::FileAccessError, u"vol", RootPath);
    return SHELL_ACCESS_DENIED;
  }
  Level2Print(Level2Str::VolInfo, Info->VolumeLabel, Info->ReadOnly ? u"r" : u"rw",
              Info->VolumeSize, Info->FreeSpace, Info->BlockSize);
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdVol(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kVol, [](const ShellParamPackage& Params) {
    if (Params.PositionalCount() > 2) {
      Level2Print(Level2Str::TooMany, u"vol");
      return SHELL_INVALID_PARAMETER;
    }
    const CHAR16* Name = Params.Positional(1);
    if (Name == nullptr) Name = ShellLibGetCurDir(nullptr);
    if (Name == nullptr) {
      Level2Print(Level2Str::NoCurrentDirectory, u"vol");
      return SHELL_NOT_FOUND;
    }
    const PoolString Copy = PoolString::CopyOf(Name);
    std::optional<std::u16string_view> Label;
    const SHELL_STATUS Checked = ReadLabel(Params, Label);
    if (Checked != SHELL_SUCCESS) return Checked;
    // The copy is tested last, so a mistake in the flags is reported ahead of a lack of memory.
    return Copy ? ShowVolume(Copy.CStr(), Label) : SHELL_OUT_OF_RESOURCES;
  });
}
