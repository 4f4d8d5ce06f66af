// The shell's life on the host: banner, prompt, lines typed, start options and exit.
#include <Host/Shell/ShellTest.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>

#include "Environment.h"
#include "Shell.h"

namespace {

// Set by a test before Run and read by Leave. It lives at namespace scope because a handler is a
// plain function that gets no fixture.
UINT64 mExitCode;

// Stands for the exit command: it asks the shell to end with a code.
SHELL_STATUS EFIAPI Leave(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ShellCommandRequestExit(false, mExitCode);
  return SHELL_SUCCESS;
}

// Returns an error without requesting an exit, so the shell has only the command's own status to
// pass on.
SHELL_STATUS EFIAPI Fail(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return SHELL_ACCESS_DENIED; }

// Registers two commands, queues keys and lets ShellMain run to its end on the fake console. Keys
// must be typed before Run, because ShellMain returns only once the shell has ended.
class ShellMainTest : public ShellTest {
 protected:
  ShellMainTest() {
    ShellCommandRegisterHandler(u"leave", Leave, nullptr, 1, u"", true, nullptr, 0);
    ShellCommandRegisterHandler(u"fail", Fail, nullptr, 1, u"", true, nullptr, 0);
    mExitCode = 0;
  }
  ~ShellMainTest() override {
    ShellCommandLibTeardown();
    // A request left standing would reach the next test. The check is needed because the same
    // call, with the same arguments, raises a request in Leave when mExitCode is 0.
    if (ShellCommandExitRequested()) ShellCommandRequestExit(false, 0);
  }

  // Copies the options into mOptions, since LoadedImage keeps a bare pointer to them. The size is
  // in bytes and leaves out the terminator: "Shell.efi -bogus" has 16 characters and gives 32.
  // Without an argument it is 0, which stands for missing load options.
  EFI_STATUS Run(std::u16string_view Options = {}) {
    mOptions = Options;
    LoadedImage.LoadOptions = mOptions.data();
    LoadedImage.LoadOptionsSize = static_cast<UINT32>(mOptions.size() * sizeof(CHAR16));
    return ShellMain(gImageHandle, gST);
  }
  // Reads the console from the top and drops the blank rows at the end, so back() is the last line
  // written. Blank rows in between stay and keep their index.
  std::vector<std::u16string> Screen() const {
    std::vector<std::u16string> Rows;
    for (UINTN Row = 0; Row < FakeConsole::kRows; ++Row) Rows.push_back(Console.Row(Row));
    while (!Rows.empty() && Rows.back().empty()) Rows.pop_back();
    return Rows;
  }

 private:
  std::u16string mOptions;
};

TEST_F(ShellMainTest, ShowsTheBannerAndRunsTypedLinesUntilAnExit) {
  mExitCode = 3;
  // Both lines wait in the keyboard before the shell starts. The first names no command, and the
  // shell must survive it to reach the second.
  Keyboard.Type(u"frob\rleave\r");
  EXPECT_EQ(Run(u"Shell.efi -nostartup"), EFI_STATUS{3});
  const std::vector<std::u16string> Rows = Screen();
  ASSERT_EQ(Rows.size(), 8u);
  EXPECT_EQ(Rows[0], u"UEFI Interactive Shell v2.2");
  EXPECT_EQ(Rows[1], u"Corvat");
  EXPECT_EQ(Rows[2].substr(0, 7), u"UEFI v2");
  EXPECT_EQ(Rows[3].substr(0, 27), u"No SimpleTextInputEx was fo");
  EXPECT_EQ(Rows[4], u"Shell> frob");
  EXPECT_EQ(Rows[5].substr(0, 30), u"'frob' is not recognized as an");
  EXPECT_EQ(Rows[7], u"Shell> leave");
  // The shell takes its parameters' protocol away again.
  void* Interface = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(gImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL::kGuid, &Interface),
            EFI_UNSUPPORTED);
}

TEST_F(ShellMainTest, SetsTheReadOnlyDefaults) {
  Keyboard.Type(u"leave\r");
  Run(u"Shell.efi -noversion -nonest -nostartup");
  for (const auto& [Name, Value] : {std::pair{u"uefishellsupport", u"3"},
                                    {u"uefishellversion", u"2.2"},
                                    {u"nonesting", u"True"}}) {
    const auto Stored = Variables.Get(Name, kShellVariableGuid);
    ASSERT_TRUE(Stored) << testing::PrintToString(std::u16string{Name});
    // The size takes part in the comparison: "3" must be stored as 2 bytes, and a stored
    // terminator would make the strings differ.
    EXPECT_EQ(std::u16string(reinterpret_cast<const CHAR16*>(Stored->data()),
                             Stored->size() / sizeof(CHAR16)),
              Value);
  }
  EXPECT_EQ(Screen().back(), u"Shell> leave");
}

