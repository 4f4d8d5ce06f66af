// The shell protocol's files, searches, maps and directories, on FAT volumes that mtools made.
#include <algorithm>

#include <Host/Shell/ShellDisk.h>
#include <Host/Shell/ShellTest.h>
#include <Library/DevicePathLib.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Library/FatLib.h>
#include <Library/HiiLib.h>
#include <Library/HiiStringBuilder.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellMapLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/HiiPackageList.h>
#include <Protocol/SimpleFileSystem.h>

#include "CommandLine.h"
#include "Environment.h"
#include "FileObjects.h"
#include "ShellProtocol.h"

namespace {

constexpr UINT64 kRead = EFI_FILE_MODE_READ;
// UEFI accepts the create bit only together with read and write.
constexpr UINT64 kCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

// Brings up the device path protocols, the FAT driver and the shell protocol for each test. A test
// makes its disks first and then calls Map, since only volumes that exist by then get a name.
// Disks are locals of the test body, so they are gone before the fixture's destructor takes the
// shell protocol down.
class ShellProtocolTest : public ShellTest {
 protected:
  ShellProtocolTest() {
    InstallDevicePathProtocols();
    InstallFatDriver(gImageHandle);
    EXPECT_EQ(ShellProtoInstall(gImageHandle), EFI_SUCCESS);
    EXPECT_EQ(ShellLibEnsureInitialized(), EFI_SUCCESS);
  }
  // Undoes the constructor from the top: the command library goes first, then the memory that the
  // protocol had put off freeing, and the protocol itself last.
  ~ShellProtocolTest() override {
    ShellCommandLibTeardown();
    ShellProtoFreeDeferred();
    ShellProtoUninstall();
  }

  // Maps the disks, with FS0:\ as the current directory.
  void Map() {
    // FS0: has to exist before it can become current. A failed ASSERT leaves only this helper, and
    // the test body goes on.
    ASSERT_EQ(ShellCommandBuildDefaultMaps(), EFI_SUCCESS);
    ASSERT_EQ(Shell.SetCurDir(nullptr, u"FS0:\\"), EFI_SUCCESS);
  }

  std::vector<std::u16string> MapNames() const {
    std::vector<std::u16string> Names;
    for (const SHELL_MAP_ENTRY& Entry : ShellCommandMapList()) Names.emplace_back(Entry.MapName);
    return Names;
  }

  // The full (or own) names of what Pattern finds, in order; empty when nothing is found.
  std::vector<std::u16string> Find(const CHAR16* Pattern, bool OwnNames = false) {
    // An error and an empty result look the same to the caller. The names are copied, because
    // FreeFileList releases the entries they come from.
    EFI_SHELL_FILE_INFO* List = nullptr;
    std::vector<std::u16string> Names;
    if (EFI_ERROR(Shell.FindFiles(Pattern, &List))) return Names;
    for (const EFI_SHELL_FILE_INFO& Entry : ListRange<&EFI_SHELL_FILE_INFO::Link>{List->Link}) {
      Names.emplace_back(OwnNames ? Entry.FileName : Entry.FullName);
    }
    Shell.FreeFileList(&List);
    return Names;
  }

  // The names that OpenFileList opens for Argument.
  std::vector<std::u16string> Open(const CHAR16* Argument) {
    // Goes through the shell library, which resolves relative names, while Find hands its pattern
    // straight to the protocol. Each entry found must carry an open handle, and the list goes back
    // to the library that made it.
    EFI_SHELL_FILE_INFO* List = nullptr;
    std::vector<std::u16string> Names;
    if (EFI_ERROR(ShellLibOpenFileList(Argument, kRead, &List))) return Names;
    for (const EFI_SHELL_FILE_INFO& Entry : ListRange<&EFI_SHELL_FILE_INFO::Link>{List->Link}) {
      EXPECT_NE(Entry.Handle, nullptr);
      Names.emplace_back(Entry.FullName);
    }
    ShellLibFreeFileList(&List);
    return Names;
  }

  // Creates the file if it is missing. When the open fails there is no handle to close; after that
  // the file is closed whether or not the write worked, and the write's status is the one
  // returned.
  static EFI_STATUS Write(const CHAR16* Name, std::string_view Data) {
    SHELL_FILE_HANDLE File = nullptr;
    RETURN_IF_ERROR(ShellLibOpenFileByName(Name, &File, kCreate, 0));
    UINTN Size = Data.size();
    const EFI_STATUS Status = ShellLibWriteFile(File, &Size, Data.data());
    ShellLibCloseFile(&File);
    return Status;
  }

