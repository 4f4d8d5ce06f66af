// Scanning, expansion and running of command lines.
#include <Host/Shell/ShellTest.h>
#include <Library/HiiLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Protocol/ShellDynamicCommand.h>

#include "CommandLine.h"
#include "Environment.h"
#include "Strings.h"

namespace {

// Runs typed lines through the shell's splitter, expander and runner, then checks what a command
// receives and where its result goes. The fixture registers Record in place of real commands;
// Record copies its arguments to mSeenArgv and answers mResult, so a test sets mResult first, runs
// a line and then compares mSeenArgv. Both variables outlive a fixture, so its constructor resets
// them.
std::vector<std::u16string> mSeenArgv;
SHELL_STATUS mResult = SHELL_SUCCESS;

// The words are copied, not pointed to, because the runner puts the shell's own argument vector
// back once the command returns.
SHELL_STATUS EFIAPI Record(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  const EFI_SHELL_PARAMETERS_PROTOCOL* const Parameters = ShellLibParameters();
  mSeenArgv.assign(Parameters->Argv, Parameters->Argv + Parameters->Argc);
  return mResult;
}

class CommandLineTest : public ShellTest {
 protected:
  CommandLineTest() {
    gShellStrings = HiiPublishPackages(kShellStringsGuid, nullptr, {kShellStrings});
    gShellParameters = &Parameters;
    ShellLibSetParameters(&Parameters);
    // The flag after the empty string decides whether a result reaches lasterror: it is true for
    // ls and help, false for echo and if, and ResultsReachTheCallerAndLastError relies on that
    // difference.
    ShellCommandRegisterHandler(u"echo", Record, nullptr, 3, u"", false, nullptr, 0);
    ShellCommandRegisterHandler(u"if", Record, nullptr, 1, u"", false, nullptr, 0);
    ShellCommandRegisterHandler(u"ls", Record, nullptr, 2, u"", true, nullptr, 0);
    ShellCommandRegisterHandler(u"help", Record, nullptr, 3, u"", true, nullptr, 0);
    ShellCommandAddAlias(u"ls", u"dir");
    mSeenArgv.clear();
    mResult = SHELL_SUCCESS;
  }
  ~CommandLineTest() override {
    ShellEnvUnload();
    ShellCommandLibTeardown();
  }

  std::vector<std::u16string> Split(const CHAR16* Line, bool StripQuotes = true) {
    PoolVector<PoolString> Arguments;
    EXPECT_EQ(ShellSplitArgs(Line, StripQuotes, Arguments), EFI_SUCCESS);
    std::vector<std::u16string> Words;
    for (const PoolString& Argument : Arguments) Words.emplace_back(Argument.View());
    return Words;
  }
  // Expansion rewrites its argument, so the literal is copied into a PoolString first.
  std::u16string Expand(const CHAR16* Line) {
    PoolString Text = PoolString::CopyOf(Line);
    EXPECT_EQ(ShellExpandVariables(Text), EFI_SUCCESS);
    return std::u16string{Text.View()};
  }
  std::u16string LastError() const { return ShellEnvGet(u"lasterror"); }