TEST_F(ShellMainTest, TheCountdownEndsAtAKeyAndEscSkipsTheStartupScript) {
  // ESC is already waiting when the countdown starts, so only 1 of its 3 seconds passes.
  Keyboard.Press(SCAN_ESC);
  Keyboard.Type(u"leave\r");
  Run(u"Shell.efi -noversion -delay 3");
  const std::vector<std::u16string> Rows = Screen();
  ASSERT_GE(Rows.size(), 2u);
  EXPECT_EQ(Rows[Rows.size() - 2],
            u"Press ESC in 3 seconds to skip startup.nsh or any other key to continue.");
  EXPECT_EQ(Rows.back(), u"Shell> leave");
  EXPECT_EQ(Elapsed(), std::chrono::seconds{1});
}

TEST_F(ShellMainTest, NoConsoleInReadsNoKeyAndGivesTheConsoleBack) {
  // The checksum runs over HeaderSize bytes, so the size must cover the whole table for a changed
  // ConIn to show in it.
  gST->Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  Keyboard.Type(u"x");
  EXPECT_EQ(Run(u"Shell.efi -noversion -noconsolein"), EFI_SUCCESS);
  EXPECT_EQ(gST->ConIn, &Keyboard.In);
  // The typed "x" must still be queued: the shell ended without reading it.
  EXPECT_EQ(Keyboard.Keys.size(), 1u);
  // A table's CRC32 is computed with its own field set to zero, so the kept value is taken out
  // first.
  const UINT32 Kept = std::exchange(gST->Hdr.CRC32, 0);
  UINT32 Crc = 0;
  gBS->CalculateCrc32(&gST->Hdr, gST->Hdr.HeaderSize, &Crc);
  EXPECT_EQ(Kept, Crc);
}

TEST_F(ShellMainTest, ShellOptStandsInForMissingLoadOptions) {
  // Stored without a terminator, as a platform may write it.
  constexpr std::u16string_view kOptions = u"Shell.efi -noversion -nostartup";
  // Writes 31 characters as 62 bytes, so a reader has to go by the size to find the end.
  Variables.Set(u"ShellOpt", kShellVariableGuid,
                AsBytes(kOptions.data(), kOptions.size() * sizeof(CHAR16)),
                EFI_VARIABLE_BOOTSERVICE_ACCESS);
  Keyboard.Type(u"leave\r");
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Screen().front().substr(0, 27), u"No SimpleTextInputEx was fo");
  // Load options win over it.
  Keyboard.Type(u"leave\r");
  EXPECT_EQ(Run(u"Shell.efi -nostartup"), EFI_SUCCESS);
  // The variable still says -noversion, so the banner shows that it was not consulted.
  EXPECT_EQ(Screen().front(), u"UEFI Interactive Shell v2.2");
}

TEST_F(ShellMainTest, AnUnknownOptionEndsTheShell) {
  // No key is typed, so the shell has to give up before it prompts.
  EXPECT_EQ(Run(u"Shell.efi -bogus"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Screen().back(), u"The argument '-bogus' is incorrect.");
}

TEST_F(ShellMainTest, ExitGivesTheNamedProgramsStatus) {
  EXPECT_EQ(Run(u"Shell.efi -noversion -exit fail"), EFI_STATUS{SHELL_ACCESS_DENIED});
  // A program that asks for an exit itself keeps its own code. Each image starts with no request.
  ShellCommandRequestExit(false, 0);
  mExitCode = 3;
  EXPECT_EQ(Run(u"Shell.efi -noversion -exit leave"), EFI_STATUS{3});
}

TEST_F(ShellMainTest, StartOptionsReadTheDelayInBothForms) {
  struct Case {
    std::vector<std::u16string> Words;
    UINTN Delay;
    std::u16string FileName;
    std::u16string FileOptions;
  };
  // A delay that is not given stays 5. In the third case "x" is no number, so it becomes the file
  // name and the delay keeps its 5. Words after the file name are joined again, and "a b" gets
  // quotes so that it remains one argument.
  const Case kCases[] = {
      {{u"Shell.efi", u"-delay:2"}, 2, u"", u""},
      {{u"Shell.efi", u"-delay", u"2"}, 2, u"", u""},
      {{u"Shell.efi", u"-delay", u"x"}, 5, u"x", u""},
      {{u"Shell.efi", u"-nointerrupt"}, 0, u"", u""},
      {{u"Shell.efi", u"script.nsh", u"a b", u"c"}, 5, u"script.nsh", u"\"a b\" c"},
  };
  for (const Case& Each : kCases) {
    // The parser takes writable strings, hence the copy. Argv points into it, so Words must
    // neither grow nor go away before the checks are done.
    std::vector<std::u16string> Words = Each.Words;
    std::vector<CHAR16*> Argv;
    for (std::u16string& Word : Words) Argv.push_back(Word.data());
    ShellStartSettings Settings;
    ASSERT_EQ(ShellParseStartOptions(Argv, Settings), EFI_SUCCESS);
    EXPECT_EQ(Settings.Delay, Each.Delay);
    EXPECT_EQ(Settings.FileName.View(), Each.FileName);
    EXPECT_EQ(Settings.FileOptions.View(), Each.FileOptions);
  }
}

}  // namespace