  EFI_SHELL_PROTOCOL& Shell = gShellProtocol;
};

using Names = std::vector<std::u16string>;

TEST_F(ShellProtocolTest, WritesFilesThatMtoolsReadsAndCreatesOnlyTheDirectParent) {
  ShellDisk Disk{1, 1, "mmd -i $I ::dir"};
  Map();
  EXPECT_EQ(Write(u"FS0:\\dir\\a.txt", "one"), EFI_SUCCESS);
  EXPECT_EQ(Write(u"sub\\b.txt", "two"), EFI_SUCCESS);  // Its parent is made on the way.
  // Reading with mtools shows that the data reached the image and not just the FAT driver's
  // memory.
  EXPECT_EQ(Disk.Read("dir/a.txt"), "one");
  EXPECT_EQ(Disk.Read("sub/b.txt"), "two");
  // One file-path node for the whole name: a missing grandparent is the file system's error.
  SHELL_FILE_HANDLE File = nullptr;
  EXPECT_EQ(Shell.CreateFile(u"FS0:\\x\\y\\c.txt", 0, &File), EFI_NOT_FOUND);
  EXPECT_EQ(Shell.DeleteFileByName(u"FS0:\\dir\\a.txt"), EFI_SUCCESS);
  EXPECT_EQ(ShellLibIsFile(u"FS0:\\dir\\a.txt"), EFI_NOT_FOUND);
  EXPECT_EQ(Shell.OpenFileByName(u"FS9:\\a.txt", &File, kRead), EFI_NOT_FOUND);
  // A root knows its map names until it is closed.
  ASSERT_EQ(Shell.OpenFileByName(u"FS0:\\", &File, kRead), EFI_SUCCESS);
  // A volume's names are joined by ";": two for the file system and one for its block device.
  EXPECT_EQ(std::u16string_view{ShellCommandGetFilePathOfHandle(File)}, u"FS0:;HD0b:;BLK0:");
  Shell.CloseFile(File);
  // File is stale by now and serves only as the key of the lookup.
  EXPECT_EQ(ShellCommandGetFilePathOfHandle(File), nullptr);
}

// The shell notes each file it opens by name. Whichever way the handle goes, its note goes with
// it: a note left behind would name a later handle that the pool gives the same address. An ASCII
// redirection gives the shell only the wrapper to close.
TEST_F(ShellProtocolTest, AFileLeavesNoNoteOnceClosedOrDeleted) {
  ShellDisk Disk{1, 1};
  Map();
  enum class Ending { Deleted, WrapperClosed, WrapperDeleted };
  for (const Ending How : {Ending::Deleted, Ending::WrapperClosed, Ending::WrapperDeleted}) {
    SCOPED_TRACE(static_cast<int>(How));
    SHELL_FILE_HANDLE File = nullptr;
    // The create mode makes the file anew after a round that deleted it, and opens the existing
    // one otherwise.
    ASSERT_EQ(Shell.OpenFileByName(u"FS0:\\a.txt", &File, kCreate), EFI_SUCCESS);
    ASSERT_NE(ShellCommandGetFilePathOfHandle(File), nullptr);
    // Given is what the shell gets to close or delete. File stays the inner handle, whose note is
    // the one under watch, so with a wrapper the two differ.
    SHELL_FILE_HANDLE Given = File;
    if (How != Ending::Deleted) Given = WrapFileCreate(static_cast<EFI_FILE_PROTOCOL*>(File));
    ASSERT_NE(Given, nullptr);
    const EFI_STATUS Status =
        How == Ending::WrapperClosed ? Shell.CloseFile(Given) : Shell.DeleteFile(Given);
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(ShellCommandGetFilePathOfHandle(File), nullptr);
    // Closing keeps the file on the volume, while both ways of deleting remove it.
    EXPECT_EQ(ShellLibIsFile(u"FS0:\\a.txt"),
              How == Ending::WrapperClosed ? EFI_SUCCESS : EFI_NOT_FOUND);
  }
}

TEST_F(ShellProtocolTest, SpecialNamesGiveTheShellsOwnFilesInTheirDirections) {
  ShellDisk Disk{1, 1};
  Map();
  // Only the addresses of these objects matter. Their function pointers are null, so the shell
  // must hand them back without calling through them.
  EFI_FILE_PROTOCOL Out{}, Err{}, Nul{}, In{};
  gShellSpecialFiles = {&Out, &Err, &Nul, nullptr};
  // Standard input comes from the running program's parameters and not from the special files.
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{.StdIn = &In};
  gShellParameters = &Parameters;
  SHELL_FILE_HANDLE File = nullptr;
  EXPECT_EQ(Shell.OpenFileByName(u">o", &File, EFI_FILE_MODE_WRITE), EFI_SUCCESS);
  EXPECT_EQ(File, &Out);
  EXPECT_EQ(Shell.OpenFileByName(u">o", &File, kRead), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell.OpenFileByName(u">e", &File, kRead), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell.OpenFileByName(u">i", &File, kRead), EFI_SUCCESS);
  EXPECT_EQ(File, &In);
  EXPECT_EQ(Shell.OpenFileByName(u">i", &File, EFI_FILE_MODE_WRITE), EFI_INVALID_PARAMETER);
  // The null file's name is matched without regard to case, and it may be opened for reading and
  // writing at once.
  EXPECT_EQ(Shell.OpenFileByName(u"nUl", &File, kCreate), EFI_SUCCESS);
  EXPECT_EQ(File, &Nul);
  // Only the exact forms are special; ">O" is a file of the current directory.
  EXPECT_EQ(Shell.OpenFileByName(u">O", &File, kRead), EFI_NOT_FOUND);
  // A lasting variable cannot be written through a file.
  const CHAR16 Value[] = u"v";
  gRT->SetVariable(u"kept", &kShellVariableGuid, HostVariables::kLasting, sizeof Value, Value);
  EXPECT_EQ(Shell.OpenFileByName(u">vkept", &File, EFI_FILE_MODE_WRITE), EFI_INVALID_PARAMETER);
  // Nor one that only the shell sets.
  EXPECT_EQ(Shell.OpenFileByName(u">vcwd", &File, EFI_FILE_MODE_WRITE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell.CreateFile(u">vlasterror", 0, &File), EFI_INVALID_PARAMETER);
  // Both globals point at locals of this test, so they are cleared before those go out of scope
  // and the fixture tears the shell down.
  gShellParameters = nullptr;
  gShellSpecialFiles = {};
}

TEST_F(ShellProtocolTest, FindsFilesByPatternInDirectoryOrder) {
  ShellDisk Disk{1, 1,
                 "echo x | mcopy -i $I - ::Abc.txt; echo x | mcopy -i $I - ::plain; "
                 "mmd -i $I ::empty ::dir; echo x | mcopy -i $I - ::dir/f.txt; "
                 "echo x | mcopy -i $I - ::dir/g.txt"};
  Map();
  EXPECT_EQ(Find(u"FS0:\\"), Names{u"FS0:\\"});
  // Case is ignored in the match, but the result is spelt as the map and the directory entry have
  // it: "fs0:" comes back as "FS0:" and the file as "Abc.txt".
  EXPECT_EQ(Find(u"fs0:\\a*.TXT"), Names{u"FS0:\\Abc.txt"});
  // The directory's own "." and ".." match "*" too and come first.
  EXPECT_EQ(Find(u"FS0:\\dir\\*", true), (Names{u".", u"..", u"f.txt", u"g.txt"}));
  // A plain file and a directory without a match before the one that holds it end nothing.
  EXPECT_EQ(Find(u"FS0:\\*\\f.txt"), Names{u"FS0:\\dir\\f.txt"});
  EXPECT_EQ(Find(u"FS0:\\*\\none"), Names{});
  EXPECT_EQ(Find(u"FS0:\\dir\\[fz].txt"), Names{u"FS0:\\dir\\f.txt"});
  EFI_SHELL_FILE_INFO* List = nullptr;
  // FindFiles wants a pattern with a map name, even though a current directory is set. Completing
  // a shorter one is left to ShellLibOpenFileList.
  EXPECT_EQ(Shell.FindFiles(u"\\dir\\*", &List), EFI_INVALID_PARAMETER);
}

TEST_F(ShellProtocolTest, OpensArgumentsAgainstTheCurrentDirectory) {
  // The root and a each hold an x, so the full name that comes back tells which directory a name
  // was resolved against.
  ShellDisk Disk{1, 1,
                 "mmd -i $I ::a ::a/b; echo x | mcopy -i $I - ::x; "
                 "echo x | mcopy -i $I - ::a/x; echo x | mcopy -i $I - ::a/b/y"};
  Map();
  ASSERT_EQ(Shell.SetCurDir(nullptr, u"FS0:\\a"), EFI_SUCCESS);
  EXPECT_EQ(Open(u"x"), Names{u"FS0:\\a\\x"});
  EXPECT_EQ(Open(u".\\x"), Names{u"FS0:\\a\\x"});
  EXPECT_EQ(Open(u"\\x"), Names{u"FS0:\\x"});
  // The quotes around an argument are taken off before the search.
  EXPECT_EQ(Open(u"\"b\\y\""), Names{u"FS0:\\a\\b\\y"});
  // A ".." takes its own element away: this is the root's x, not a\x.
  EXPECT_EQ(Open(u"b\\..\\..\\x"), Names{u"FS0:\\x"});
  // From FS0:\a, "b" leads to a\b and ".." back to a, so the x found is the one in a.
  EXPECT_EQ(Open(u"b\\..\\x"), Names{u"FS0:\\a\\x"});
  EXPECT_EQ(Open(u"missing"), Names{});
  // Names that differ only in case are one file: the second opening of x adds nothing.
  EFI_SHELL_FILE_INFO* List = nullptr;
  ASSERT_EQ(ShellLibOpenFileList(u"x", kRead, &List), EFI_SUCCESS);
  // A list that is not null is added to, which is what lets several arguments share one.
  ASSERT_EQ(ShellLibOpenFileList(u"X", kRead, &List), EFI_SUCCESS);
  UINTN Count = 0;
  // Counts entries with a handle, so an entry that was added but never opened would not pass for a
  // file.
  for (const auto& Entry : ListRange<&EFI_SHELL_FILE_INFO::Link>{List->Link})
    Count += Entry.Handle != nullptr;
  EXPECT_EQ(Count, 1u);
  // Later copies go wherever they stand, and the first of each name keeps its place.
  for (const CHAR16* Argument : {u"*", u"\\x", u"X", u"\\*"}) {
    ASSERT_EQ(ShellLibOpenFileList(Argument, kRead, &List), EFI_SUCCESS);
  }
  // Taken before the list is freed, in list order, since the order is part of what is checked.
  Names Listed;
  for (const auto& Entry : ListRange<&EFI_SHELL_FILE_INFO::Link>{List->Link}) {
    Listed.emplace_back(Entry.FullName);
  }
  ShellLibFreeFileList(&List);
  // Builds the expected list independently: each argument is opened alone, and a name is added
  // unless an equal one, ignoring case, is already there. It starts with "x" because List was
  // begun with it.
  Names Expected;
  for (const CHAR16* Argument : {u"x", u"*", u"\\x", u"X", u"\\*"}) {
    for (const std::u16string& Name : Open(Argument)) {
      if (std::ranges::none_of(Expected, [&Name](const std::u16string& Kept) {
            return ShellLibStriColl(Kept.c_str(), Name.c_str()) == 0;
          })) {
        Expected.push_back(Name);
      }
    }
  }
  EXPECT_EQ(Listed, Expected);
  // Keeps the comparison from passing on two lists that are empty or hold little more than x.
  EXPECT_GT(Expected.size(), 4u);
}

TEST_F(ShellProtocolTest, KnowsDirectoriesAndMapRoots) {
  ShellDisk Disk{1, 1, "mmd -i $I ::d; echo x | mcopy -i $I - ::f"};
  Map();
  // The spellings cover a map name with and without a separator, lower case, a forward slash, a
  // name relative to the current directory and the bare root.
  for (const CHAR16* Directory : {u"FS0:", u"fs0:\\", u"FS0:/", u"FS0:\\d", u"d", u"\\"}) {
    // The name's length is printed to tell the cases apart, in place of its UTF-16 text.
    EXPECT_EQ(ShellLibIsDirectory(Directory), EFI_SUCCESS) << std::u16string_view{Directory}.size();
  }
  // "FS0:f" is the file f, not the root.
  EXPECT_EQ(ShellLibIsDirectory(u"FS0:f"), EFI_NOT_FOUND);
  EXPECT_EQ(ShellLibIsFile(u"FS0:f"), EFI_SUCCESS);
  // A missing name gives the same status as the file above, so EFI_NOT_FOUND does not say which of
  // the two it was.
  EXPECT_EQ(ShellLibIsDirectory(u"FS0:x"), EFI_NOT_FOUND);
}

TEST_F(ShellProtocolTest, KeepsACurrentDirectoryForEachMap) {
  ShellDisk First{1, 1, "mmd -i $I ::dir"};
  ShellDisk Second{2, 1, "mmd -i $I ::tools"};
  Map();
  // A root is given without a trailing backslash, although it was set as "FS0:\".
  EXPECT_EQ(std::u16string_view{Shell.GetEnv(u"cwd")}, u"FS0:");
  EXPECT_EQ(std::u16string_view{Shell.GetCurDir(u"fs0:")}, u"FS0:");
  // Changes the directory that FS1: remembers and leaves FS0: current, as the next line shows.
  EXPECT_EQ(Shell.SetCurDir(u"fs1:", u"tools"), EFI_SUCCESS);
  EXPECT_EQ(std::u16string_view{Shell.GetCurDir(nullptr)}, u"FS0:");
  // A map name alone makes that map current and takes up its remembered directory, here tools.
  EXPECT_EQ(Shell.SetCurDir(nullptr, u"fs1:"), EFI_SUCCESS);
  EXPECT_EQ(std::u16string_view{Shell.GetCurDir(nullptr)}, u"FS1:\\tools");
  // With the map given separately, the directory may not contain a colon of its own.
  EXPECT_EQ(Shell.SetCurDir(u"fs1:", u"a:b"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Shell.SetCurDir(nullptr, u"fs7:\\"), EFI_NOT_FOUND);
  // A rebuild keeps the map that cwd names current.
  ASSERT_EQ(ShellCommandBuildDefaultMaps(), EFI_SUCCESS);
  // Read after the rebuild, since the current map must be found again among the new entries.
  ASSERT_NE(gShellCurrentMap, nullptr);
  EXPECT_EQ(gShellCurrentMap->MapName, u"FS1:");
  // Even a volatile setting is refused: cwd follows SetCurDir and cannot be written directly.
  EXPECT_EQ(Shell.SetEnv(u"cwd", u"x", true), EFI_INVALID_PARAMETER);
}

TEST_F(ShellProtocolTest, NamesEachFileSystemTwiceAndEachBlockDeviceOnce) {
  // The disks are made out of order on purpose, because the names must not depend on it. {1, 1}
  // becomes FS0: and HD0b:, {1, 2} becomes FS1: and HD0c:, and {2, 1} becomes FS2: and HD1b:.
  ShellDisk Second{2, 1};
  ShellDisk First{1, 1};
  ShellDisk Other{1, 2};
  ASSERT_EQ(ShellCommandBuildDefaultMaps(), EFI_SUCCESS);
  EXPECT_EQ(MapNames(), (Names{u"FS0:", u"HD0b:", u"FS1:", u"HD0c:", u"FS2:", u"HD1b:", u"BLK0:",
                               u"BLK1:", u"BLK2:"}));
  // Each file system adds three directories to the search path, in the order of the FS numbers.
  EXPECT_EQ(std::u16string_view{Shell.GetEnv(u"path")},
            u"FS0:\\efi\\tools\\;FS0:\\efi\\boot\\;FS0:\\;FS1:\\efi\\tools\\;FS1:\\efi\\boot\\;"
            u"FS1:\\;FS2:\\efi\\tools\\;FS2:\\efi\\boot\\;FS2:\\");
  // GetMapFromDevicePath may move the pointer it is given past the part it matched, so it gets a
  // local one.
  EFI_DEVICE_PATH_PROTOCOL* Path = GetHandleDevicePath(First.Handle);
  EXPECT_EQ(std::u16string_view{Shell.GetMapFromDevicePath(&Path)}, u"FS0:;HD0b:;BLK0:");
  // Mapping a name onto its own path replaces it with a copy.
  EXPECT_EQ(Shell.SetMap(Shell.GetDevicePathFromMap(u"hd0b"), u"hd0b:"), EFI_SUCCESS);
  // The new entry keeps the spelling it was given and goes to the end of the list. The lookup
  // before took "hd0b" without a colon, but SetMap insists on one.
  EXPECT_EQ(MapNames().back(), u"hd0b:");
  // A null device path removes the mapping, so the second attempt finds nothing to remove.
  EXPECT_EQ(Shell.SetMap(nullptr, u"FS1:"), EFI_SUCCESS);
  EXPECT_EQ(Shell.SetMap(nullptr, u"FS1:"), EFI_NOT_FOUND);
  EXPECT_EQ(Shell.SetMap(nullptr, u"FS1"), EFI_INVALID_PARAMETER);
}

TEST_F(ShellProtocolTest, TurnsShellPathsIntoDevicePathsAndBack) {
  ShellDisk Disk{1, 1, "mmd -i $I ::d"};
  Map();
  // With d current, "x.efi" and "\x.efi" must lead to different places: one to d, the other to the
  // root.
  ASSERT_EQ(Shell.SetCurDir(nullptr, u"FS0:\\d"), EFI_SUCCESS);
  for (const auto& [Path, Expected] :
       std::initializer_list<std::pair<const CHAR16*, const CHAR16*>>{{u"fs0:\\", u"FS0:\\"},
                                                                      {u"fs0:", u"FS0:\\"},
                                                                      {u"x.efi", u"FS0:\\d\\x.efi"},
                                                                      {u"\\x.efi", u"FS0:\\x.efi"},
                                                                      {u"fs0:a", u"FS0:\\a"}}) {
    // The caller owns both results. PoolDevicePath frees the path and the adopted string frees the
    // text at the end of each round.
    const PoolDevicePath DevicePath{Shell.GetDevicePathFromFilePath(Path)};
    ASSERT_TRUE(DevicePath) << std::u16string_view{Path}.size();
    const PoolString Back = PoolString::Adopt(Shell.GetFilePathFromDevicePath(DevicePath.Get()));
    // The way back gives the one full form, so "fs0:" and "fs0:\" both return as "FS0:\".
    EXPECT_EQ(Back.View(), Expected);
  }
  EXPECT_EQ(Shell.GetDevicePathFromFilePath(u"fs5:\\x"), nullptr);
}

TEST_F(ShellProtocolTest, ReadsLinesOfBothKindsOfTextFile) {
  // a.txt mixes a CR LF, a lone LF and a last line with no ending. u.txt starts with a UTF-16 byte
  // order mark and holds one line.
  ShellDisk Disk{1, 1,
                 "printf 'one\\r\\ntwo\\nlast' | mcopy -i $I - ::a.txt; "
                 "printf '\\377\\376h\\0i\\0\\r\\0\\n\\0' | mcopy -i $I - ::u.txt"};
  Map();
  for (const auto& [Name, Expected] :
       std::initializer_list<std::pair<const CHAR16*, std::vector<std::u16string>>>{
           {u"a.txt", {u"one", u"two", u"last"}}, {u"u.txt", {u"hi"}}}) {
    SHELL_FILE_HANDLE File = nullptr;
    ASSERT_EQ(ShellLibOpenFileByName(Name, &File, kRead, 0), EFI_SUCCESS);
    bool Ascii = false;
    std::vector<std::u16string> Lines;
    // A null string ends the loop. "last" must still come out without a line end, and the CR LF
    // that closes u.txt must not yield an extra empty line.
    for (PoolString Line; (Line = ShellLibReadLineAlloc(File, &Ascii));) Lines.emplace_back(Line);
    EXPECT_EQ(Lines, Expected);
    ShellLibCloseFile(&File);
  }
  // A line that does not fit is not consumed unless truncation is asked for.
  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(ShellLibOpenFileByName(u"a.txt", &File, kRead, 0), EFI_SUCCESS);
  // "one" and its CR, which counts until the line is complete, and a terminator.
  CHAR16 Buffer[5];
  // Offers 8 of the buffer's 10 bytes, which is room for four characters. "one", the CR and the
  // terminator need five.
  UINTN Size = sizeof Buffer - sizeof(CHAR16);
  bool Ascii = false;
  EXPECT_EQ(ShellFileHandleReadLine(File, Buffer, &Size, false, &Ascii), EFI_BUFFER_TOO_SMALL);
  // The failed call reports the size it needs, 10 bytes, and the next call passes that on
  // unchanged.
  EXPECT_EQ(Size, sizeof Buffer);
  // Gets the same line again, which works only if the failed call put the file position back to
  // the line's start.
  EXPECT_EQ(ShellFileHandleReadLine(File, Buffer, &Size, false, &Ascii), EFI_SUCCESS);
  EXPECT_EQ(std::u16string_view{Buffer}, u"one");
  ShellLibCloseFile(&File);
}

}  // namespace

namespace {

TEST_F(ShellProtocolTest, FindsAProgramsHelpInItsManFile) {
  // The file holds two pages, each begun by .TH. The "%%" is for the host's printf and leaves a
  // single "%" in the file.
  ShellDisk Disk{1, 1,
                 "printf '.TH tool 0 \"y\"\\n.SH NAME\\ntool - does 100%%\\n.SH SYNOPSIS\\n"
                 "tool [-a]\\n.TH other 0 \"x\"\\n.SH NAME\\nno\\n' | mcopy -i $I - ::tool.man"};
  Map();
  CHAR16* Raw = nullptr;
  // The name is matched without its ".efi" and without regard to case, so TOOL.efi leads to
  // tool.man.
  ASSERT_EQ(Shell.GetHelpText(u"TOOL.efi", u"NAME", &Raw), EFI_SUCCESS);
  // The file ends its lines with LF, but the text handed out uses CR LF. The string belongs to the
  // caller, hence the adoption.
  EXPECT_EQ(PoolString::Adopt(Raw), u"tool - does 100%\r\n");
  EXPECT_EQ(Shell.GetHelpText(u"tool", u"EXAMPLES", &Raw), EFI_NOT_FOUND);
  EXPECT_EQ(Shell.GetHelpText(u"absent", nullptr, &Raw), EFI_NOT_FOUND);
  // Only a file's first page counts.
  ASSERT_EQ(Disk.Run("mcopy -i $I ::tool.man ::other.man && echo done"), "done\n");
  // other.man is a copy of tool.man: it does have a page for "other", but as its second one.
  EXPECT_EQ(Shell.GetHelpText(u"other", nullptr, &Raw), EFI_NOT_FOUND);
  // Printed, the page is text: its "%" stays.
  ASSERT_EQ(ShellLibPrintHelp(u"tool", u"SYNOPSIS", true), EFI_SUCCESS);
  // The whole transcript is searched, so the text is found wherever it was printed. The command's
  // name is padded to a column before the section's text.
  EXPECT_NE(Console.Transcript.find(u"tool          - tool [-a]"), std::u16string::npos);
}

TEST_F(ShellProtocolTest, FallsBackToTheManFileOnTheShellsOwnDevice) {
  ShellDisk Disk{1, 1};
  ShellDisk Home{2, 1,
                 "printf '.TH tool 0 \"y\"\\n.SH NAME\\nfrom home\\n' | mcopy -i $I - ::tool.man"};
  Map();
  CHAR16* Raw = nullptr;
  // A search path that leaves out the volume of the shell.
  ASSERT_EQ(Shell.SetEnv(u"path", u"FS0:\\", true), EFI_SUCCESS);
  // The failure comes first, to show that the later success is due to the device handle alone.
  EXPECT_EQ(Shell.GetHelpText(u"tool", u"NAME", &Raw), EFI_NOT_FOUND);
  // The shell came from the other volume.
  const EFI_DEVICE_PATH_PROTOCOL* Volume = Shell.GetDevicePathFromMap(u"FS1:");
  ASSERT_NE(Volume, nullptr);
  ASSERT_EQ(gBS->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid, &Volume,
                                  &LoadedImage.DeviceHandle),
            EFI_SUCCESS);
  ASSERT_EQ(Shell.GetHelpText(u"tool", u"NAME", &Raw), EFI_SUCCESS);
  EXPECT_EQ(PoolString::Adopt(Raw), u"from home\r\n");
  // The handle belongs to Home, which is destroyed before the fixture is, so it must not stay in
  // LoadedImage.
  LoadedImage.DeviceHandle = nullptr;
}

}  // namespace

namespace {

TEST_F(ShellProtocolTest, AnExhaustedPoolFailsASearchAndLeavesNothingBehind) {
  ShellDisk Disk{1, 1, "mmd -i $I ::d; echo x | mcopy -i $I - ::d/a; echo x | mcopy -i $I - ::d/b"};
  Map();
  // The file system keeps what it learnt of the directory; only the first search adds that.
  EXPECT_EQ(Open(u"d\\*").size(), 4u);
  // Memory whose release was put off would count as live, so it is freed before the count here and
  // again in each round.
  ShellProtoFreeDeferred();
  const UINTN Before = Memory.LiveCount();
  // Lets no allocation succeed at first, then one, then two, so that every allocation of the
  // search gets its turn to fail. The loop ends with the first round in which none had to.
  for (UINTN Successes = 0;; ++Successes) {
    Memory.FailAfter(Successes);
    EFI_SHELL_FILE_INFO* List = nullptr;
    const EFI_STATUS Status = ShellLibOpenFileList(u"d\\*", kRead, &List);
    // Called straight after the search, so that freeing the list and the checks below run with a
    // working pool. It also tells whether an allocation was refused.
    const bool Failed = Memory.StopFailing();
    // The status decides about freeing and Failed about the loop, because a search might get by
    // without an allocation that was refused.
    if (!EFI_ERROR(Status)) ShellLibFreeFileList(&List);
    EXPECT_EQ(List, nullptr);
    ShellProtoFreeDeferred();
    // An ASSERT, because a leak would carry over into the count of every later round.
    ASSERT_EQ(Memory.LiveCount(), Before) << "after " << Successes << " allocations";
    if (!Failed) {
      EXPECT_EQ(Status, EFI_SUCCESS);
      break;
    }
  }
}

}  // namespace

namespace {

// Kept in static storage, since GetControllerName hands out its address and not a copy.
const CHAR16 kControllerName[] = u"Fake Disk Controller";

EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL*, EFI_HANDLE, EFI_HANDLE Child,
                                    const CHAR8* Language, const CHAR16** Name) {
  // Answers only for the controller itself, not for a child, and only in the one language.
  if (Child != nullptr || std::string_view{Language} != "en-US") return EFI_UNSUPPORTED;
  *Name = kControllerName;
  return EFI_SUCCESS;
}

TEST_F(ShellProtocolTest, NamesADeviceByItsDriverElseByItsPath) {
  auto* const FromText = LocateProtocolOrNull<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL>();
  const PoolDevicePath Path{FromText->ConvertTextToDevicePath(u"PciRoot(0x0)/Pci(0x3,0x0)")};
  // The handle refers to the memory that Path owns, so Path must live as long as the device is in
  // use.
  const EFI_HANDLE Device = Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, Path.Get());
  CHAR16* Name = nullptr;
  ASSERT_EQ(Shell.GetDeviceName(Device, EFI_DEVICE_NAME_USE_DEVICE_PATH, nullptr, &Name),
            EFI_SUCCESS);
  EXPECT_EQ(PoolString::Adopt(Name), u"PciRoot(0x0)/Pci(0x3,0x0)");
  EXPECT_EQ(Shell.GetDeviceName(Device, EFI_DEVICE_NAME_USE_COMPONENT_NAME, nullptr, &Name),
            EFI_NOT_FOUND);
  // A driver that opens the device by driver manages it and names it in the language asked for.
  EFI_COMPONENT_NAME2_PROTOCOL Names{nullptr, GetControllerName, "fr-FR;en-US"};
  EFI_DRIVER_BINDING_PROTOCOL Binding{};
  const EFI_HANDLE Driver = Install(Names);
  // The binding goes on the handle that already carries the names, so whoever finds the managing
  // driver finds its names as well.
  Install(Binding, Driver);
  void* Interface = nullptr;
  // Opening by driver records Driver as the agent that manages Device, and this record is what
  // links the two.
  ASSERT_EQ(gBS->OpenProtocol(Device, &EFI_DEVICE_PATH_PROTOCOL::kGuid, &Interface, Driver, Device,
                              EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  // A writable array, because GetDeviceName takes the language as a pointer to non-const.
  CHAR8 English[] = "en-US";
  // With both flags set the driver's name wins, and the path is only the fallback.
  ASSERT_EQ(Shell.GetDeviceName(
                Device, EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH,
                English, &Name),
            EFI_SUCCESS);
  EXPECT_EQ(PoolString::Adopt(Name), kControllerName);
  EXPECT_EQ(Shell.GetDeviceName(Device, 0, nullptr, &Name), EFI_INVALID_PARAMETER);
}

TEST_F(ShellProtocolTest, KeepsAliasesInLowerCaseAndRefusesBuiltInOnes) {
  // Makes "dir" a built-in alias of ls, which the refusal and the listing below rely on.
  ShellCommandAddAlias(u"ls", u"dir");
  EXPECT_EQ(Shell.SetAlias(u"ls -l", u"Ll", false, true), EFI_SUCCESS);
  // "LL" is the "ll" set above, and without leave to replace it the old command stays.
  EXPECT_EQ(Shell.SetAlias(u"ls", u"LL", false, true), EFI_ACCESS_DENIED);
  // Here replacing is allowed, but a built-in alias is refused all the same.
  EXPECT_EQ(Shell.SetAlias(u"x", u"DIR", true, true), EFI_ACCESS_DENIED);
  BOOLEAN Volatile = false;
  EXPECT_EQ(std::u16string_view{Shell.GetAlias(u"LL", &Volatile)}, u"ls -l");
  EXPECT_TRUE(Volatile);
  EXPECT_EQ(Shell.SetAlias(u"cp", u"copy", false, false), EFI_SUCCESS);
  // Without a name, GetAlias lists the aliases in lower case, each followed by ";". The built-in
  // "dir" is left out.
  EXPECT_EQ(std::u16string_view{Shell.GetAlias(nullptr, nullptr)}, u"ll;copy;");
  // A null command deletes the alias.
  EXPECT_EQ(Shell.SetAlias(u"ll", nullptr, true, true), EFI_SUCCESS);
  EXPECT_EQ(Shell.GetAlias(u"ll", nullptr), nullptr);
}

}  // namespace

namespace {

// A program that carries its help page in its resources, among other strings.
constexpr HiiText kProgramPages[] = {
    {2, u".TH other 0 \"x\"\r\n.SH NAME\r\nnot this one\r\n"},
    {3, u".TH pkg 0 \"y\"\r\n.SH NAME\r\npkg - from its image\r\n"},
};
// The wanted page is the second of the two strings, so a search that stopped at the first would
// miss it.
constexpr HiiLanguage kProgramLanguages[] = {{"en-US", u"English", kProgramPages}};
constinit const HiiPackages kProgramStrings = StringPackages<kProgramLanguages>();

// What LoadImage saw, and the images it made: handles that carry the package list.
struct FakeLoader {
  // Owns the memory that LoadProgram publishes by address. It must stay until each image is
  // unloaded, because UnloadProgram has to name the same pointer to remove it.
  PoolPtr<EFI_HII_PACKAGE_LIST_HEADER> Packages;
  std::vector<std::u16string> Loaded;
  std::vector<EFI_HANDLE> Unloaded;
  EFI_HANDLE Image = nullptr;
};
// Global, because the boot service functions that use it get no context of their own.
FakeLoader gLoader;

// Takes the place of LoadImage. It notes the path as shell text and makes a new handle that
// carries the package list, as a real loader does for an image with HII resources. The file itself
// is never read.
EFI_STATUS EFIAPI LoadProgram(BOOLEAN, EFI_HANDLE, const EFI_DEVICE_PATH_PROTOCOL* Path,
                              const void*, UINTN, EFI_HANDLE* Image) {
  gLoader.Loaded.emplace_back(
      PoolString::Adopt(ShellLibShell()->GetFilePathFromDevicePath(Path)).View());
  gLoader.Image = HostDxe::Install(EFI_HII_PACKAGE_LIST_PROTOCOL::kGuid, gLoader.Packages.Get());
  *Image = gLoader.Image;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UnloadProgram(EFI_HANDLE Image) {
  gLoader.Unloaded.push_back(Image);
  // The package list is the handle's only protocol, so removing it makes the handle go away too.
  return gBS->UninstallProtocolInterface(Image, &EFI_HII_PACKAGE_LIST_PROTOCOL::kGuid,
                                         gLoader.Packages.Get());
}

TEST_F(ShellProtocolTest, FindsAProgramsHelpInItsOwnStringPackage) {
  // The file only has to exist under this name, so its content is no real program.
  ShellDisk Disk{1, 1, "echo MZ | mcopy -i $I - ::pkg.efi"};
  Map();
  ASSERT_EQ(HiiBuildPackageList("11111111-2222-3333-4444-555555555555"_guid, {kProgramStrings},
                                gLoader.Packages),
            EFI_SUCCESS);
  // Replaced after the maps are built, so that Loaded holds nothing but what the help search asked
  // for.
  gBS->LoadImage = LoadProgram;
  gBS->UnloadImage = UnloadProgram;
  // The count before the search, against which a list left registered would show.
  const UINTN Lists = HiiGetAllHandles().size();

  CHAR16* Raw = nullptr;
  ASSERT_EQ(Shell.GetHelpText(u"pkg.efi", u"NAME", &Raw), EFI_SUCCESS);
  EXPECT_EQ(PoolString::Adopt(Raw), u"pkg - from its image\r\n");
  EXPECT_EQ(gLoader.Loaded, std::vector<std::u16string>{u"FS0:\\pkg.efi"});
  // The image and its strings are gone again, and so is the handle they were published under.
  EXPECT_EQ(gLoader.Unloaded, std::vector<EFI_HANDLE>{gLoader.Image});
  EXPECT_EQ(HiiGetAllHandles().size(), Lists);
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  // Allocates the array of handles, which PoolPtr frees. The disk's own handles carry paths, so
  // there are some to look at.
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &EFI_DEVICE_PATH_PROTOCOL::kGuid, nullptr, &Count,
                                    Handles.Put()),
            EFI_SUCCESS);
  for (UINTN Index = 0; Index < Count; ++Index) {
    ASSERT_EQ(HandleProtocol(Handles[Index], Path), EFI_SUCCESS);
    // Only the first node's type is read. A path that starts with a hardware node would be the one
    // the strings were published under, left behind.
    EXPECT_NE(Path->Type, HARDWARE_DEVICE_PATH);
  }

  // A page that no string of the package holds, and a program that is not there.
  EXPECT_EQ(Shell.GetHelpText(u"pkg.efi", u"EXAMPLES", &Raw), EFI_NOT_FOUND);
  // An image is unloaded even when it lacks the section asked for.
  EXPECT_EQ(gLoader.Unloaded.size(), 2u);
  EXPECT_EQ(Shell.GetHelpText(u"absent", nullptr, &Raw), EFI_NOT_FOUND);
  // The absent program adds no third load, so the file is looked for before LoadImage is called.
  EXPECT_EQ(gLoader.Loaded.size(), 2u);
  // Frees the package list within the test and leaves the global empty for whoever uses it next.
  gLoader = {};
}

}  // namespace