  // Argv points to an empty vector rather than null, which lets a test check by address that the
  // runner restored this very vector.
  CHAR16* NoArguments[1] = {};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{NoArguments, 0, nullptr, nullptr, nullptr};
};

using Words = std::vector<std::u16string>;

TEST_F(CommandLineTest, ArgumentsSplitAtBlanksOutsideQuotesAndCaretsEscape) {
  struct Case {
    const CHAR16* Line;
    Words Stripped;
    Words Kept;
  };
  // Quotes go only when stripping is asked for, but a caret goes either way: a^ b ^"c gives the
  // words [a b] and ["c] in both columns.
  const Case kCases[] = {
      {u"  a  b ", {u"a", u"b"}, {u"a", u"b"}},
      {u"cmd \"a b\" c", {u"cmd", u"a b", u"c"}, {u"cmd", u"\"a b\"", u"c"}},
      {u"x\"a b\"y", {u"xa by"}, {u"x\"a b\"y"}},
      {u"a^ b ^\"c", {u"a b", u"\"c"}, {u"a b", u"\"c"}},
      {u"", {}, {}},
  };
  for (const Case& Each : kCases) {
    EXPECT_EQ(Split(Each.Line), Each.Stripped) << testing::PrintToString(Each.Line);
    EXPECT_EQ(Split(Each.Line, false), Each.Kept) << testing::PrintToString(Each.Line);
  }
  // An unclosed quote ends the arguments.
  EXPECT_EQ(Split(u"a \"b c"), Words{u"a"});
}

TEST_F(CommandLineTest, OnlyAnOpenBarSplitsTheLine) {
  EXPECT_TRUE(ShellContainsSplit(u"ls | more"));
  EXPECT_FALSE(ShellContainsSplit(u"echo \"a | b\""));
  EXPECT_FALSE(ShellContainsSplit(u"echo a ^| b"));
  // The bar that counts is the one after the quoted one.
  const CHAR16* const Line = u"echo \"a|b\" | more";
  // The quoted bar stands at index 7 and the open one at index 11.
  EXPECT_EQ(ShellFindSplit(Line), Line + 11);
}

TEST_F(CommandLineTest, ExpansionReplacesAliasesAndVariablesAndDropsUnresolvedOnes) {
  ASSERT_EQ(ShellEnvSetWorker(u"x", u"5", true), EFI_SUCCESS);
  ASSERT_EQ(ShellEnvSetWorker(u"deep", u"a%x%b", true), EFI_SUCCESS);
  struct Case {
    const CHAR16* Line;
    const CHAR16* Expanded;
  };
  // An unresolved %undefined% vanishes when unquoted, while %nope% inside quotes, a lone percent
  // sign and %1x% stay as typed. The last two rows change the command word: an alias is replaced
  // by its command, and -? puts help in front.
  const Case kCases[] = {
      {u"echo %x%", u"echo 5"},
      {u"echo ^%x^%", u"echo %x%"},
      {u"echo a%undefined%b", u"echo ab"},
      {u"echo 100%", u"echo 100%"},
      {u"echo \"%nope%\"", u"echo \"%nope%\""},
      {u"echo %1x% ok", u"echo %1x% ok"},
      {u"dir fs0:", u"ls fs0:"},
      {u"ls -? x", u"help ls -? x"},
  };
  for (const Case& Each : kCases) {
    EXPECT_EQ(Expand(Each.Line), Each.Expanded) << testing::PrintToString(Each.Line);
  }
  // Each name is replaced once, in the environment's order: a reference in a later value stays
  // unresolved and goes.
  EXPECT_EQ(Expand(u"echo %deep%"), u"echo ab");
}

TEST_F(CommandLineTest, BuiltinsSeeTheirArgumentsAndCommentsAreCut) {
  ASSERT_EQ(ShellRunCommandLine(u"  echo \"a b\" c # gone"), EFI_SUCCESS);
  EXPECT_EQ(mSeenArgv, (Words{u"echo", u"a b", u"c"}));
  // The caret makes # an ordinary word, so the b after it survives too.
  ASSERT_EQ(ShellRunCommandLine(u"echo a ^# b"), EFI_SUCCESS);
  EXPECT_EQ(mSeenArgv, (Words{u"echo", u"a", u"#", u"b"}));
  // The shell's own vector is back afterwards.
  EXPECT_EQ(Parameters.Argv, NoArguments);
  EXPECT_EQ(Parameters.Argc, 0u);
}

TEST_F(CommandLineTest, ResultsReachTheCallerAndLastError) {
  mResult = SHELL_NOT_FOUND;
  EFI_STATUS Command = EFI_SUCCESS;
  // Two results come back: the return value says that the line could be run, and Command holds
  // what the command answered. SHELL_NOT_FOUND is 14, hence 0xE in lasterror.
  EXPECT_EQ(ShellRunCommandLine(u"ls", &Command), EFI_SUCCESS);
  EXPECT_EQ(Command, EFI_NOT_FOUND);
  EXPECT_EQ(LastError(), u"0xE");
  // echo leaves lasterror alone; a failing script-only command stops its script.
  ShellEnvSetWorker(u"lasterror", u"0x0", true);
  EXPECT_EQ(ShellRunCommandLine(u"echo", &Command), EFI_SUCCESS);
  EXPECT_EQ(LastError(), u"0x0");
  // mResult is still SHELL_NOT_FOUND here, yet the line itself now fails with EFI_ABORTED.
  EXPECT_EQ(ShellRunCommandLine(u"if x", &Command), EFI_ABORTED);
}

TEST_F(CommandLineTest, AnUnknownCommandIsReportedAndNotFound) {
  EFI_STATUS Command = EFI_SUCCESS;
  EXPECT_EQ(ShellRunCommandLine(u"frobnicate now", &Command), EFI_SUCCESS);
  EXPECT_EQ(Command, EFI_NOT_FOUND);
  EXPECT_EQ(LastError(), u"0xE");
  EXPECT_EQ(Console.Transcript,
            u"'frobnicate' is not recognized as an internal or external command, operable "
            u"program, or script file.\r\n");
  EXPECT_TRUE(mSeenArgv.empty());
}

// Unlike Record, this handler gets its parameters as an argument. SHELL_ACCESS_DENIED is 15, which
// lasterror shows as 0xF.
SHELL_STATUS EFIAPI RunDynamic(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*, EFI_SYSTEM_TABLE*,
                               EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, EFI_SHELL_PROTOCOL*) {
  mSeenArgv.assign(Parameters->Argv, Parameters->Argv + Parameters->Argc);
  return SHELL_ACCESS_DENIED;
}

TEST_F(CommandLineTest, ADynamicCommandRunsAsTheShellsOwnAndSetsLastError) {
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL Dynamic{u"dyn", RunDynamic, nullptr};
  Install(Dynamic);
  EFI_STATUS Command = EFI_SUCCESS;
  EXPECT_EQ(ShellRunCommandLine(u"DYN a \"b c\"", &Command), EFI_SUCCESS);
  // The name matches without regard to case, but the first argument keeps the spelling that was
  // typed.
  EXPECT_EQ(mSeenArgv, (Words{u"DYN", u"a", u"b c"}));
  EXPECT_EQ(Command, EFI_ACCESS_DENIED);
  EXPECT_EQ(LastError(), u"0xF");
  // A pipe's stages may name it too.
  EXPECT_EQ(ShellRunCommandLine(u"echo x | dyn"), EFI_SUCCESS);
  // Record writes mSeenArgv for echo as well, so finding dyn here shows that the pipe's right-hand
  // stage wrote last.
  EXPECT_EQ(mSeenArgv, Words{u"dyn"});
}

}  // namespace
