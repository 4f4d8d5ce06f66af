// The file explorer, driven through the form browser over a small fake volume.
#include <Guid/FileInfo.h>
#include <Host/FormTest.h>
#include <Host/HostTest.h>
#include <Library/FileExplorerLib.h>

#include "Menu.h"

namespace {

using testing::ElementsAre;
using Text = std::u16string;

// Paths with their attributes. Every directory below the root also lists "..".
std::map<Text, UINT64> mFiles;
int mOpenCount = 0;

struct FakeFile : EFI_FILE_PROTOCOL {
  explicit FakeFile(const Text& Path)
      : EFI_FILE_PROTOCOL{.Open = OpenPath,
                          .Close = CloseFile,
                          .Read = ReadEntry,
                          .SetPosition = Rewind,
                          .GetInfo = GetLabel} {
    ++mOpenCount;
    const Text Prefix = Path == u"\\" ? Path : Path + u"\\";
    if (Path != u"\\") Entries.emplace_back(u"..", EFI_FILE_DIRECTORY);
    for (const auto& [Name, Attribute] : mFiles) {
      if (Name.starts_with(Prefix) && Name.find(u'\\', Prefix.size()) == Text::npos) {
        Entries.emplace_back(Name.substr(Prefix.size()), Attribute);
      }
    }
  }

