// The text and console commands at the prompt and in scripts, over a FAT volume that mtools made.
#include <chrono>
#include <span>
#include <string_view>
#include <utility>

#include <Library/FixedAnswer.h>

#include "CommandSetTest.h"

namespace {

// Runs command lines through ShellRunCommandLine and compares what the console recorded, and often
// lasterror as well. Run empties the transcript first, so an expectation sees the output of its
// own command alone. The shell is not reset between the calls of one test: the echo state,
// aliases, screen colours and lasterror carry over, so the order of the lines in a test matters.
// Tests that need files or a script build a disk with MakeDisk and hold on to it while the
// commands run.
class Level3CommandsTest : public CommandSetTest {
 protected:
  // Runs Line at the prompt; returns what it printed and, in Status, what it gave back.
  std::u16string Run(const CHAR16* Line) {
    Console.Transcript.clear();
    ShellRunCommandLine(Line);
    return Console.Transcript;
  }
};

TEST_F(Level3CommandsTest, EchoPrintsItsWordsAndSwitchesTheScriptEcho) {
  EXPECT_EQ(Run(u"echo a  b   c"), u"a b c\r\n");
  // A number with a minus sign is text to print, while the unknown flag -x at the end of this test
  // is refused.
  EXPECT_EQ(Run(u"echo -5"), u"-5\r\n");
  // The text is no format: its escapes are printed marks, its "%s" stays.
  EXPECT_EQ(Run(u"echo 100^%s"), u"100%s\r\n");
  EXPECT_EQ(Run(u"echo -off"), u"");
  EXPECT_EQ(Run(u"echo"), u"Echo is off.\r\n");
  // The flag wins over the words after it: x is not printed, and the bare echo that follows
  // reports the new state.
  EXPECT_EQ(Run(u"echo -on x"), u"");
  EXPECT_EQ(Run(u"echo"), u"Echo is on.\r\n");
  EXPECT_EQ(Run(u"echo -x"), u"echo: Unknown flag - '-x'\r\n");
}

TEST_F(Level3CommandsTest, AliasesAreShownMadeAndDeleted) {
  // The name is right-aligned so that the colon stands in column 13: nine blanks and "dir" make
  // twelve characters. For a volatile alias the first of the twelve is a star.
  EXPECT_EQ(Run(u"alias dir"), u"         dir:ls\r\n");
  EXPECT_EQ(Run(u"alias -v x \"ls -r\""), u"");
  EXPECT_EQ(Run(u"alias x"), u"*          x:ls -r\r\n");
  // At this point x exists as a volatile alias. Defining it again without -v is refused.
  EXPECT_EQ(Run(u"alias x cd"), u"alias: Access denied.\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0xF");
  // The refused command must leave x in place, because the next line still has to delete it.
  EXPECT_EQ(Run(u"alias -d x -v"), u"alias: Too many arguments\r\n");
  EXPECT_EQ(Run(u"alias -d x"), u"");
  EXPECT_EQ(Run(u"alias x"), u"alias: Invalid argument - 'x'\r\n");
  EXPECT_EQ(Run(u"alias -v y"), u"alias: Too few arguments\r\n");
  // With x deleted, the full list holds just the built-in aliases, sorted by name.
  EXPECT_EQ(Run(u"alias"),
            u"         cat:type\r\n        cd..:cd ..\r\n         cd\\:cd \\\r\n        copy:cp\r\n"
            u"         del:rm\r\n         dir:ls\r\n          md:mkdir\r\n         mem:dmem\r\n"
            u"       mount:map\r\n        move:mv\r\n         ren:mv\r\n");
}

TEST_F(Level3CommandsTest, TypeConvertsAsciiAndUcs2Text) {
  // The shell's printf writes exact bytes: a.txt holds a tab, both kinds of line end and a last
  // byte of 0x80 with no line end after it. u.txt starts with the bytes FF FE, the mark of
  // little-endian UCS-2, and ends with the character 0x0001.
  const auto Disk =
      MakeDisk({},
               "printf 'a\\tb%%H\\r\\nc\\nd\\200' | mcopy -i $I - ::a.txt && "
               "printf '\\377\\376h\\000i\\000\\n\\000\\001\\000' | mcopy -i $I - ::u.txt && "
               "printf '\\n' | mcopy -i $I - ::lf.txt && mmd -i $I ::dir && ");
  // Bytes outside the printable range are dots; a lone line feed ends a line; "%H" stays text.
  EXPECT_EQ(Run(u"type a.txt"), u"a.b%H\r\nc\r\nd.\r\n");
  EXPECT_EQ(Run(u"type u.txt"), u"hi\r\n.\r\n");
  // With -a the same file is read byte by byte: the two mark bytes and the zero high bytes turn
  // into dots, and the 0x0A still ends the line, leaving 00 01 00 as three dots.
  EXPECT_EQ(Run(u"type -a u.txt"), u"..h.i.\r\n...\r\n");
  // One line end comes from the file's own line feed, the other is added after the file's text.
  EXPECT_EQ(Run(u"cat lf.txt"), u"\r\n\r\n");
  EXPECT_EQ(Run(u"type -a -u a.txt"), u"type: Invalid argument - '-a & -u'\r\n");
  EXPECT_EQ(Run(u"type"), u"type: Too few arguments\r\n");
  // A directory is reported and the other files are still shown.
  EXPECT_EQ(Run(u"type dir lf.txt"), u"type: 'dir' is a directory\r\n\r\n\r\n");
  // The error of the directory stays in lasterror although lf.txt was shown after it.
  EXPECT_EQ(Variable(u"lasterror"), u"0xE");
  EXPECT_EQ(Run(u"type none.txt"), u"type: Cannot open file - 'none.txt'\r\n");
}

TEST_F(Level3CommandsTest, TypeReportsAFileThatCannotBeReadToTheEnd) {
  // The marker follows 40000 bytes of x. As 40000 is 78 * 512 + 64, it lies wholly inside one
  // 512-byte sector and cannot be split between two sector-sized reads.
  const auto Disk = MakeDisk(
      {},
      "{ head -c 40000 /dev/zero | tr '\\0' x; printf READ-FAULT; } | mcopy -i $I - ::r.txt && ");
  Disk->Fault = [](bool Write, std::span<const UINT8> Bytes) {
    // The bytes have no terminator, so the view takes its length from the span.
    const std::string_view Text{reinterpret_cast<const char*>(Bytes.data()), Bytes.size()};
    return !Write && Text.find("READ-FAULT") != std::string_view::npos ? EFI_DEVICE_ERROR
                                                                       : EFI_SUCCESS;
  };
  const std::u16string Shown = Run(u"type r.txt");
  Disk->Fault = nullptr;
  EXPECT_TRUE(Shown.starts_with(u"xxxx")) << testing::PrintToString(Shown.substr(0, 40));
  // The text read before the fault is shown and its line is ended, so the message starts on a row
  // of its own.
  EXPECT_TRUE(Shown.ends_with(u"x\r\ntype: Operation was not successful on 'r.txt'\r\n"));
  EXPECT_EQ(Variable(u"lasterror"), u"0x2");
}

TEST_F(Level3CommandsTest, HelpListsCommandsAndShowsPages) {
  const std::u16string Listing = Run(u"help");
  // Sorted ignoring case, one line each, then the usage line.
  const UINTN Alias = Listing.find(u"alias         - Displays, creates or deletes UEFI Shell");
  const UINTN Cls = Listing.find(u"cls           - Clears the console output");
  EXPECT_NE(Alias, std::u16string::npos);
  EXPECT_LT(Alias, Cls);
  EXPECT_NE(Listing.find(u"Help usage:help [cmd|pattern|special]"), std::u16string::npos);
  // The alias cat is resolved first, so the page shown is that of type.
  EXPECT_NE(Run(u"help cat").find(u"TYPE [-a|-u] file [file...]"), std::u16string::npos);
  const std::u16string Usage = Run(u"help ver -usage");
  EXPECT_NE(Usage.find(u"VER [-s|-terse]"), std::u16string::npos);
  // With -usage the page is cut down to its usage part, without the explanations of the flags.
  EXPECT_EQ(Usage.find(u"-terse - "), std::u16string::npos);
  EXPECT_NE(Run(u"help special").find(u"Wildcards"), std::u16string::npos);
  EXPECT_EQ(Run(u"help nosuch"), u"No help could be found for command 'nosuch'.\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0xE");
  EXPECT_EQ(Run(u"help ver -usage -v"), u"help: Parameters conflict\r\n");
  // Every page fits its limit.
  for (const SHELL_COMMAND_ENTRY& Command : ShellCommandList()) {
    PoolString Page;
    ASSERT_EQ(ShellManGetHelpText(Command.ManFileName(), Command.Name.CStr(), nullptr, Page),
              EFI_SUCCESS)
        << testing::PrintToString(Command.Name.CStr());
    EXPECT_LT(Page.Length(), 8000u);
  }
}

TEST_F(Level3CommandsTest, VerClsGetmtcAndPauseAtThePrompt) {
  EXPECT_EQ(Run(u"ver -s"), u"2.2\r\n");
  EXPECT_EQ(Run(u"ver -s -t"), u"ver: Flags conflict with - '-t or -terse' and '-s'\r\n");
  EXPECT_EQ(Run(u"ver -terse -_pa"), u"UEFI Interactive Shell v2.2\r\n64\r\n");
  EXPECT_EQ(Run(u"ver x"), u"ver: Too many arguments\r\n");
  // The low four bits are the foreground and the bits above them the background: 0x1E is 30,
  // foreground 14 on background 1, in the order in which -sfo prints them.
  gST->ConOut->SetAttribute(gST->ConOut, 0x1E);
  EXPECT_EQ(Run(u"cls -sfo"), u"ShellCommand,\"cls\"\r\nConOutAttribInfo,\"30\",\"14\",\"1\"\r\n");
  // A single number changes the background alone: foreground 14 is kept, which gives 0x2E.
  Run(u"cls 2");
  EXPECT_EQ(gST->ConOut->Mode->Attribute, 0x2E);
  Run(u"cls 0 15");
  EXPECT_EQ(gST->ConOut->Mode->Attribute, 0x0F);
  // These are the first values past each range: 8 for the background and 16 for the foreground.
  EXPECT_EQ(Run(u"cls 8"), u"cls: Invalid argument - '8'\r\n");
  EXPECT_EQ(Run(u"cls 1 16"), u"cls: Invalid argument - '16'\r\n");
  const std::u16string First = Run(u"getmtc");
  const std::u16string Second = Run(u"getmtc");
  // Sixteen hexadecimal digits of a 64-bit count, then carriage return and line feed.
  EXPECT_EQ(First.size(), 18u);
  EXPECT_NE(First, Second);
  EXPECT_EQ(Run(u"pause"), u"The command 'pause' is not allowed outside of a script\r\n");
}

TEST_F(Level3CommandsTest, GetmtcTellsASecurityRefusalFromAFailingCounter) {
  // The service is swapped in the global boot services table, so the real one must be put back
  // before the test ends.
  const auto RealCount = gBS->GetNextMonotonicCount;
  gBS->GetNextMonotonicCount = kAnswer<EFI_SECURITY_VIOLATION>;
  EXPECT_EQ(Run(u"getmtc"), u"");
  EXPECT_EQ(ShellEnvGet(u"lasterror"), std::u16string_view{u"0x1A"});
  gBS->GetNextMonotonicCount = kAnswer<EFI_DEVICE_ERROR>;
  EXPECT_EQ(Run(u"getmtc"), u"");
  EXPECT_EQ(ShellEnvGet(u"lasterror"), std::u16string_view{u"0x7"});
  gBS->GetNextMonotonicCount = RealCount;
}

TEST_F(Level3CommandsTest, PauseQuitsTheScriptOnQ) {
  const auto Disk = MakeDisk({"pause\necho one\npause -q\necho two"});
  // Both keys are queued before the script starts: x lets the first pause go on and q ends the
  // script at the second, before "two" is echoed.
  Keyboard.Type(u"xq");
  const std::u16string Shown = RunScript(0);
  EXPECT_NE(Shown.find(u"Enter 'q' to quit, any other key to continue:"), std::u16string::npos);
  EXPECT_NE(Shown.find(u"one\r\n"), std::u16string::npos);
  EXPECT_EQ(Shown.find(u"two"), std::u16string::npos);
}

}  // namespace
