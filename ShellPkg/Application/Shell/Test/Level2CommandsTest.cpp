// The file and directory commands on a FAT volume that mtools made and judges.
#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include <Guid/GlobalVariable.h>
#include <Library/DevicePathLib.h>
#include <Library/FixedAnswer.h>
#include <Library/HandleParsingLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePathFromText.h>

#include "CommandSetTest.h"

namespace {

class Level2CommandsTest : public CommandSetTest {
 protected:
  // Clearing the transcript first means that the result holds what this one line printed, so a
  // test can compare it exactly.
  std::u16string Run(const CHAR16* Line) {
    Console.Transcript.clear();
    ShellRunCommandLine(Line);
    return Console.Transcript;
  }
  // For output with parts that vary, such as sizes, dates and free space, where a whole comparison
  // is not possible.
  bool Contains(const std::u16string& Text, std::u16string_view Part) {
    return Text.find(Part) != std::u16string::npos;
  }
};

TEST_F(Level2CommandsTest, MkdirCreatesParentsAndCdMovesAroundThem) {
  const auto Disk = MakeDisk({}, "mmd -i $I ::old && ");
  // The failure on "old" does not end the command: "d", which comes after it, is still created,
  // and lasterror keeps the error.
  EXPECT_EQ(Run(u"mkdir a\\b\\c old d"), u"Directory 'old' already exists.\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0x2");
  EXPECT_NE(Disk->Run("mdir -i $I -b ::a/b").find("::/a/b/c"), std::string::npos);
  EXPECT_NE(Disk->Run("mdir -i $I -b ::").find("::/d"), std::string::npos);
  EXPECT_EQ(Run(u"cd a\\b"), u"");
  EXPECT_EQ(Run(u"cd"), u"FS0:\\a\\b\r\n");
  // From a\b, the two ".." lead up to the root, and "d" is looked up from there.
  EXPECT_EQ(Run(u"cd ..\\..\\d"), u"");
  EXPECT_EQ(Run(u"cd"), u"FS0:\\d\r\n");
  // A leading "\" starts at the root of the current map.
  EXPECT_EQ(Run(u"cd \\a"), u"");
  EXPECT_EQ(Run(u"cd"), u"FS0:\\a\r\n");
  EXPECT_EQ(Run(u"cd \\empty.txt"), u"cd: 'FS0:\\empty.txt' is not a directory.\r\n");
  EXPECT_EQ(Run(u"cd fs9:\\"), u"cd: No mapping found.\r\n");
  // An unknown flag is reported; cd then shows where it is and moves nowhere.
  EXPECT_EQ(Run(u"cd -x \\a"), u"cd: Unknown flag - '-x'\r\nFS0:\\a\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0x2");
  // Without a space the backslash still counts as the argument, so this goes to the root. There cd
  // shows the map name alone, with no backslash behind it.
  EXPECT_EQ(Run(u"cd\\"), u"");
  EXPECT_EQ(Run(u"cd"), u"FS0:\r\n");
}

TEST_F(Level2CommandsTest, RmDeletesTreesButNeverTheRootOrTheCurrentDirectory) {
  // Brackets are pattern characters to mtools as well, so a[1] is built in a host directory and
  // copied over with its parent's pattern-free handling of names left to the host shell's quoting.
  const auto Disk =
      MakeDisk({},
               "D=$(mktemp -d) && mkdir \"$D/a[1]\" && printf y > \"$D/a[1]/g.txt\" && "
               "mcopy -s -i $I \"$D/a[1]\" :: && mmd -i $I ::t ::t/u ::keep && "
               "printf x | mcopy -i $I - ::t/u/f.txt && printf z | mcopy -i $I - ::ro.txt && "
               "mattrib -i $I +r ::ro.txt && ");
  EXPECT_EQ(Run(u"rm fs0:\\"), u"Delete error.  Invalid target 'fs0:\\'\r\n");
  EXPECT_EQ(Run(u"cd keep"), u"");
  EXPECT_EQ(Run(u"rm \\keep"), u"Delete error.  Invalid target 'FS0:\\keep'\r\n");
  EXPECT_EQ(Run(u"cd \\"), u"");
  // The name read from the disk is no pattern: a[1]'s contents go with it.
  EXPECT_EQ(Run(u"rm -q t a?1?"), u"");
  EXPECT_EQ(Variable(u"lasterror"), u"0x0");
  const std::string Left = Disk->Run("mdir -i $I -b ::");
  EXPECT_EQ(Left.find("::/t"), std::string::npos);
  EXPECT_EQ(Left.find("a[1]"), std::string::npos);
  EXPECT_EQ(Run(u"rm ro.txt"), u"rm: 'FS0:\\ro.txt' is read-only\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0xF");
  EXPECT_EQ(Run(u"rm nothing.txt"), u"rm: File not found - 'nothing.txt'\r\n");
  // The key is typed ahead and waits until rm asks its question; mkdir in between asks nothing.
  // The "n" leaves x\y in place and lasterror at 0x15.
  Keyboard.Type(u"n");
  EXPECT_EQ(Run(u"mkdir x\\y"), u"");
  EXPECT_TRUE(Contains(Run(u"rm x"), u"Remove Subtree 'FS0:\\x' [y/n]?"));
  EXPECT_EQ(Variable(u"lasterror"), u"0x15");
  EXPECT_NE(Disk->Run("mdir -i $I -b ::x").find("::/x/y"), std::string::npos);
}

TEST_F(Level2CommandsTest, AttribShowsAndChangesAttributes) {
  const auto Disk =
      MakeDisk({}, "printf z | mcopy -i $I - ::f.txt && mattrib -i $I +r ::f.txt && ");
  EXPECT_EQ(Run(u"attrib f.txt"), u"Attrib:  A  R f.txt\r\n");
  // Both changes apply in one call and touch the named attributes alone, so the A that was set
  // before is still shown. Asking for +r and -r together is refused as a conflict.
  EXPECT_EQ(Run(u"attrib -r +h f.txt"), u"");
  EXPECT_EQ(Run(u"attrib f.txt"), u"Attrib:  A H  f.txt\r\n");
  EXPECT_NE(Disk->Run("mattrib -i $I ::f.txt").find("A   H "), std::string::npos);
  EXPECT_EQ(Run(u"attrib +r -r f.txt"), u"attrib: Parameters conflict.\r\n");
  EXPECT_EQ(Run(u"attrib +s"), u"attrib: Too few arguments.\r\n");
  EXPECT_EQ(Run(u"attrib none"), u"attrib: Cannot open file - 'none'\r\n");
}

TEST_F(Level2CommandsTest, VolSetsAndClearsTheLabel) {
  const auto Disk = MakeDisk({});
  const std::u16string Shown = Run(u"vol -n DATA");
  EXPECT_TRUE(Contains(Shown, u"Volume DATA (rw)\r\n")) << testing::PrintToString(Shown);
  EXPECT_TRUE(Contains(Shown, u"bytes in each allocation unit"));
  EXPECT_NE(Disk->Run("mlabel -i $I -s ::").find("DATA"), std::string::npos);
  // A FAT label holds at most 11 characters and this one has 13. It is refused rather than
  // shortened, and the same goes for a label with a "*" in it.
  EXPECT_EQ(Run(u"vol -n TOOLONGLABEL1"), u"vol: Bad value - 'TOOLONGLABEL1' for flag - '-n'\r\n");
  EXPECT_EQ(Run(u"vol -n a*b"), u"vol: Invalid argument - 'a*b'\r\n");
  EXPECT_EQ(Run(u"vol -d -n X"), u"vol: Flags conflict with - '-d' and '-n'\r\n");
  // The drive may be named without its colon. With the label gone, the two spaces after "Volume"
  // enclose an empty name.
  EXPECT_TRUE(Contains(Run(u"vol fs0 -d"), u"Volume  (rw)"));
  EXPECT_EQ(Run(u"vol fs7:"), u"vol: Cannot open file - 'fs7:\\'\r\n");
}

TEST_F(Level2CommandsTest, LsListsFiltersRecursesAndWritesTheStandardFormat) {
  const auto Disk =
      MakeDisk({},
               "D=$(mktemp -d) && mkdir \"$D/a[1]\" && printf 1234 > \"$D/a[1]/in.efi\" && "
               "mcopy -s -i $I \"$D/a[1]\" :: && mmd -i $I ::e && "
               "printf x | mcopy -i $I - ::h.txt && mattrib -i $I +h ::h.txt && ");
  // A plain listing leaves the hidden h.txt out; "-ah" asks for hidden entries and shows it. A
  // letter that is no attribute, as in "-ax", is refused with the whole flag quoted.
  const std::u16string Listing = Run(u"ls");
  EXPECT_TRUE(Contains(Listing, u"Directory of: FS0:\\\r\n"));
  EXPECT_TRUE(Contains(Listing, u"<DIR>"));
  EXPECT_FALSE(Contains(Listing, u"h.txt"));
  EXPECT_TRUE(Contains(Listing, u"File(s)"));
  EXPECT_TRUE(Contains(Run(u"ls -ah"), u"h.txt"));
  EXPECT_EQ(Run(u"ls -ax"), u"ls: Invalid argument - '-ax'\r\n");
  // Recursion enters a[1] by its name.
  const std::u16string Deep = Run(u"ls -r *.efi");
  EXPECT_TRUE(Contains(Deep, u"Directory of: FS0:\\a[1]\\\r\n")) << testing::PrintToString(Deep);
  EXPECT_TRUE(Contains(Deep, u"in.efi"));
  // When a pattern matches nothing, the message names the directory that was searched and not the
  // pattern.
  EXPECT_EQ(Run(u"ls nomatch*.txt"), u"ls: File Not Found - 'FS0:\\'\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0xE");
  EXPECT_TRUE(Contains(Run(u"ls e"), u"Directory of: FS0:\\e\\\r\n"));
  const std::u16string Sfo = Run(u"ls -sfo");
  EXPECT_TRUE(Contains(Sfo, u"ShellCommand,\"ls\"\r\n")) << testing::PrintToString(Sfo);
  // The empty file makes both number fields "0", so the record can be compared up to its attribute
  // field. The dates that follow vary and are left out.
  EXPECT_TRUE(Contains(Sfo, u"FileInfo,\"FS0:\\empty.txt\",\"0\",\"0\",\"a\","));
  EXPECT_FALSE(Contains(Sfo, u"File(s)"));
}

TEST_F(Level2CommandsTest, SetShowsSetsAndDeletesVariables) {
  EXPECT_EQ(Run(u"set -v greeting \"hello world\""), u"");
  EXPECT_EQ(Variable(u"greeting"), u"hello world");
  EXPECT_EQ(Run(u"set greeting"), u"greeting = hello world\r\n");
  EXPECT_TRUE(Contains(Run(u"set"), u"greeting = hello world\r\n"));
  EXPECT_EQ(Run(u"set -d greeting"), u"");
  EXPECT_EQ(Run(u"set greeting"), u"set: Environment Variable 'greeting' not defined.\r\n");
  EXPECT_EQ(Run(u"set -d"), u"set: Missing argument for flag - '-d'\r\n");
  EXPECT_EQ(Run(u"set a b c"), u"set: Too many arguments.\r\n");
  // The shell itself writes lasterror after commands, so set refuses to change it.
  EXPECT_EQ(Run(u"set lasterror 5"), u"set: Unable to set lasterror\r\n");
}

TEST_F(Level2CommandsTest, ParseReadsAColumnOfTheStandardFormat) {
  // The file holds two tables, each opened by a ShellCommand row. The first has two FileInfo rows
  // with an Other row between them; the second has one. In b^"q the caret makes the quote part of
  // the value.
  const auto Disk = MakeDisk({},
                             "printf 'ShellCommand,\"ls\"\\r\\nFileInfo,\"FS0:\\\\a\",\"1\"\\r\\n"
                             "Other,\"x\"\\r\\nFileInfo,\"b^\"q\",\"2\"\\r\\n"
                             "ShellCommand,\"ls\"\\r\\nFileInfo,\"second\",\"3\"\\r\\n' "
                             "| mcopy -i $I - ::o.sfo && ");
  // The record's name counts as column 1, so column 2 is the first quoted value. Without -s the
  // first table alone is read, which is why "second" is missing here.
  EXPECT_EQ(Run(u"parse o.sfo FileInfo 2"), u"FS0:\\a\r\nb\"q\r\n");
  // -i picks one of the matching rows: the second FileInfo row has "2" in column 3. -s picks the
  // table instead, so the next line reads from the second ShellCommand on.
  EXPECT_EQ(Run(u"parse o.sfo FileInfo 3 -i 2"), u"2\r\n");
  EXPECT_EQ(Run(u"parse o.sfo FileInfo 2 -s 2"), u"second\r\n");
  // Each of the first table's two FileInfo rows lacks a fourth column, so the message comes twice.
  EXPECT_EQ(Run(u"parse o.sfo FileInfo 4"),
            u"parse: Missing argument for flag - 'Column Index'\r\n"
            u"parse: Missing argument for flag - 'Column Index'\r\n");
  EXPECT_EQ(Run(u"parse o.sfo FileInfo"), u"parse: Too few arguments.\r\n");
  EXPECT_EQ(Run(u"parse o.sfo FileInfo 2 -i x2"), u"parse: Invalid argument - 'x2'\r\n");
  EXPECT_EQ(Run(u"parse none.sfo FileInfo 2"), u"parse: Cannot open file - 'none.sfo'\r\n");
  // Through a pipe, from what ls writes.
  const std::u16string Names = Run(u"ls -sfo | parse FileInfo 2");
  EXPECT_TRUE(Contains(Names, u"FS0:\\o.sfo\r\n")) << testing::PrintToString(Names);
  EXPECT_TRUE(Contains(Names, u"FS0:\\empty.txt\r\n"));
}

TEST_F(Level2CommandsTest, TouchStampsTheClockAndRefusesReadOnlyFiles) {
  const auto Disk =
      MakeDisk({},
               "mmd -i $I ::d && printf x | mcopy -i $I - ::d/in.txt && printf r | mcopy -i $I - "
               "::ro.txt && mattrib -i $I +r ::ro.txt && ");
  EFI_TIME Now{};
  ASSERT_EQ(gRT->GetTime(&Now, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Run(u"touch -r d"), u"");
  const std::string Listed = Disk->Run("mdir -i $I ::d/in.txt");
  // The text has ten characters and a terminator, for example "2024-01-31". Comparing the date
  // without the time of day keeps the seconds between the clock's reading and the touch out of the
  // result.
  char Date[16];
  std::snprintf(Date, sizeof Date, "%04u-%02u-%02u", Now.Year, Now.Month, Now.Day);
  EXPECT_NE(Listed.find(Date), std::string::npos) << Listed;
  EXPECT_EQ(Run(u"touch ro.txt"), u"touch: Cannot open file - 'FS0:\\ro.txt'\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0xF");
  EXPECT_EQ(Run(u"touch none.txt"), u"touch: Invalid argument - 'none.txt'\r\n");
  EXPECT_EQ(Run(u"touch"), u"touch: Too few arguments\r\n");
}

TEST_F(Level2CommandsTest, AFailingClockIsReportedAndTheFilesKeepTheirTimes) {
  const auto Disk = MakeDisk({}, "printf x | mcopy -m -i $I - ::f.txt && ");
  const std::string Before = Disk->Run("mdir -i $I ::f.txt");
  // Both commands run, and lasterror is read, while the clock fails. The real service returns
  // before the first check, so the checks and later commands do not meet the replacement.
  const auto RealGetTime = std::exchange(gRT->GetTime, kAnswer<EFI_DEVICE_ERROR>);
  const std::u16string Listed = Run(u"ls f.txt");
  const std::u16string Touched = Run(u"touch f.txt");
  const std::u16string Status = Variable(u"lasterror");
  gRT->GetTime = RealGetTime;
  // ls names the service and still lists.
  EXPECT_TRUE(Contains(Listed, u"ls: UEFI function 'gRT->GetTime' returned: Device Error\r\n"))
      << testing::PrintToString(Listed);
  EXPECT_TRUE(Contains(Listed, u"f.txt\r\n"));
  EXPECT_EQ(Touched, u"touch: UEFI function 'gRT->GetTime' returned: Device Error\r\n");
  // touch prints the failure but still ends with success, and the unchanged listing below shows
  // that no time was written.
  EXPECT_EQ(Status, u"0x0");
  EXPECT_EQ(Disk->Run("mdir -i $I ::f.txt"), Before);
}

TEST_F(Level2CommandsTest, CpCopiesFilesAndTreesButNeverAFileOntoItself) {
  // The 5000 random bytes reveal a part that was lost or written in the wrong place. d/big starts
  // with three bytes, so copying over it has to make the file grow.
  const auto Disk = MakeDisk(
      {},
      "D=$(mktemp -d) && mkdir -p \"$D/t/a[1]\" && head -c 5000 /dev/urandom > \"$D/t/big\" && "
      "printf in > \"$D/t/a[1]/x.txt\" && : > \"$D/t/zero\" && mcopy -s -i $I \"$D/t\" :: && "
      "mmd -i $I ::d && printf old | mcopy -i $I - ::d/big && ");
  const std::string Big = Disk->Read("t/big");
  // The destination of a tree must be an existing directory. Once "copy" exists, t is placed
  // inside it as copy\t and not merged into it.
  EXPECT_EQ(Run(u"cp -q -r t copy"), u"cp: 'FS0:\\copy' is not a directory.\r\n");
  EXPECT_EQ(Run(u"mkdir copy"), u"");
  EXPECT_EQ(Run(u"cp -q -r t copy"), u"- [ok]\r\n");
  // Comparing inside EXPECT_TRUE keeps 5000 random bytes out of the message when the check fails.
  EXPECT_TRUE(Disk->Read("copy/t/big") == Big);
  // a[1] is copied by its name, with its contents.
  EXPECT_EQ(Disk->Read("copy/t/a?1?/x.txt"), "in");
  EXPECT_EQ(Disk->Read("copy/t/zero"), "");
  // Over an existing file, once its room is known; a rooted name starts at the map's root.
  EXPECT_EQ(Run(u"cd d"), u"");
  EXPECT_EQ(Run(u"cp -q \\t\\big \\d"), u"- [ok]\r\n");
  EXPECT_TRUE(Disk->Read("d/big") == Big);
  EXPECT_EQ(Run(u"cp -q big \\b2"), u"- [ok]\r\n");
  EXPECT_TRUE(Disk->Read("b2") == Big);
  // The relative name and the full path meet in one file once both are resolved. The refusal must
  // come before the destination is opened for writing, or the source would lose its contents.
  EXPECT_EQ(Run(u"cp -q big fs0:\\d\\big"), u"cp: The source and destination are the same.\r\n");
  EXPECT_TRUE(Disk->Read("d/big") == Big);
  EXPECT_EQ(Run(u"cp -q \\t \\x"), u"cp: Copying a directory requires -r.\r\n");
  EXPECT_EQ(Run(u"cp -q big \\no\\where\\big"),
            u"cp: The specified path does not exist - 'FS0:\\no\\where\\big'\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0x7");
  EXPECT_EQ(Run(u"cp -q none.txt x"), u"cp: File not found - 'none.txt'\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0xE");
  // With -n fsck.fat checks the file system and writes nothing to the image.
  Disk->Run("fsck.fat -n $I");
}

// A refused write leaves an old file as it was and no new one behind. The volume is full, and the
// old file fills its one cluster, so that not even a redirection's tag fits.
TEST_F(Level2CommandsTest, WritesThatCannotFitLeaveTheOldFileWholeAndNoNewOne) {
  // big takes 2500000 bytes of a 4 MiB volume, so a second copy cannot fit. old gets 512 letters
  // "o". For fill, the digits of mdir's "bytes free" line give the exact size that uses up the
  // rest.
  const auto Disk =
      MakeDisk({},
               "head -c 2500000 /dev/zero | mcopy -i $I - ::big && "
               "head -c 512 /dev/zero | tr \\\\0 o | mcopy -i $I - ::old && "
               "head -c $(mdir -i $I :: | grep 'bytes free' | tr -dc 0-9) /dev/zero | "
               "mcopy -i $I - ::fill && ");
  constexpr CHAR16 kNoRoom[] = u"cp: Copy failure: insufficient capacity on destination media.\r\n";
  const std::string Old(512, 'o');
  // The room must be checked with the old file still in place: if it were emptied first, its
  // contents would be gone when the copy is refused.
  EXPECT_EQ(Run(u"cp -q big old"), kNoRoom);
  EXPECT_EQ(Variable(u"lasterror"), u"0xB");
  EXPECT_EQ(Run(u"cp -q big new"), kNoRoom);
  EXPECT_EQ(Variable(u"lasterror"), u"0xB");
  for (const CHAR16* const Line : {u"echo x > new.txt", u"echo x >>a old"}) {
    const std::u16string Said = Run(Line);
    EXPECT_TRUE(Contains(Said, u"Unable to redirect file.\r\n")) << testing::PrintToString(Said);
  }
  EXPECT_EQ(Disk->Read("old"), Old);
  const std::string Listing = Disk->Run("mdir -i $I -b ::");
  // The text "::/new" matches both "new" from cp and "new.txt" from the redirection, so one search
  // covers both.
  EXPECT_EQ(Listing.find("::/new"), std::string::npos) << Listing;
  Disk->Run("fsck.fat -n $I");
}

// The FAT of the 4 MiB FAT16 volume made the folder "loop" its own next cluster: reading it
// fails, and neither a listing nor a copy may pass that off as an empty folder.
constexpr char kLoopedFolder[] =
    "mmd -i $I ::loop && printf x | mcopy -i $I - ::loop/in.txt && mmd -i $I ::fine && "
    "python3 -c 'import struct,sys; d=open(sys.argv[1],\"r+b\"); b=d.read(512); "
    "s,r,n,e,f=struct.unpack_from(\"<H\",b,11)[0],*struct.unpack_from(\"<HBHxxxH\",b,14); "
    "d.seek((r+n*f)*s); root=d.read(e*32); i=root.index(b\"LOOP       \"); "
    "c=struct.unpack_from(\"<H\",root,i+26)[0]; "
    "[(d.seek((r+k*f)*s+2*c), d.write(struct.pack(\"<H\",c))) for k in range(n)]' $I && ";

TEST_F(Level2CommandsTest, AFolderThatCannotBeReadFailsTheListingAndTheCopy) {
  // The script reads the sector size, reserved sectors, FAT count, root entries and FAT size from
  // the boot sector. It finds LOOP's root entry, takes its first cluster c from offset 26, and
  // writes c at byte 2*c of each FAT, so all the copies agree on the loop.
  const auto Disk = MakeDisk({}, kLoopedFolder);
  // The recursion lists the root first and then reports the folder it could not read, under the
  // folder's own name and with the disk's error.
  const std::u16string Deep = Run(u"ls -r");
  EXPECT_TRUE(Contains(Deep, u"Directory of: FS0:\\\r\n"));
  EXPECT_TRUE(Contains(Deep, u"ls: File 'FS0:\\loop' error - Volume Corrupt\r\n"))
      << testing::PrintToString(Deep);
  EXPECT_FALSE(Contains(Deep, u"Invalid argument"));
  EXPECT_EQ(Variable(u"lasterror"), u"0xA");
  EXPECT_EQ(Run(u"ls loop"), u"ls: File 'FS0:\\loop' error - Volume Corrupt\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0xA");
  // A sound folder on the same volume still lists and sets lasterror back to 0, so the error
  // belongs to the one folder.
  EXPECT_TRUE(Contains(Run(u"ls fine"), u"Directory of: FS0:\\fine\\\r\n"));
  EXPECT_EQ(Variable(u"lasterror"), u"0x0");
  EXPECT_EQ(Run(u"mkdir copy"), u"");
  EXPECT_EQ(Run(u"cp -q -r loop copy"), u"cp: File 'FS0:\\loop' error - Volume Corrupt\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0xA");
}

// FS0: and HD0b: name one volume: a file is the same file under either name.
TEST_F(Level2CommandsTest, TwoNamesOfOneVolumeAreOnePlace) {
  const auto Disk = MakeDisk({}, "printf keep | mcopy -i $I - ::a.txt && mmd -i $I ::d && ");
  // The destination is a directory, so the file's name is added to it first; hd0b:\a.txt is then
  // found to be the source itself.
  EXPECT_EQ(Run(u"cp -q fs0:\\a.txt hd0b:\\"), u"cp: The source and destination are the same.\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0x2");
  EXPECT_EQ(Disk->Read("a.txt"), "keep");
  EXPECT_EQ(Run(u"mv fs0:\\a.txt hd0b:\\a.txt"),
            u"Cannot move a directory into itself or its subdirectory.\r\n");
  EXPECT_EQ(Disk->Read("a.txt"), "keep");
  // One volume: a rename, whatever the names.
  EXPECT_EQ(Run(u"mv fs0:\\a.txt hd0b:\\d"), u"Moving FS0:\\a.txt -> FS0:\\d\\a.txt\r\n- [ok]\r\n");
  EXPECT_EQ(Disk->Read("d/a.txt"), "keep");
  EXPECT_EQ(Run(u"cd d"), u"");
  // The current directory was entered through FS0:, and naming it through hd0b: must not get round
  // the refusal to delete it.
  EXPECT_EQ(Run(u"rm hd0b:\\d"), u"Delete error.  Invalid target 'FS0:\\d'\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0x2");
  EXPECT_EQ(Disk->Read("d/a.txt"), "keep");
}

TEST_F(Level2CommandsTest, MvRenamesWithinADiskAndCopiesAcrossDisks) {
  // This disk is reached as fs1:, and the one from MakeDisk as FS0:, although this one is created
  // first.
  ShellDisk Second{2, 1};
  const auto Disk =
      MakeDisk({},
               "D=$(mktemp -d) && mkdir -p \"$D/t/a[1]\" && printf in > \"$D/t/a[1]/x.txt\" && "
               "printf one > \"$D/t/f\" && mcopy -s -i $I \"$D/t\" :: && mmd -i $I ::dir && "
               "printf a | mcopy -i $I - ::a.txt && printf r | mcopy -i $I - ::ro.txt && "
               "mattrib -i $I +r ::ro.txt && ");
  EXPECT_EQ(Run(u"mv a.txt b.txt"), u"Moving FS0:\\a.txt -> FS0:\\b.txt\r\n- [ok]\r\n");
  // Into a directory named without its "\": the file keeps its name there.
  EXPECT_EQ(Run(u"mv b.txt \\dir"), u"Moving FS0:\\b.txt -> FS0:\\dir\\b.txt\r\n- [ok]\r\n");
  EXPECT_EQ(Disk->Read("dir/b.txt"), "a");
  // A target below the source would cut the directory off from the tree, so the move is refused
  // before anything is changed.
  EXPECT_EQ(Run(u"mv dir dir\\in"),
            u"Cannot move a directory into itself or its subdirectory.\r\n");
  EXPECT_EQ(Run(u"mv ro.txt dir"),
            u"Cannot move to or from a read-only file or directory 'FS0:\\ro.txt'\r\n");
  EXPECT_EQ(Run(u"cd dir"), u"");
  // The current directory is \dir itself here. The test has to go back to the root before it can
  // go on moving things.
  EXPECT_EQ(Run(u"mv \\dir \\t"),
            u"Cannot move current working directory or its subdirectory.\r\n");
  EXPECT_EQ(Run(u"cd \\"), u"");
  // Across disks by copy and delete, names taken as they are.
  EXPECT_EQ(Run(u"mv t fs1:\\"), u"Moving FS0:\\t -> fs1:\\t\r\n- [ok]\r\n");
  EXPECT_EQ(Second.Read("t/a?1?/x.txt"), "in");
  EXPECT_EQ(Second.Read("t/f"), "one");
  EXPECT_EQ(Disk->Run("mdir -i $I -b ::").find("::/t"), std::string::npos);
  Disk->Run("fsck.fat -n $I");
  Second.Run("fsck.fat -n $I");
}

// Whether a transfer carries Marker, the text that a test's file holds where the disk breaks.
bool Carries(std::span<const UINT8> Bytes, std::string_view Marker) {
  // The length is passed along, so zero bytes in the data do not end the search. A marker split
  // over two transfers would not be found; it has to lie whole in one.
  return std::string_view{reinterpret_cast<const char*>(Bytes.data()), Bytes.size()}.find(Marker) !=
         std::string_view::npos;
}

TEST_F(Level2CommandsTest, CopiesStopAtDiskErrorsAndABreakKeepsTheSourceOfAMove) {
  ShellDisk Second{2, 1};
  // Each marker lies well past a file's first chunk, so that it breaks the copy in its middle.
  const auto Disk = MakeDisk(
      {},
      "D=$(mktemp -d) && mkdir \"$D/t\" && "
      "{ head -c 40000 /dev/zero; printf READ-FAULT; head -c 30000 /dev/zero; } > \"$D/rd\" && "
      "{ printf WRITE-FAULT; head -c 1000000 /dev/zero; } > \"$D/wr\" && "
      "{ head -c 40000 /dev/zero; printf BREAK-HERE; head -c 30000 /dev/zero; } > \"$D/t/f\" && "
      "mcopy -s -i $I \"$D/rd\" \"$D/wr\" \"$D/t\" :: && ");
  EFI_EVENT Break = nullptr;
  ASSERT_EQ(gBS->CreateEvent(0, 0, nullptr, nullptr, &Break), EFI_SUCCESS);
  ShellLibSetBreakEvent(Break);
  // The hook sees each transfer of the disk, and what it returns decides whether the transfer
  // succeeds. The break marker signals the event and lets the read succeed, so the copy must
  // notice the break on its own.
  Disk->Fault = [Break](bool Write, std::span<const UINT8> Bytes) {
    if (Write) return EFI_SUCCESS;
    if (Carries(Bytes, "BREAK-HERE")) gBS->SignalEvent(Break);
    return Carries(Bytes, "READ-FAULT") ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  };
  // Only the destination's writes fail, once the cache gives the marked part to the disk.
  Second.Fault = [](bool Write, std::span<const UINT8> Bytes) {
    return Write && Carries(Bytes, "WRITE-FAULT") ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  };
  // The message tells which side failed: reading names the source, and writing, in the next case,
  // names the destination.
  EXPECT_EQ(Run(u"cp -q rd fs1:\\rd"), u"cp: reading 'FS0:\\rd': IO Error \r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0x7");
  EXPECT_EQ(Run(u"cp -q wr fs1:\\wr"), u"cp: writing 'fs1:\\wr': IO Error \r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0x7");
  // Second works again from here on, so the failures below come from the first disk or from the
  // break.
  Second.Fault = nullptr;
  // A failed copy between disks is no move: the source stays.
  EXPECT_EQ(Run(u"mv rd fs1:\\moved"),
            u"Moving FS0:\\rd -> fs1:\\moved\r\nmv: reading 'FS0:\\rd': IO Error \r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0x2");
  EXPECT_NE(Disk->Run("mdir -i $I -b ::").find("::/rd"), std::string::npos);
  // A break in the middle of a file ends the move before anything is deleted.
  EXPECT_EQ(Run(u"mv t fs1:\\"), u"Moving FS0:\\t -> fs1:\\t\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0x15");
  EXPECT_EQ(Disk->Read("t/f").size(), 70010u);
  // The shell lets go of the event before it is closed. The hook captured the event too, so it is
  // removed before the disk is used again.
  ShellLibSetBreakEvent(nullptr);
  gBS->CloseEvent(Break);
  Disk->Fault = nullptr;
  Disk->Run("fsck.fat -n $I");
}

TEST_F(Level2CommandsTest, DateAndTimeCheckEveryFieldBeforeTheClockIsSet) {
  // The two-digit year 99 is read as 1999. The standard format lists the day before the month,
  // unlike the plain form.
  EXPECT_EQ(Run(u"date 12/31/99"), u"");
  EXPECT_EQ(Run(u"date"), u"12/31/1999\r\n");
  EXPECT_EQ(Run(u"date -sfo"), u"ShellCommand,\"date\"\r\nDate,\"31\",\"12\",\"1999\"\r\n");
  EXPECT_EQ(Run(u"time 13:45"), u"");
  EXPECT_TRUE(Contains(Run(u"time"), u"13:45:00 ("));
  // A value that the record cannot hold is refused, never cut to fit: 256 + 13 is no 13.
  for (const CHAR16* const Line :
       {u"date 269/1/2020", u"date 1/2", u"date 1-2-2020", u"date 1//2020", u"date 1/2/",
        u"time 269:00", u"time 1:2:3:4", u"time 13:"}) {
    EXPECT_TRUE(Contains(Run(Line), u"Invalid argument")) << testing::PrintToString(Line);
  }
  EXPECT_EQ(Run(u"time -tz 5000"), u"time: Bad value - '5000' for flag - '-tz'\r\n");
  EXPECT_EQ(Run(u"time -d 2"), u"time: Bad value - '2' for flag - '-d'\r\n");
  // -d alone shows the daylight setting, also beside a time, which it does not set.
  EXPECT_TRUE(Contains(Run(u"time 1:00 -d"), u"13:45:"));
  EXPECT_TRUE(Contains(Run(u"time -d"), u" DST: "));
  // The zone is given in minutes, so -60 is shown as one hour, UTC-01:00. The 5000 above is beyond
  // the day of 1440 minutes that the clock's record allows to either side.
  EXPECT_EQ(Run(u"time -tz -60"), u"");
  EXPECT_TRUE(Contains(Run(u"time"), u"(UTC-01:00)"));
  // None of the refused dates, nor the changes of time and zone, has moved the date set at the
  // start.
  EXPECT_EQ(Run(u"date"), u"12/31/1999\r\n");
}

TEST_F(Level2CommandsTest, ResetRefusesConflictsBeforeItWritesAnything) {
  // -fwui would record its wish in the OsIndications variable. The variable must still be absent
  // after the refusal, so the flags have to be checked before it is written. The lines used here
  // are all refused, so no reset takes place.
  EXPECT_EQ(Run(u"reset -w -s -fwui"), u"reset: Too many arguments.\r\n");
  UINT64 Indications = 0;
  UINTN Size = sizeof Indications;
  EXPECT_EQ(gRT->GetVariable(u"OsIndications", &kGlobalVariableGuid, nullptr, &Size, &Indications),
            EFI_NOT_FOUND);
  EXPECT_EQ(Run(u"reset x"), u"reset: Too many arguments.\r\n");
}

// The listings are compared letter for letter with this path. Its last two numbers are the
// partition's first block and its length: 0x2000 blocks of 512 bytes make 4 MiB.
constexpr CHAR16 kDiskPath[] =
    u"PciRoot(0x0)/Pci(0x1,0x0)/HD(1,GPT,00000101-0000-0000-0000-000000000000,0x800,0x2000)";

// Builds the two lines that map prints for a device. The name is set to the right in ten columns,
// so "FS0:" gets six spaces in front. Aliases are passed ready-joined, with ";" between them.
std::u16string Listed(const CHAR16* Name, const CHAR16* Aliases, const CHAR16* Path = kDiskPath) {
  CHAR16 Line[256];
  UnicodeFormat(Line, sizeof Line, u"%10s Alias(s):%s\r\n          %s\r\n", Name, Aliases, Path);
  return Line;
}

TEST_F(Level2CommandsTest, MapShowsEachDeviceUnderTheNamesAskedFor) {
  const auto Disk = MakeDisk({});
  const std::u16string Entry = Listed(u"FS0:", u"HD0b:;BLK0:");
  EXPECT_EQ(Run(u"map"), u"Mapping table\r\n" + Entry);
  // -c lists the device under its consistent name and moves FS0: to the aliases; the default form
  // does the reverse.
  EXPECT_EQ(Run(u"map -c"), u"Mapping table\r\n" + Listed(u"HD0b:", u"FS0:;BLK0:"));
  EXPECT_EQ(Run(u"map -f"), u"Mapping table\r\n" + Entry);
  CHAR16 Handle[64];
  // Handle numbers depend on what else is installed, so the expected one is asked for at run time
  // and written in hexadecimal, as map shows it.
  UnicodeFormat(Handle, sizeof Handle, u"[%02x]", HandleParsingGetHandleIndex(Disk->Handle));
  EXPECT_EQ(Run(u"map -v"), u"Mapping table\r\n" + Entry + u"         Handle:      " + Handle +
                                u"\r\n         Media Type:  HardDisk\r\n"
                                u"         Removable:   No\r\n         Current Dir: FS0:\r\n");
  // The standard format leaves the aliases out while consistent names are asked for.
  EXPECT_EQ(Run(u"map -sfo"), u"ShellCommand,\"map\"\r\nMappings,\"FS0:\",\"" +
                                  std::u16string{kDiskPath} + u"\",\"\"\r\n");
  // One header for all types; a type with nothing to show says so.
  EXPECT_EQ(Run(u"map -t hd,cd"), u"Mapping table\r\n" + Entry + u"map: No mapping found.\r\n");
  EXPECT_TRUE(Contains(Run(u"map -v -t hd"), u"Media Type:  HardDisk"));
  EXPECT_EQ(Run(u"map -t xy"), u"map: Invalid argument - 'xy'\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0x2");
  // The name is accepted without its colon and in small letters, and the entry still stands under
  // FS0: and not under the name asked for.
  EXPECT_EQ(Run(u"map hd0b"), u"Mapping table\r\n" + Entry);
  // An unknown name is only reported.
  EXPECT_EQ(Run(u"map zz"), u"Mapping table\r\nmap: Cannot find mapped device - 'zz'\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0x0");
  EXPECT_EQ(Run(u"map a b c"), u"map: Too many arguments.\r\n");
}

TEST_F(Level2CommandsTest, MapGivesADeviceANameAndTakesItAway) {
  const auto Disk = MakeDisk({}, "printf hi | mcopy -i $I - ::f.txt && ");
  EXPECT_EQ(Run(u"map mine fs0:"), u"Mapping table\r\n" + Listed(u"FS0:", u"HD0b:;BLK0:;mine:"));
  EXPECT_EQ(Run(u"mine:"), u"");
  EXPECT_EQ(Run(u"cd"), u"mine:\r\n");
  EXPECT_EQ(Run(u"type f.txt"), u"hi\r\n");
  // The shell leaves the new name before it is deleted, so the current directory does not hang on
  // a map entry that is gone.
  EXPECT_EQ(Run(u"fs0:"), u"");
  EXPECT_EQ(Run(u"map -d mine"), u"");
  EXPECT_EQ(Run(u"map mine"), u"Mapping table\r\nmap: Cannot find mapped device - 'mine'\r\n");
  // Deleting an unknown name is an error and sets lasterror, while asking to see one, as in the
  // line before, merely prints the message.
  EXPECT_EQ(Run(u"map -d mine"), u"map: Cannot find mapped device - 'mine'\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0x2");
  // By the device's handle number, which is hexadecimal.
  CHAR16 Line[64];
  UnicodeFormat(Line, sizeof Line, u"map 1data %x", HandleParsingGetHandleIndex(Disk->Handle));
  EXPECT_TRUE(Contains(Run(Line), u"BLK0:;1data:\r\n"));
  for (const auto& [Typed, Shown] : std::initializer_list<std::pair<const CHAR16*, const CHAR16*>>{
           {u"map my-name fs0:", u"map: Invalid argument - 'my-name'\r\n"},
           {u"map x:y fs0:", u"map: Invalid argument - 'x:y'\r\n"},
           {u"map x fs9:", u"map: Invalid argument - 'fs9:'\r\n"},
           // A number that names no handle must be a map name.
           {u"map x 7777", u"map: Invalid argument - '7777'\r\n"},
           {u"map -d", u"map: Too few arguments.\r\n"},
           {u"map -d x -r", u"map: Parameters conflict.\r\n"},
       }) {
    EXPECT_EQ(Run(Typed), Shown) << testing::PrintToString(std::u16string{Typed});
  }
  // A handle that no device path names has nothing to map.
  UnicodeFormat(Line, sizeof Line, u"map x %x", HandleParsingGetHandleIndex(gImageHandle));
  ASSERT_EQ(GetHandleDevicePath(gImageHandle), nullptr);
  // "map x " has six characters, so Line + 6 is the handle number as it was typed.
  EXPECT_EQ(Run(Line), u"map: No mappable target found - '" + std::u16string{Line + 6} + u"'\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0x7");
}

TEST_F(Level2CommandsTest, MapUpdatesOnlyNewDevicesAndRebuildsAll) {
  const auto Disk = MakeDisk({});
  EXPECT_EQ(Run(u"map mine fs0:"), u"Mapping table\r\n" + Listed(u"FS0:", u"HD0b:;BLK0:;mine:"));
  // The disk appears after the names were given out, so it has none until map is told to update.
  ShellDisk Second{2, 1};
  const std::u16string SecondPath =
      u"PciRoot(0x0)/Pci(0x2,0x0)/HD(1,GPT,00000102-0000-0000-0000-000000000000,0x800,0x2000)";
  // The new disk gets the next default name and its consistent name; the old names stay.
  EXPECT_EQ(Run(u"map -u"), u"Mapping table\r\n" + Listed(u"FS0:", u"HD0b:;BLK0:;mine:") +
                                Listed(u"FS1:", u"HD1b:", SecondPath.c_str()));
  // -r builds the table anew: the user's own name "mine" is dropped, and the second disk now gets
  // BLK1:, which -u had not given it. The current directory stays at FS0:.
  EXPECT_EQ(Run(u"map -r"), u"Mapping table\r\n" + Listed(u"FS0:", u"HD0b:;BLK0:") +
                                Listed(u"FS1:", u"HD1b:;BLK1:", SecondPath.c_str()));
  EXPECT_EQ(Run(u"cd"), u"FS0:\r\n");
}

// A block device that counts what is read from it, at a path given as text.
struct CountedBlocks {
  static EFI_STATUS EFIAPI Read(EFI_BLOCK_IO_PROTOCOL* This, UINT32, EFI_LBA, UINTN Size,
                                void* Buffer) {
    // The cast from the protocol to the whole object holds because BlockIo is the first member; it
    // must stay first.
    CountedBlocks* const Self = reinterpret_cast<CountedBlocks*>(This);
    // A read of no bytes into no buffer transfers nothing and merely lets a device report a
    // changed medium. Other reads succeed as well but are not counted.
    Self->EmptyReads += Size == 0 && Buffer == nullptr ? 1 : 0;
    return EFI_SUCCESS;
  }
  // The protocol points at this object's own Media, so an object must stay where it was built.
  // Taking the address before Media is initialised is fine, as nothing is read yet. The services
  // other than reading are null and must not be called.
  EFI_BLOCK_IO_PROTOCOL BlockIo{0, &Media, nullptr, Read, nullptr, nullptr};
  EFI_BLOCK_IO_MEDIA Media{};
  UINTN EmptyReads = 0;
  PoolDevicePath Path;
};

TEST_F(Level2CommandsTest, MapTellsMediaTypesAndRemovableDevicesFromTheirPaths) {
  auto* const FromText = LocateProtocolOrNull<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL>();
  CountedBlocks Devices[2];
  const CHAR16* const Paths[] = {u"PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0604,0x0)",
                                 u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x2,0x0)"};
  for (UINTN Index = 0; Index < std::size(Devices); ++Index) {
    Devices[Index].Path = PoolDevicePath{FromText->ConvertTextToDevicePath(Paths[Index])};
    // The first call creates the handle; the path is then added to the same one, so that map finds
    // block device and path together.
    const EFI_HANDLE Handle = Install(Devices[Index].BlockIo);
    Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, Devices[Index].Path.Get(), Handle);
  }
  const std::u16string Shown = Run(u"map -r -v");
  // Media is all zero for both devices, so its removable flag is off. The "Yes" for the second one
  // can therefore come from its USB path alone.
  EXPECT_TRUE(Contains(Shown, u"Media Type:  Floppy\r\n         Removable:   No\r\n"))
      << testing::PrintToString(Shown);
  EXPECT_TRUE(Contains(Shown, u"Media Type:  Unknown\r\n         Removable:   Yes\r\n"));
  // Each whole medium was asked once whether it changed.
  EXPECT_EQ(Devices[0].EmptyReads, 1u);
  EXPECT_EQ(Devices[1].EmptyReads, 1u);
  // These paths yield no consistent names, so -c has nothing to list even though the BLK names
  // exist.
  EXPECT_EQ(Run(u"map -c"), u"Mapping table\r\nmap: No mapping found.\r\n");
  // A pattern takes the matching name of every device.
  EXPECT_EQ(Run(u"map -d blk0"), u"");
  EXPECT_TRUE(Contains(Run(u"map"), u"BLK1:"));
  EXPECT_EQ(Run(u"map -d blk*"), u"");
  EXPECT_EQ(Run(u"map"), u"Mapping table\r\nmap: No mapping found.\r\n");
}

TEST_F(Level2CommandsTest, TimezoneListsShowsAndSetsOnlyKnownZones) {
  EXPECT_EQ(Run(u"timezone -s 5:30"), u"");
  EXPECT_EQ(Run(u"timezone"), u"UTC+05:30\r\n");
  EXPECT_EQ(Run(u"timezone -f"), u"UTC+05:30, Chennai, Kolkata, Mumbai, New Delhi\r\n");
  EXPECT_TRUE(Contains(Run(u"time"), u"(UTC+05:30)"));
  EXPECT_EQ(Run(u"timezone -s -3:30"), u"");
  EXPECT_EQ(Run(u"timezone"), u"UTC-03:30\r\n");
  // 5:31 is a valid time but no zone of the table. 5:286 would turn into 5:30 if its minutes were
  // cut to a byte, since 286 - 256 = 30. The others lack the colon or the digits.
  for (const CHAR16* const Value : {u"5:31", u"5:286", u"530", u"x"}) {
    const std::u16string Line = u"timezone -s " + std::u16string{Value};
    EXPECT_EQ(Run(Line.c_str()),
              u"timezone: Invalid argument - '" + std::u16string{Value} + u"'\r\n");
    EXPECT_EQ(Variable(u"lasterror"), u"0x2");
  }
  EXPECT_EQ(Run(u"timezone"), u"UTC-03:30\r\n");
  EXPECT_EQ(Run(u"timezone -s"), u"timezone: Missing argument for flag - '-s'\r\n");
  EXPECT_EQ(Run(u"timezone -s 1:00 -l"), u"timezone: Invalid argument - '-l or -f'\r\n");
  EXPECT_EQ(Run(u"timezone 1:00"), u"timezone: Too many arguments.\r\n");
  const std::u16string List = Run(u"timezone -l");
  EXPECT_TRUE(List.starts_with(u"UTC-12:00, International Date Line West\r\n"));
  EXPECT_TRUE(List.ends_with(u"UTC+14:00, Line Islands\r\nLOCAL    , Local Time\r\n"));
  // Each zone takes one line, so the line ends count the table, the LOCAL entry included. Adding
  // or removing a zone changes this number.
  EXPECT_EQ(std::count(List.begin(), List.end(), u'\n'), 36);
  EXPECT_EQ(Run(u"timezone -s _LOCAL"), u"");
  EXPECT_EQ(Run(u"timezone"), u"LOCAL\r\n");
  EXPECT_EQ(Run(u"timezone -f"), u"LOCAL    , Local Time\r\n");
  // A zone that the table lacks, set another way, is still shown.
  EXPECT_EQ(Run(u"time -tz 61"), u"");
  EXPECT_EQ(Run(u"timezone -f"), u"UTC+01:01\r\nNo additional information known.\r\n");
}

TEST_F(Level2CommandsTest, CdWithAFlagSaysSoAndStillShowsTheDirectory) {
  const auto Disk = MakeDisk({});
  // With no path beside the flag, cd both reports the flag and shows the directory, as a bare cd
  // would, yet lasterror still records the error.
  EXPECT_EQ(Run(u"cd -x"), u"cd: Unknown flag - '-x'\r\nFS0:\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0x2");
}

}  // namespace