  static EFI_STATUS EFIAPI OpenPath(EFI_FILE_PROTOCOL*, EFI_FILE_PROTOCOL** File,
                                    const CHAR16* Name, UINT64 Mode, UINT64 Attributes) {
    if (Text{Name}.ends_with(u"Locked")) return EFI_ACCESS_DENIED;
    if ((Mode & EFI_FILE_MODE_CREATE) != 0) mFiles[Name] = Attributes;
    *File = new FakeFile{Name};
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI CloseFile(EFI_FILE_PROTOCOL* This) {
    --mOpenCount;
    delete static_cast<FakeFile*>(This);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Rewind(EFI_FILE_PROTOCOL* This, UINT64 Position) {
    static_cast<FakeFile*>(This)->Next = Position;
    return EFI_SUCCESS;
  }
  // The end of a directory is a failing read, which must end the listing as well.
  static EFI_STATUS EFIAPI ReadEntry(EFI_FILE_PROTOCOL* This, UINTN* /*Size*/, void* Buffer) {
    auto& Self = *static_cast<FakeFile*>(This);
    if (Self.Next == Self.Entries.size()) return EFI_DEVICE_ERROR;
    const auto& [Name, Attribute] = Self.Entries[Self.Next++];
    auto* Info = static_cast<EFI_FILE_INFO*>(Buffer);
    Info->Attribute = Attribute;
    std::copy_n(Name.c_str(), Name.size() + 1, Info->FileName);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetLabel(EFI_FILE_PROTOCOL*, const EFI_GUID*, UINTN* Size,
                                    void* Buffer) {
    if (std::exchange(*Size, sizeof u"DISK") < sizeof u"DISK") return EFI_BUFFER_TOO_SMALL;
    std::ranges::copy(u"DISK", static_cast<CHAR16*>(Buffer));
    return EFI_SUCCESS;
  }

  std::vector<std::pair<Text, UINT64>> Entries;
  UINTN Next = 0;
};

EFI_STATUS EFIAPI OpenRoot(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root) {
  if (This->Revision == 0) return EFI_NO_MEDIA;
  *Root = new FakeFile{u"\\"};
  return EFI_SUCCESS;
}

Text FileNameOf(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  return Path != nullptr ? reinterpret_cast<const CHAR16*>(GetNextDevicePathNode(Path) + 1)
                         : u"(none)";
}

class FileExplorerTest : public FormTest {
 protected:
  FileExplorerTest() {
    mFiles = {{u"\\A.EFI", 0},  {u"\\EFI", EFI_FILE_DIRECTORY},    {u"\\EFI\\x.efi", 0},
              {u"\\README", 0}, {u"\\Locked", EFI_FILE_DIRECTORY}, {u"\\notes.txt", 0}};
    const VENDOR_DEVICE_PATH Node{kNodeHeader<VENDOR_DEVICE_PATH>, {}};
    mDiskPath = UtilAppendDevicePathNode(nullptr, &Node.Header);
    Install(mEmptyDrive);
    Install(mDisk, Install(*mDiskPath));
    Volume = u"DISK, [" + Text{DevicePathAsText(mDiskPath.Get(), false, true)} + u"]";
    FileExplorerLibConstructor();
  }
  ~FileExplorerTest() override {
    FileExplorerLibDestructor();
    EXPECT_EQ(mOpenCount, 0);
  }

  static Text Run(const CHAR16* FileType = nullptr, ChooseFileHandler Handler = nullptr) {
    PoolDevicePath File;
    EXPECT_EQ(BrowseForFile(nullptr, FileType, Handler, File), EFI_SUCCESS);
    return FileNameOf(File.Get());
  }

  Text Volume;

 private:
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL mEmptyDrive{0, OpenRoot};
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL mDisk{EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenRoot};
  PoolDevicePath mDiskPath;
};

TEST_F(FileExplorerTest, ListsFiltersAndReturnsTheChosenFile) {
  EXPECT_EQ(Run(), u"(none)");
  Look([&](const Screen& Page) { EXPECT_THAT(Page.Prompts(), ElementsAre(Volume)); });
  Choose(Volume);
  Choose(u"<Locked>");
  Look([](const Screen& Page) {
    EXPECT_THAT(Page.Prompts(), ElementsAre(u"***NEW FILE***", u"***NEW FOLDER***", u" ", u"<EFI>",
                                            u"<Locked>", u"A.EFI", u"README"));
  });
  Choose(u"<EFI>");
  Choose(u"x.efi");
  EXPECT_EQ(Run(u".EFI"), u"\\EFI\\x.efi");
}

TEST_F(FileExplorerTest, CreatesInTheListedDirectoryAfterAHandlerDeclined) {
  const Text LongestName(20, u'n');
  Choose(Volume);
  Choose(u"<EFI>");
  Choose(u"x.efi");
  Choose(u"***NEW FOLDER***");
  Type(u"Folder Name", LongestName);
  Choose(u"Create Folder and Exit");
  EXPECT_EQ(Run(nullptr, [](const EFI_DEVICE_PATH_PROTOCOL*) { return false; }),
            u"\\EFI\\" + LongestName);
  EXPECT_EQ(mFiles[u"\\EFI\\" + LongestName], EFI_FILE_DIRECTORY);

  for (const bool Creates : {false, true}) {
    Choose(Volume);
    Choose(u"***NEW FILE***");
    Type(u"File Name", u"new");
    Choose(Creates ? u"Create File and Exit" : u"Discard Create and Exit");
    EXPECT_EQ(Run(), Creates ? u"\\new" : u"\\");
    EXPECT_EQ(mFiles.contains(u"\\new"), Creates);
  }
}

TEST_F(FileExplorerTest, QuestionIdsWrapAfterManyPages) {
  Choose(Volume);
  Choose(u"<EFI>");
  for (int Page = 0; Page < 170; ++Page) Choose(u"<..>");
  EXPECT_EQ(Run(), u"\\..");
}

TEST_F(FileExplorerTest, JoinsPaths) {
  const CHAR16* const kCases[][3] = {
      {u"\\", u"x", u"\\x"},
      {u"\\EFI\\BOOT", u"..\\x.efi", u"\\EFI\\x.efi"},
      {u"\\a\\.b\\..", u"x", u"\\a\\x"},
      {u"\\a\\.", u"..", u"\\a\\.."},
      {u"\\a\\..", u"..\\..\\x", u"\\x"},
  };
  for (const auto& [Path, Name, Joined] : kCases) {
    EXPECT_EQ(Text{Explorer::AppendFileNameToPath(Path, Name)}, Joined);
  }
}

}  // namespace
