// Where a command's help page comes from: its string package, its dynamic command, a man file, or
// the string package in the resources of the command's own image.
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellFileLib.h>
#include <Library/ShellManLib.h>
#include <Library/UefiLib.h>
#include <Protocol/HiiPackageList.h>
#include <Protocol/LoadedImage.h>
#include <Support/PoolVector.h>
#include <Support/ScopeExit.h>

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

// The page of Command, which must be the first page of Text: a later one does not count.
EFI_STATUS FindPage(std::u16string_view Text, const CHAR16* Command, const CHAR16* Sections,
                    PoolString& Help) {
  return ShellManGetPageText(Text, Command, Sections, Help);
}

constexpr std::u16string_view kImageExtension = u".efi";
constexpr EFI_STRING_ID kLastStringId = 0xFFFE;

// The device under which an image's package list enters the database while its strings are read.
struct HelpDevicePath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
constinit HelpDevicePath mHelpDevicePath{
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     "F62CCD0C-2449-453C-8ACB-8CC57CF02A97"_guid},
    kEndDevicePathNode};

// Opens Name at the root of the device that the shell itself was loaded from.
EFI_STATUS OpenOnShellDevice(std::u16string_view Name, SHELL_FILE_HANDLE* File) {
  EFI_SHELL_PROTOCOL* const Shell = ShellLibShell();
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  if (Shell == nullptr) return EFI_NOT_FOUND;
  RETURN_IF_ERROR(HandleProtocol(gImageHandle, Loaded));
  PoolString Root;
  if (!Name.starts_with(u'\\')) RETURN_IF_ERROR(Root.Append(u"\\"));
  RETURN_IF_ERROR(Root.Append(Name));
  const PoolDevicePath Path = BuildFileDevicePath(Loaded->DeviceHandle, Root.CStr());
  if (!Path) return EFI_OUT_OF_RESOURCES;
  const PoolString FileName = PoolString::Adopt(Shell->GetFilePathFromDevicePath(Path.Get()));
  if (!FileName) return EFI_NOT_FOUND;
  return ShellLibOpenFileByName(FileName.CStr(), File, EFI_FILE_MODE_READ, 0);
}

EFI_STATUS FromManFile(const CHAR16* ManFileName, const CHAR16* Command, const CHAR16* Sections,
                       PoolString& Help) {
  PoolString Name = PoolString::CopyOf(ManFileName);
  if (!Name) return EFI_OUT_OF_RESOURCES;
  if (Name.IsEmpty()) return EFI_NOT_FOUND;
  if (!Name.View().ends_with(kManExtension)) RETURN_IF_ERROR(Name.Append(kManExtension));
  const PoolString Found = ShellLibFindFileInPath(Name.CStr());
  SHELL_FILE_HANDLE File = nullptr;
  if (!Found || EFI_ERROR(ShellLibOpenFileByName(Found.CStr(), &File, EFI_FILE_MODE_READ, 0))) {
    RETURN_IF_ERROR(OpenOnShellDevice(Name, &File));
  }
  PoolString Text;
  EFI_STATUS Status = ReadText(File, Text);
  ShellLibCloseFile(&File);
  RETURN_IF_ERROR(Status);
  return FindPage(Text, Command, Sections, Help);
}

// The page among the strings of the package list that the image "name.efi" of the man file
// "name.man" carries. The image is loaded for its resources only, and never started.
EFI_STATUS FromImagePackage(std::u16string_view ManFileName, const CHAR16* Command,
                            const CHAR16* Sections, PoolString& Help) {
  EFI_SHELL_PROTOCOL* const Shell = ShellLibShell();
  if (Shell == nullptr || ManFileName.size() < kManExtension.size()) return EFI_NOT_FOUND;
  PoolString ImageName = PoolString::CopyOf(ManFileName);
  if (!ImageName) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(ImageName.Replace(ImageName.Length() - kManExtension.size(), kManExtension.size(),
                                    kImageExtension));
  const PoolString Found = ShellLibFindFileInPath(ImageName.CStr());
  if (!Found) return EFI_NOT_FOUND;
  const PoolDevicePath Path{Shell->GetDevicePathFromFilePath(Found.CStr())};
  if (!Path) return EFI_NOT_FOUND;

  EFI_HANDLE Image = nullptr;
  // An image that fails verification is loaded all the same, and must be unloaded.
  const EFI_STATUS Loaded = gBS->LoadImage(false, gImageHandle, Path.Get(), nullptr, 0, &Image);
  auto Unload = ScopeExit([&] {
    if (Image != nullptr) gBS->UnloadImage(Image);
  });
  RETURN_IF_ERROR(Loaded);
  EFI_HII_PACKAGE_LIST_PROTOCOL* Packages = nullptr;
  RETURN_IF_ERROR(HandleProtocol(Image, Packages));

  EFI_HANDLE Device = nullptr;
  RETURN_IF_ERROR(InstallProtocol(Device, mHelpDevicePath.Vendor.Header));
  auto Uninstall = ScopeExit([&] {
    gBS->UninstallProtocolInterface(Device, &EFI_DEVICE_PATH_PROTOCOL::kGuid,
                                    &mHelpDevicePath.Vendor.Header);
  });
  EFI_HII_HANDLE Strings = nullptr;
  RETURN_IF_ERROR(gHiiDatabase->NewPackageList(gHiiDatabase, Packages, Device, &Strings));
  auto Remove = ScopeExit([&] { gHiiDatabase->RemovePackageList(gHiiDatabase, Strings); });

  EFI_STATUS Status = EFI_NOT_FOUND;
  for (UINTN Id = 1; Id <= kLastStringId; ++Id) {
    const PoolString Page = HiiFetchString(Strings, static_cast<EFI_STRING_ID>(Id));
    if (!Page) return EFI_NOT_FOUND;
    Status = FindPage(Page, Command, Sections, Help);
    if (!EFI_ERROR(Status)) return Status;
  }
  return Status;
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
  if (!EFI_ERROR(FromManFile(ManFileName, Command, Sections, Help))) return EFI_SUCCESS;
  Help.Reset();
  PoolString ManFile = PoolString::CopyOf(ManFileName);
  if (!ManFile) return EFI_OUT_OF_RESOURCES;
  if (!ManFile.View().ends_with(kManExtension)) RETURN_IF_ERROR(ManFile.Append(kManExtension));
  const EFI_STATUS Status = FromImagePackage(ManFile, Command, Sections, Help);
  if (EFI_ERROR(Status)) Help.Reset();
  return Status;
}
