// Where a command's help page comes from: its string package, its dynamic command or a man file.
#include <Library/HiiLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellFileLib.h>
#include <Library/ShellManLib.h>
#include <Support/PoolVector.h>

namespace {

constexpr CHAR16 kUnicodeTag = 0xFEFF;
constexpr std::u16string_view kManExtension = u".man";

// The text of a file, UCS-2 after its tag or else one character a byte.
EFI_STATUS ReadText(SHELL_FILE_HANDLE File, PoolString& Text) {
  UINT64 Size = 0;
  RETURN_IF_ERROR(ShellLibGetFileSize(File, &Size));
  PoolBytes Bytes;
  RETURN_IF_ERROR(Bytes.Resize(static_cast<UINTN>(Size)));
  UINTN Read = Bytes.size();
  RETURN_IF_ERROR(ShellLibReadFile(File, &Read, Bytes.data()));
  const bool Unicode = Read >= 2 && Bytes[0] == 0xFF && Bytes[1] == 0xFE;
  if (!Unicode) {
    RETURN_IF_ERROR(Text.Reserve(Read));
    for (UINTN Index = 0; Index < Read; ++Index) RETURN_IF_ERROR(Text.Append(CHAR16{Bytes[Index]}));
    return EFI_SUCCESS;
  }
  for (UINTN Index = 2; Index + 1 < Read; Index += 2) {
    const CHAR16 Character = static_cast<CHAR16>(Bytes[Index] | (Bytes[Index + 1] << 8));
    if (Character != kUnicodeTag) RETURN_IF_ERROR(Text.Append(Character));
  }
  return EFI_SUCCESS;
}

// The page of Command among the pages of Text, each starting at a title line.
EFI_STATUS FindPage(std::u16string_view Text, const CHAR16* Command, const CHAR16* Sections,
                    PoolString& Help) {
  EFI_STATUS Status = EFI_NOT_FOUND;
  for (UINTN Start = 0; Start < Text.size();) {
    Status = ShellManGetPageText(Text.substr(Start), Command, Sections, Help);
    if (Status != EFI_NOT_FOUND) return Status;
    const UINTN Next = Text.find(u"\n.TH", Start);
    if (Next == std::u16string_view::npos) break;
    Start = Next + 1;
  }
  return Status;
}

EFI_STATUS FromManFile(const CHAR16* ManFileName, const CHAR16* Command, const CHAR16* Sections,
                       PoolString& Help) {
  PoolString Name = PoolString::CopyOf(ManFileName);
  if (!Name) return EFI_OUT_OF_RESOURCES;
  if (Name.IsEmpty()) return EFI_NOT_FOUND;
  if (!Name.View().ends_with(kManExtension)) RETURN_IF_ERROR(Name.Append(kManExtension));
  const PoolString Found = ShellLibFindFileInPath(Name.CStr());
  if (!Found) return EFI_NOT_FOUND;
  SHELL_FILE_HANDLE File = nullptr;
  RETURN_IF_ERROR(ShellLibOpenFileByName(Found.CStr(), &File, EFI_FILE_MODE_READ, 0));
  PoolString Text;
  EFI_STATUS Status = ReadText(File, Text);
  ShellLibCloseFile(&File);
  RETURN_IF_ERROR(Status);
  return FindPage(Text, Command, Sections, Help);
}

}  // namespace

EFI_STATUS ShellManGetHelpText(const CHAR16* ManFileName, const CHAR16* Command,
                               const CHAR16* Sections, PoolString& Help) {
  if (ManFileName == nullptr || Command == nullptr) return EFI_INVALID_PARAMETER;
  Help.Reset();
  PoolString Page;
  if (const SHELL_COMMAND_ENTRY* const Entry = ShellCommandFind(Command)) {
    if (Entry->StringPackage != nullptr && Entry->HelpStringId != 0) {
      Page = HiiFetchString(Entry->StringPackage, Entry->HelpStringId, nullptr);
    }
  }
  if (!Page) {
    if (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* const Dynamic = ShellCommandFindDynamic(Command)) {
      Page = PoolString::Adopt(Dynamic->GetHelp(Dynamic, "en"));
    }
  }
  // A built-in page that lacks the heading is the answer: no man file stands in for it.
  if (Page) return FindPage(Page, Command, Sections, Help);
  return FromManFile(ManFileName, Command, Sections, Help);
}
