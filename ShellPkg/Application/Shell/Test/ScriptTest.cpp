// Scripts on a FAT volume that mtools made, run through the command line as typed.
#include <Host/Shell/ShellDisk.h>
#include <Host/Shell/ShellTest.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Library/FatLib.h>
#include <Library/HiiLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellMapLib.h>

#include "BreakKeys.h"
#include "CommandLine.h"
#include "Environment.h"
#include "FileObjects.h"
#include "ShellProtocol.h"
#include "Strings.h"

namespace {

// The brackets and bars show where arguments begin and end: "a b" and c print as <a b|c>, and an
// empty last argument leaves a bar before the closing bracket. A lone -off turns the showing of
// script lines off and prints nothing.
SHELL_STATUS EFIAPI Echo(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  const EFI_SHELL_PARAMETERS_PROTOCOL* const Parameters = ShellLibParameters();
  if (Parameters->Argc == 2 && std::u16string_view{Parameters->Argv[1]} == u"-off") {
    ShellCommandSetEchoOn(false);
    return SHELL_SUCCESS;
  }
  std::u16string Text = u"<";
  for (UINTN Index = 1; Index < Parameters->Argc; ++Index) {
    Text += (Index > 1 ? u"|" : u"") + std::u16string{Parameters->Argv[Index]};
  }
  Text += u">\r\n";
  gST->ConOut->OutputString(gST->ConOut, Text.c_str());
  return SHELL_SUCCESS;
}
// Stands for a script-only command that fails, as goto to a missing label does.
SHELL_STATUS EFIAPI Goto(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return SHELL_NOT_FOUND; }
// Fails like Goto but is an ordinary command, so a script goes on after it.
SHELL_STATUS EFIAPI Fail(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return SHELL_ACCESS_DENIED; }
// The true asks for the end of the script only, not of the shell, with 3 as the code. The command
// itself returns success, so the 3 in lasterror can come only from the request.
SHELL_STATUS EFIAPI Leave(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ShellCommandRequestExit(true, 3);
  return SHELL_SUCCESS;
}
// Raises the break from inside a command, so that it falls at a known line. Since the command
// returns success, only the signal can stop the script.
SHELL_STATUS EFIAPI Break(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ShellSignalBreak();
  return SHELL_SUCCESS;
}

// Runs on the real shell protocol and FAT driver. Each test makes its disk as a local object after
// the constructor has installed the driver, and the disk is gone again before the destructor runs.
class ScriptTest : public ShellTest {
 protected:
  ScriptTest() {
    gShellStrings = HiiPublishPackages(kShellStringsGuid, nullptr, {kShellStrings});
    InstallDevicePathProtocols();
    InstallFatDriver(gImageHandle);
    gShellParameters = &Parameters;
    ShellLibSetParameters(&Parameters);
    // These hooks are set before the shell protocol is installed, and cleared by the destructor
    // after it is uninstalled.
    gShellSpecialFiles = {ShellStdOutFile(), ShellStdErrFile(), ShellNulFile(), EnvFileCreate};
    EXPECT_EQ(ShellProtoInstall(gImageHandle), EFI_SUCCESS);
    EXPECT_EQ(ShellLibEnsureInitialized(), EFI_SUCCESS);
    ShellCommandRegisterHandler(u"echo", Echo, nullptr, 3, u"", false, nullptr, 0);
    ShellCommandRegisterHandler(u"goto", Goto, nullptr, 1, u"", true, nullptr, 0);
    ShellCommandRegisterHandler(u"fail", Fail, nullptr, 1, u"", true, nullptr, 0);
    ShellCommandRegisterHandler(u"leave", Leave, nullptr, 1, u"", true, nullptr, 0);
    ShellCommandRegisterHandler(u"brk", Break, nullptr, 1, u"", false, nullptr, 0);
    EXPECT_EQ(ShellStartBreakKeys(true, false), EFI_SUCCESS);
  }
  ~ScriptTest() override {
    // However a script ended, by an error, a break, an exit or the nesting limit, none may still
    // be marked active.
    EXPECT_EQ(ShellCommandGetActiveScript(), nullptr);
    ShellStopBreakKeys();
    ShellCommandLibTeardown();
    ShellProtoFreeDeferred();
    ShellProtoUninstall();
    ShellEnvUnload();
    gShellSpecialFiles = {};
  }

