// The command registry, the built-in aliases, the profiles and the exit request.
#include <Host/Shell/ShellTest.h>
#include <Library/ShellCommandLib.h>

namespace {

SHELL_STATUS EFIAPI Handler(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return SHELL_SUCCESS; }

class CommandsTest : public ShellTest {
 protected:
  ~CommandsTest() override { ShellCommandLibTeardown(); }

  EFI_STATUS Register(const CHAR16* Name, const CHAR16* Profile = u"") {
    return ShellCommandRegisterHandler(Name, Handler, nullptr, 0, Profile, true, nullptr, 1);
  }
  std::vector<std::u16string> Aliases() const {
    std::vector<std::u16string> Names;
    for (const SHELL_ALIAS_ENTRY& Alias : ShellCommandBuiltinAliases()) {
      Names.emplace_back(Alias.Alias.View());
    }
    return Names;
  }
};

TEST_F(CommandsTest, NamesAreFoundIgnoringCaseAndRegisteredOnce) {
  ASSERT_EQ(Register(u"ls"), EFI_SUCCESS);
  EXPECT_EQ(Register(u"LS"), EFI_ALREADY_STARTED);
  EXPECT_EQ(Register(u""), EFI_INVALID_PARAMETER);
  ASSERT_NE(ShellCommandFind(u"Ls"), nullptr);
  EXPECT_EQ(ShellCommandFind(u"Ls")->Name, u"ls");
  EXPECT_EQ(ShellCommandFind(u"lsx"), nullptr);
}

TEST_F(CommandsTest, CommandsAreListedInTheOrderOfTheirNames) {
  for (const CHAR16* Name : {u"ls", u"Cd", u"alias", u"map", u"cp"}) Register(Name);
  std::vector<std::u16string> Names;
  for (const SHELL_COMMAND_ENTRY& Command : ShellCommandList()) Names.emplace_back(Command.Name);
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"alias", u"Cd", u"cp", u"ls", u"map"}));
}

TEST_F(CommandsTest, ProfilesAreListedOnceInRegistrationOrder) {
  EXPECT_EQ(ShellCommandProfiles(), nullptr);
  Register(u"a");
  Register(u"b", u"Driver1");
  Register(u"c", u"Debug1");
  Register(u"d", u"Driver1");
  EXPECT_EQ(std::u16string_view{ShellCommandProfiles()}, u";Driver1;Debug1;");
  // The text holds it already, inside Debug1.
  Register(u"e", u"Debug");
  EXPECT_EQ(std::u16string_view{ShellCommandProfiles()}, u";Driver1;Debug1;");
}

TEST_F(CommandsTest, AliasesStaySortedAndAGivenAgainReplaces) {
  ShellCommandAddAlias(u"rm", u"del");
  ShellCommandAddAlias(u"ls", u"dir");
  ShellCommandAddAlias(u"cp", u"copy");
  ShellCommandAddAlias(u"cd ..", u"cd..");
  ShellCommandAddAlias(u"ls -l", u"DIR");
  EXPECT_EQ(Aliases(), (std::vector<std::u16string>{u"cd..", u"copy", u"del", u"DIR"}));
}

TEST_F(CommandsTest, ExitRequestsToggleAndKeepTheirKind) {
  ShellCommandRequestExit(true, 3);
  EXPECT_TRUE(ShellCommandGetScriptExit());
  EXPECT_FALSE(ShellCommandExitRequested());
  EXPECT_EQ(ShellCommandExitCode(), 3u);
  ShellCommandRequestExit(false, 0);
  EXPECT_FALSE(ShellCommandGetScriptExit());
  ShellCommandRequestExit(false, 5);
  EXPECT_TRUE(ShellCommandExitRequested());
  EXPECT_EQ(ShellCommandExitCode(), 5u);
}

}  // namespace

namespace {

TEST_F(CommandsTest, DumpsSixteenBytesALine) {
  const char Data[] = "0123456789abcdef%\x01\xff";
  ShellCommandDumpHex(2, 0x100, 19, Data);
  EXPECT_EQ(Console.Row(0),
            u"  00000100: 30 31 32 33 34 35 36 37-38 39 61 62 63 64 65 66  *0123456789abcdef*");
  EXPECT_EQ(Console.Row(1), u"  00000110: 25 01 FF                                         *%..*");
}

}  // namespace
