// The script-control commands, run as scripts on a FAT volume that mtools made.
#include <chrono>
#include <utility>

#include <Library/FixedAnswer.h>

#include "CommandSetTest.h"

namespace {

// Shows its arguments between "<" and ">"; "-off" switches the echo of script lines off.
SHELL_STATUS EFIAPI Show(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  const EFI_SHELL_PARAMETERS_PROTOCOL* const Parameters = ShellLibParameters();
  // A lone "-off" is the switch; beside another argument it is plain text, so "echo -off x" shows
  // "<-off|x>".
  if (Parameters->Argc == 2 && std::u16string_view{Parameters->Argv[1]} == u"-off") {
    ShellCommandSetEchoOn(false);
    return SHELL_SUCCESS;
  }
  std::u16string Text = u"<";
  for (UINTN Index = 1; Index < Parameters->Argc; ++Index) {
    // The bar goes between arguments, so the tests can see where the shell split a line: echo "a
    // b" shows "<a b>", echo a b shows "<a|b>", and a bare echo shows "<>".
    Text += (Index > 1 ? u"|" : u"") + std::u16string{Parameters->Argv[Index]};
  }
  gST->ConOut->OutputString(gST->ConOut, (Text + u">\r\n").c_str());
  return SHELL_SUCCESS;
}

// The text commands' echo is replaced by one that shows each argument.
class Level1CommandsTest : public CommandSetTest {
 protected:
  Level1CommandsTest() {
    // The lookup's result is used at once, so echo must be registered when this body runs; the
    // base class's constructor has finished by then.
    const_cast<SHELL_COMMAND_ENTRY*>(ShellCommandFind(u"echo"))->Handler = Show;
  }
};

TEST_F(Level1CommandsTest, ConditionsCompareNumbersTextsFilesAndStatuses) {
  struct Case {
    const char* Condition;
    bool Holds;
  };
  // Each row runs with %1 set to ABC. "10 gt 9" compares numbers, while /s compares texts, where
  // "1" sorts before "9". In "-1 ult 0" the unsigned reading turns -1 into the largest number. "a
  // eq b and x" expects the else branch and no message.
  const Case kCases[] = {
      {"%1 == abc", false},
      {"/i %1 == abc", true},
      {"10 gt 9", true},
      {"/s 10 gt 9", false},
      {"-1 lt 0", true},
      {"-1 ult 0", false},
      {"0x10 eq 16", true},
      // Text that only reads as hexadecimal is no number.
      {"a == 10", false},
      {"ABC == abc", false},
      // With /i the comparison ignoring case decides alone.
      {"/i ab ne AB", false},
      {"/i ab eq AB", true},
      // Only the whole word negates.
      {"notes == notes", true},
      {"not notes == notes", false},
      {"not exist x.txt", true},
      {"exist(s0.nsh)", true},
      {"exists s0.nsh", true},
      {"exist *.nsh", true},
      {"isint(0x1F)", true},
      {"isint(1F)", false},
      {"efierror(14) == 0xE", true},
      {"oemerror(14) eq efierror(14)", true},
      {"a eq a or b eq c", true},
      {"a eq b and x", false},
      {"a eq b or b eq b", true},
      {"a eq a and b eq c", false},
      {"profile(Nothing)", false},
  };
  std::vector<std::string> Scripts;
  for (const Case& Each : kCases) {
    // Both branches print, and so does a line behind endif. The exact output then tells which
    // branch ran, that the other was skipped, and that the script went on after the block.
    Scripts.push_back(std::string{"if "} + Each.Condition +
                      " then\necho yes\nelse\necho no\nendif\necho after");
  }
  // The scripts lie on the volume in table order, so a row's index is its script's number. The
  // rows that look for s0.nsh rely on the first script being there.
  const auto Disk = MakeDisk(Scripts);
  for (UINTN Index = 0; Index < std::size(kCases); ++Index) {
    EXPECT_EQ(RunScript(Index, u" ABC"),
              kCases[Index].Holds ? u"<yes>\r\n<after>\r\n" : u"<no>\r\n<after>\r\n")
        << kCases[Index].Condition;
  }
}

// While the first branch is skipped, the inner if, else and endif must be counted. Otherwise the
// inner else would pass for the outer one and "echo x" would run. The last block has no body at
// all and must simply fall through to "echo end".
TEST_F(Level1CommandsTest, SkippedBranchesSkipTheIfBlocksInsideThem) {
  const auto Disk =
      MakeDisk({"if a == b then\n if a == a then\n  echo inner\n else\n  echo x\n endif\n"
                "echo skipped\nelse\n if 1 eq 1 then\n  echo nested\n endif\nendif\n"
                "if 1 eq 1 then\nendif\necho end"});
  EXPECT_EQ(RunScript(0), u"<nested>\r\n<end>\r\n");
}

TEST_F(Level1CommandsTest, MalformedConditionsStopTheScript) {
  struct Case {
    const char* Script;
    std::u16string_view Message;
  };
  const Case kCases[] = {
      {"if a eq b then extra\nendif", u"if: Then cannot be followed by anything"},
      {"if a eq b\nendif", u"No matching 'Then' for 'If' statement found. Line: 2"},
      {"if a eq b then\necho x", u"No matching 'EndIf' for 'If' statement found. Line: 2"},
      {"if a zz b then\nendif", u"Binary operator not found first in 'zz'"},
      {"if a eq b c then\nendif", u"Syntax after b"},
      {"if isint 5 then\nendif", u"Syntax after analyzing isint"},
      {"if not then\nendif", u"Syntax after analyzing not"},
      {"else", u"No matching 'If' for 'Else' statement found. Line: 2"},
      {"endif", u"No matching 'If' for 'EndIf' statement found. Line: 2"},
      {"if a == b then\nelse\nelse\nendif",
       u"No matching 'If' for 'Else' statement found. Line: 4"},
  };
  std::vector<std::string> Scripts;
  for (const Case& Each : kCases) Scripts.push_back(std::string{Each.Script} + "\necho never");
  const auto Disk = MakeDisk(Scripts);
  for (UINTN Index = 0; Index < std::size(kCases); ++Index) {
    const Case& Each = kCases[Index];
    const std::u16string Shown = RunScript(Index);
    EXPECT_NE(Shown.find(Each.Message), std::u16string::npos) << Each.Script;
    EXPECT_NE(Shown.find(u"Script Error Status"), std::u16string::npos) << Each.Script;
    EXPECT_EQ(Shown.find(u"<never>"), std::u16string::npos) << Each.Script;
  }
}

TEST_F(Level1CommandsTest, LoopsRunOverListsRangesAndNestings) {
  struct Case {
    const char* Script;
    std::u16string_view Shown;
  };
  // A range includes its end: (0 10 5) gives 0, 5 and 10. Without a step, (3 1) counts down; with
  // a step that leads away from the end, as in (1 5 -1), the body is skipped and the script goes
  // on. A pattern that matches no file is passed on as it was typed, while a match becomes a full
  // path.
  const Case kCases[] = {
      // A quoted value is one pass; the line that uses it sees its words.
      {"for %a in x \"y z\" w\necho %a\nendfor", u"<x>\r\n<y|z>\r\n<w>\r\n"},
      {"for %f in *.none\necho %f\nendfor", u"<*.none>\r\n"},
      {"for %f in s0.n?h\necho %f\nendfor", u"<FS0:\\s0.nsh>\r\n"},
      {"for %i run (1 3)\necho %i\nendfor", u"<1>\r\n<2>\r\n<3>\r\n"},
      {"for %i run (3 1)\necho %i\nendfor", u"<3>\r\n<2>\r\n<1>\r\n"},
      {"for %i run (0 10 5)\necho %i\nendfor", u"<0>\r\n<5>\r\n<10>\r\n"},
      {"for %i run (-2 0x1)\necho %i\nendfor", u"<-2>\r\n<-1>\r\n<0>\r\n<1>\r\n"},
      {"for %i run (1 5 -1)\necho %i\nendfor\necho done", u"<done>\r\n"},
      {"for %a in 1 2\nfor %b in x y\necho %a%b\nendfor\nendfor",
       u"<1x>\r\n<1y>\r\n<2x>\r\n<2y>\r\n"},
      // The variable is gone after its loop.
      {"for %a in 1\nendfor\necho %a", u"<%a>\r\n"},
  };
  std::vector<std::string> Scripts;
  for (const Case& Each : kCases) Scripts.push_back(Each.Script);
  const auto Disk = MakeDisk(Scripts);
  for (UINTN Index = 0; Index < std::size(kCases); ++Index) {
    EXPECT_EQ(RunScript(Index), kCases[Index].Shown) << kCases[Index].Script;
  }
}

TEST_F(Level1CommandsTest, MalformedLoopsStopTheScript) {
  struct Case {
    const char* Script;
    std::u16string_view Message;
  };
  const Case kCases[] = {
      {"for %i run (1 3\nendfor", u"The argument '(1 3' is incorrect. Line: 2"},
      // A step of 0 would never end.
      {"for %i run (1 3 0)\nendfor", u"The argument '(1 3 0)' is incorrect. Line: 2"},
      {"for %i run (1 x)\nendfor", u"The argument '(1 x)' is incorrect. Line: 2"},
      {"for %i over a\nendfor", u"The argument 'over' is incorrect. Line: 2"},
      {"for ab in a\nendfor", u"The script's Indexvar 'ab' is incorrect"},
      {"for % in a\nendfor", u"The script's Indexvar '%' is incorrect"},
      {"for %a in b", u"No matching 'EndFor' for 'For' statement found. Line: 2"},
      {"endfor", u"No matching 'For' for 'EndFor' statement found. Line: 2"},
      {"for %a in", u"for: Too few arguments"},
  };
  std::vector<std::string> Scripts;
  // For the row without endfor, this added line falls inside the loop's body. It must stay unseen
  // there too, so the missing endfor has to be noticed before the first pass.
  for (const Case& Each : kCases) Scripts.push_back(std::string{Each.Script} + "\necho never");
  const auto Disk = MakeDisk(Scripts);
  for (UINTN Index = 0; Index < std::size(kCases); ++Index) {
    const Case& Each = kCases[Index];
    const std::u16string Shown = RunScript(Index);
    EXPECT_NE(Shown.find(Each.Message), std::u16string::npos) << Each.Script;
    EXPECT_EQ(Shown.find(u"<never>"), std::u16string::npos) << Each.Script;
  }
}

TEST_F(Level1CommandsTest, GotoFindsLabelsOutsideLaterLoopsAndWrapsAround) {
  const auto Disk =
      MakeDisk({"goto first\n:second\necho second\ngoto end\n"
                "for %a in 1\n:first\necho in-loop\nendfor\n"
                ":first\necho first\ngoto second\n:end\necho end",
                "goto nowhere\necho never",
                // Back to a label inside the loop that holds the goto.
                "set -v n 0\nfor %a in x\n:top\necho %a %n%\nif %n% == 0 then\nset -v n 1\n"
                "goto top\nendif\nendfor\necho done"});
  // From the top, the search passes over the ":first" inside the for block and takes the one
  // behind it, so "in-loop" is not shown. ":second" lies above its goto, so that search has to
  // start over at the top of the script.
  EXPECT_EQ(RunScript(0), u"<first>\r\n<second>\r\n<end>\r\n");
  // The list holds one value, x. The jump back stays in the same pass, so %a is still x when %n%
  // has become 1; the second time the condition fails and the loop ends.
  EXPECT_EQ(RunScript(2), u"<x|0>\r\n<x|1>\r\n<done>\r\n");
  const std::u16string Shown = RunScript(1);
  EXPECT_NE(Shown.find(u"No matching ':nowhere' for 'Goto' statement found. Line: 2"),
            std::u16string::npos);
  EXPECT_EQ(Shown.find(u"<never>"), std::u16string::npos);
}

TEST_F(Level1CommandsTest, ShiftMovesTheParametersAndExitEndsTheScriptWithItsCode) {
  const auto Disk = MakeDisk({"shift\necho %0 %1\nshift\necho %0\nshift",
                              "echo one\nexit /b 0x3\necho two", "exit /b abc\necho two"});
  // After one shift %0 is "a" and %1 is "b"; after the next, %0 is "b". With a single parameter
  // left, the third shift has nothing to move up and reports an error.
  EXPECT_EQ(RunScript(0, u" a b"), u"<a|b>\r\n<b>\r\nshift: Too few arguments\r\n");
  EXPECT_EQ(RunScript(1), u"<one>\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0x3");
  // With /b the exit ends the script alone: its code goes to lasterror and the shell is not asked
  // to leave. A code that is no number is refused, and that script runs on to "two".
  EXPECT_FALSE(ShellCommandExitRequested());
  EXPECT_EQ(RunScript(2), u"exit: Invalid argument - 'abc'\r\n<two>\r\n");
}

TEST_F(Level1CommandsTest, StallTakesOnlyOneDecimalOrHexadecimalNumber) {
  const auto Disk = MakeDisk({"stall abc\nstall\nstall 1 2\nstall -x\nstall 0x10\necho ok"});
  // Each refused line prints one message and the script continues. The stall of 0x10, which is 16
  // microseconds, succeeds silently.
  EXPECT_EQ(RunScript(0),
            u"stall: Invalid argument - 'abc'\r\nstall: Too few arguments\r\n"
            u"stall: Too many arguments\r\nstall: Unknown flag - '-x'\r\n<ok>\r\n");
}

TEST_F(Level1CommandsTest, StallWaitsAtLeastItsTimeAndReportsAFailingService) {
  const auto Before = Elapsed();
  Console.Transcript.clear();
  // The argument counts microseconds, so 1000000 has to take at least one second.
  ShellRunCommandLine(u"stall 1000000");
  EXPECT_GE(Elapsed() - Before, std::chrono::seconds{1});
  EXPECT_EQ(Console.Transcript, u"");
  // The replacement answers with an error without waiting. The real service goes back right after
  // the command, before the result is checked.
  const auto RealStall = std::exchange(gBS->Stall, kAnswer<EFI_DEVICE_ERROR>);
  ShellRunCommandLine(u"stall 10");
  gBS->Stall = RealStall;
  EXPECT_EQ(Console.Transcript, u"stall: BootService Stall() failed\r\n");
}

TEST_F(Level1CommandsTest, ScriptCommandsRefuseToRunAtThePrompt) {
  for (const CHAR16* const Line : {u"if a == a then", u"for %a in b", u"goto x", u"shift"}) {
    Console.Transcript.clear();
    ShellRunCommandLine(Line);
    EXPECT_NE(Console.Transcript.find(u"is incorrect outside of a script"), std::u16string::npos)
        << testing::PrintToString(Line);
  }
  Console.Transcript.clear();
  // Unlike the commands above, exit works at the prompt: without /b it asks the shell itself to
  // end and hands over the code.
  EXPECT_EQ(ShellRunCommandLine(u"exit 7"), EFI_SUCCESS);
  EXPECT_TRUE(ShellCommandExitRequested());
  EXPECT_EQ(ShellCommandExitCode(), 7u);
  // The request belongs to the shell's state, not to this fixture, so it is withdrawn for the
  // tests that follow.
  ShellCommandRequestExit(false, 0);
}

}  // namespace