  // Call this once the test's disk exists, since the maps are built from the volumes present at
  // that time. A failed ASSERT ends only this method, not the test that called it.
  void Map() {
    ASSERT_EQ(ShellCommandBuildDefaultMaps(), EFI_SUCCESS);
    ASSERT_EQ(gShellProtocol.SetCurDir(nullptr, u"FS0:\\"), EFI_SUCCESS);
  }
  // Expects success even from scripts that fail, because a script's error is told in the
  // transcript and not in the status of the line. A line that should itself fail has to call
  // ShellRunCommandLine directly.
  std::u16string Run(const CHAR16* Line) {
    Console.Transcript.clear();
    EXPECT_EQ(ShellRunCommandLine(Line), EFI_SUCCESS) << testing::PrintToString(Line);
    return Console.Transcript;
  }
  std::u16string Variable(const CHAR16* Name) {
    const CHAR16* const Value = ShellEnvGet(Name);
    return Value != nullptr ? Value : u"(none)";
  }

  CHAR16* NoArguments[1] = {};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{NoArguments, 0, ShellStdInFile(), ShellStdOutFile(),
                                           ShellStdErrFile()};
};

TEST_F(ScriptTest, LinesGetTheirParametersAndAreShownBeforeTheyRun) {
  // The text passes through printf first, so %%1 here is %1 in the script and \\r\\n is a line
  // end.
  ShellDisk Disk{
      1, 1,
      "printf '# a comment\\r\\n\\r\\necho %%1 %%2 %%3\\r\\n:label\\r\\n"
      "echo a^:b ^#c # gone\\r\\n@echo hidden\\r\\necho %%0\\r\\n' | mcopy -i $I - ::t.nsh"};
  Map();
  // Comments, blank lines and labels are not shown, and neither is a line that starts with @. A
  // line is shown with its parameters filled in: the missing %3 becomes "", a real but empty third
  // argument. The caret before the colon is gone by then, while the one before # is still shown
  // and goes only when the line runs. %0 is the full path of the script.
  EXPECT_EQ(Run(u"t \"a b\" c"),
            u"FS0:\\> echo \"a b\" c \"\"\r\n<a b|c|>\r\n"
            u"FS0:\\> echo a:b ^#c \r\n<a:b|#c>\r\n"
            u"<hidden>\r\n"
            u"FS0:\\> echo FS0:\\t.NSH\r\n<FS0:\\t.NSH>\r\n");
}

TEST_F(ScriptTest, AFailingScriptOnlyCommandStopsTheScriptWithItsLineNumber) {
  ShellDisk Disk{1, 1,
                 "printf '@echo -off\\r\\n# one\\r\\nfail\\r\\necho still\\r\\n\\r\\ngoto x\\r\\n"
                 "echo never\\r\\n' | mcopy -i $I - ::s.nsh"};
  Map();
  const std::u16string Shown = Run(u"s.nsh");
  EXPECT_NE(Shown.find(u"<still>"), std::u16string::npos);  // Other failures go on.
  EXPECT_NE(Shown.find(u"Script Error Status: Aborted (line number 6)"), std::u16string::npos);
  EXPECT_EQ(Shown.find(u"never"), std::u16string::npos);
}

TEST_F(ScriptTest, ExitWithBEndsTheScriptAndLeavesItsCode) {
  ShellDisk Disk{1, 1, "printf 'echo one\\r\\nleave\\r\\necho two\\r\\n' | mcopy -i $I - ::e.nsh"};
  Map();
  const std::u16string Shown = Run(u"e");
  // Lines are shown in this script, so the brackets matter: "<one>" is found only in what echo
  // printed, not in the shown line "echo one".
  EXPECT_NE(Shown.find(u"<one>"), std::u16string::npos);
  EXPECT_EQ(Shown.find(u"<two>"), std::u16string::npos);
  EXPECT_EQ(Variable(u"lasterror"), u"0x3");
  // Both requests must be cleared when the script ends, or the shell would take the exit as meant
  // for itself.
  EXPECT_FALSE(ShellCommandExitRequested());
  EXPECT_FALSE(ShellCommandGetScriptExit());
}

TEST_F(ScriptTest, ABreakStopsTheScriptAfterTheCurrentLine) {
  ShellDisk Disk{1, 1, "printf 'echo one\\r\\nbrk\\r\\necho two\\r\\n' | mcopy -i $I - ::b.nsh"};
  Map();
  const std::u16string Shown = Run(u"b.nsh");
  EXPECT_NE(Shown.find(u"<one>"), std::u16string::npos);
  EXPECT_EQ(Shown.find(u"<two>"), std::u16string::npos);
}

TEST_F(ScriptTest, AScriptsOutputCanBeRedirectedAndPiped) {
  ShellDisk Disk{1, 1,
                 "printf '@echo -off\\r\\necho one\\r\\necho two\\r\\n' | mcopy -i $I - ::o.nsh; "
                 "printf 'echo x | echo y\\r\\n' | mcopy -i $I - ::p.nsh"};
  Map();
  // Both echo commands write into the one file that was opened for the script as a whole, and
  // nothing reaches the console.
  EXPECT_EQ(Run(u"o.nsh >a out.txt"), u"");
  EXPECT_EQ(Disk.Read("out.txt"), "<one>\r\n<two>\r\n");
  // A pipe inside the script writes to the capture of the pipe around it, so only z shows.
  EXPECT_EQ(Run(u"p.nsh | echo z"), u"<z>\r\n");
  EXPECT_EQ(Run(u"p.nsh >a piped.txt"), u"");
  // The first echo's output goes into the inner pipe, and the second does not read it, so only <y>
  // follows. The shown line is redirected as well. It appears although o.nsh turned echo off
  // earlier, so that setting ended with its script.
  EXPECT_EQ(Disk.Read("piped.txt"), "FS0:\\> echo x | echo y\r\n<y>\r\n");
}

TEST_F(ScriptTest, ALineTooLongAfterItsParametersStopsTheScript) {
  // The typed line of 4002 characters is accepted. Filled in three times, the script's first line
  // would need 5 + 3 * 4000 = 12005 characters, and that is what fails.
  const std::string Long(4000, 'x');
  ShellDisk Disk{1, 1, "printf 'echo %%1%%1%%1\\r\\necho after\\r\\n' | mcopy -i $I - ::l.nsh"};
  Map();
  const std::u16string Command = u"l " + std::u16string(Long.begin(), Long.end());
  const std::u16string Shown = Run(Command.c_str());
  EXPECT_NE(Shown.find(u"Script Error Status: Buffer Too Small (line number 1)"),
            std::u16string::npos);
  // Echo is not a script-only command, but here the line fails before any command runs, and that
  // ends the script.
  EXPECT_EQ(Shown.find(u"after"), std::u16string::npos);
}

TEST_F(ScriptTest, ADirectoryIsNoCommandAndAMapChangesTheDirectory) {
  ShellDisk Disk{1, 1, "mmd -i $I ::tools"};
  Map();
  // A directory's name is found on the volume but is not run, and is reported like any unknown
  // command.
  EXPECT_NE(Run(u"tools").find(u"'tools' is not recognized"), std::u16string::npos);
  EXPECT_EQ(Variable(u"lasterror"), u"0xE");
  // Not through Run, which expects success: an unknown map fails the line itself.
  EXPECT_EQ(ShellRunCommandLine(u"fs9:"), EFI_NOT_FOUND);
  EXPECT_NE(Console.Transcript.find(u"'fs9:' is not a valid mapping."), std::u16string::npos);
}

TEST_F(ScriptTest, AScriptThatRunsItselfStopsAtTheNestingLimit) {
  ShellDisk Disk{1, 1,
                 "printf '@echo -off\\r\\necho in\\r\\nself.nsh\\r\\n' | mcopy -i $I - ::self.nsh"};
  Map();
  const std::u16string Shown = Run(u"self.nsh");
  EXPECT_NE(Shown.find(u"Script Error Status: Out of Resources (line number 3)"),
            std::u16string::npos);
  UINTN Runs = 0;
  // Stepping At past the start of each match keeps find from giving the same one again.
  for (UINTN At = 0; (At = Shown.find(u"<in>", At)) != std::u16string::npos; ++At) ++Runs;
  // Each level prints <in> once before it calls the next, so the count is the depth reached: 32
  // levels run and the 33rd is refused.
  EXPECT_EQ(Runs, 32u);
}

}  // namespace
