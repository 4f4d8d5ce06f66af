// Redirection and pipes, through the command line, over files in memory.
#include <optional>

#include <Host/Shell/ShellTest.h>
#include <Library/HiiLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>

#include "CommandLine.h"
#include "Environment.h"
#include "FileObjects.h"
#include "Strings.h"

namespace {

using Bytes = std::vector<UINT8>;

// Prints its arguments and a line end on the console.
SHELL_STATUS EFIAPI Echo(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  // The arguments come from the library's current parameters, not from the handle or table that
  // the command is given. Index starts at 1 because Argv[0] is the command's own name.
  const EFI_SHELL_PARAMETERS_PROTOCOL* const Parameters = ShellLibParameters();
  std::u16string Text;
  for (UINTN Index = 1; Index < Parameters->Argc; ++Index) {
    Text += (Index > 1 ? u" " : u"") + std::u16string{Parameters->Argv[Index]};
  }
  Text += u"\r\n";
  // This goes through the console protocol rather than a file handle, so a redirection of echo is
  // seen only if the shell also replaces gST->ConOut. Spill covers the way through the standard
  // output handle.
  gST->ConOut->OutputString(gST->ConOut, Text.c_str());
  return SHELL_SUCCESS;
}

// Keeps the bytes of its standard input.
Bytes mInput;
SHELL_STATUS EFIAPI Cat(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  EFI_FILE_PROTOCOL* const In = static_cast<EFI_FILE_PROTOCOL*>(ShellLibParameters()->StdIn);
  mInput.clear();
  for (;;) {
    UINT8 Chunk[64];
    // Read takes the room in Size and leaves the byte count there, so Size must be set again
    // before each call. A successful read of zero bytes is the end of the input.
    UINTN Size = sizeof(Chunk);
    if (EFI_ERROR(In->Read(In, &Size, Chunk)) || Size == 0) break;
    mInput.insert(mInput.end(), Chunk, Chunk + Size);
  }
  // What came in goes out again, but for the tag, so that a further stage sees it.
  const UINTN Skipped = mInput.size() >= 2 && mInput[0] == 0xFF && mInput[1] == 0xFE ? 2 : 0;
  // For FF FE 61 00, Skipped is 2 and the two bytes 61 00 are passed on. Input without the tag,
  // such as ASCII, is passed on whole.
  UINTN Size = mInput.size() - Skipped;
  EFI_FILE_PROTOCOL* const Out = static_cast<EFI_FILE_PROTOCOL*>(ShellLibParameters()->StdOut);
  // When standard output is the console's own file nothing is written, so a cat at the end of a
  // pipe leaves the transcript empty and its input is checked through mInput.
  if (Out != ShellStdOutFile()) Out->Write(Out, &Size, mInput.data() + Skipped);
  return SHELL_SUCCESS;
}

// Writes each argument to its standard output on its own.
SHELL_STATUS EFIAPI Spill(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  const EFI_SHELL_PARAMETERS_PROTOCOL* const Parameters = ShellLibParameters();
  for (UINTN Index = 1; Index < Parameters->Argc; ++Index) {
    // The result is not looked at, so spill reports success even when a write fails. In the full
    // volume test the failure therefore has to come from the shell's own record of it.
    ShellLibWriteToStdOut(Parameters->Argv[Index]);
  }
  return SHELL_SUCCESS;
}

// Gives the bytes of a UCS-2 file, low byte first: "a" becomes FF FE 61 00. Empty text still gives
// the two bytes of the tag, which differs from an empty file.
Bytes Ucs2(std::u16string_view Text, bool Tagged = true) {
  Bytes Data;
  if (Tagged) Data = {0xFF, 0xFE};
  for (const CHAR16 Character : Text) {
    Data.push_back(static_cast<UINT8>(Character));
    Data.push_back(static_cast<UINT8>(Character >> 8));
  }
  return Data;
}
Bytes Ascii(std::string_view Text) { return {Text.begin(), Text.end()}; }

// Every test builds this fixture anew, so files, variables and handlers start fresh. The
// destructor holds checks that apply after each test, whatever its commands did.
class RedirectionTest : public ShellTest {
 protected:
  RedirectionTest() {
    gShellStrings = HiiPublishPackages(kShellStringsGuid, nullptr, {kShellStrings});
    gShellParameters = &Parameters;
    ShellLibSetParameters(&Parameters);
    // Errors go to the same console as output, so one transcript holds both in the order they were
    // written.
    gST->StdErr = &Console.Out;
    gST->Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
    Files.Directory.clear();  // No current directory, so that names are taken as given.
    // The fake protocol is in place before the library is initialized, and the destructor releases
    // the library's protocols before it takes this one away again.
    Install(Files.Protocol, gImageHandle);
    ShellLibEnsureInitialized();
    ShellCommandRegisterHandler(u"echo", Echo, nullptr, 3, u"", false, nullptr, 0);
    ShellCommandRegisterHandler(u"cat", Cat, nullptr, 3, u"", false, nullptr, 0);
    ShellCommandRegisterHandler(u"spill", Spill, nullptr, 3, u"", true, nullptr, 0);
    // mInput is global and outlives a fixture. Without this, bytes from an earlier test could
    // satisfy or spoil a check here.
    mInput.clear();
  }
  // The checks come before the teardown, while the state is still as the last command left it:
  // each redirection must have closed its files and put the console and the standard output back,
  // also when it was refused.
  ~RedirectionTest() override {
    EXPECT_EQ(Files.OpenHandles(), 0u);
    EXPECT_EQ(gST->ConOut, &Console.Out);
    EXPECT_EQ(Parameters.StdOut, ShellStdOutFile());
    ShellLibReleaseProtocols();
    gBS->UninstallProtocolInterface(gImageHandle, &EFI_SHELL_PROTOCOL::kGuid, &Files.Protocol);
    ShellEnvUnload();
    ShellCommandLibTeardown();
  }

  // Clears the transcript first, so a check after several runs sees only the last one. The result
  // is the status of running the line; a command that is not found still gives EFI_SUCCESS and
  // shows in lasterror.
  EFI_STATUS Run(const CHAR16* Line) {
    Console.Transcript.clear();
    return ShellRunCommandLine(Line);
  }
  // A missing variable becomes "(none)", so that it can be compared like any text and no string is
  // built from a null pointer.
  std::u16string Variable(const CHAR16* Name) {
    const CHAR16* const Value = ShellEnvGet(Name);
    return Value != nullptr ? Value : u"(none)";
  }

  FakeShellFiles Files;
  // Declared before Parameters, which points to it. With Argc 0 the single null entry only gives
  // Argv something valid to point at.
  CHAR16* NoArguments[1] = {};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{NoArguments, 0, ShellStdInFile(), ShellStdOutFile(),
                                           ShellStdErrFile()};
};

constexpr CHAR16 kRedirectFailed[] = u"Unable to redirect file.\r\n";

TEST_F(RedirectionTest, OutputFilesAreUnicodeWithTheTagOrAscii) {
  ASSERT_EQ(Run(u"echo hi > u.txt"), EFI_SUCCESS);
  ASSERT_EQ(Run(u"echo hi >a a.txt"), EFI_SUCCESS);
  // With the tag "hi" and its line end take 2 + 8 = 10 bytes, in ASCII 4.
  EXPECT_EQ(Files.Files[u"u.txt"], Ucs2(u"hi\r\n"));
  EXPECT_EQ(Files.Files[u"a.txt"], Ascii("hi\r\n"));
  EXPECT_TRUE(Console.Transcript.empty());
  // Appending keeps the kind of the file, and one tag.
  ASSERT_EQ(Run(u"echo more >> u.txt"), EFI_SUCCESS);
  // The 1 names standard output and belongs to the operator. Were it an argument, the file would
  // gain "more 1".
  ASSERT_EQ(Run(u"echo more 1>>a a.txt"), EFI_SUCCESS);
  EXPECT_EQ(Files.Files[u"u.txt"], Ucs2(u"hi\r\nmore\r\n"));
  EXPECT_EQ(Files.Files[u"a.txt"], Ascii("hi\r\nmore\r\n"));
  // Replacing starts afresh.
  ASSERT_EQ(Run(u"echo new > u.txt"), EFI_SUCCESS);
  EXPECT_EQ(Files.Files[u"u.txt"], Ucs2(u"new\r\n"));
}

TEST_F(RedirectionTest, AppendingToTheErrorFileGoesToItsEnd) {
  ASSERT_EQ(Run(u"echo x 2>> e.txt"), EFI_SUCCESS);
  ASSERT_EQ(Run(u"echo x 2>> e.txt"), EFI_SUCCESS);
  // Uses the error console after the command has ended, so the pointer must be good again. The
  // empty string adds nothing to the transcript.
  gST->StdErr->OutputString(gST->StdErr, u"");
  EXPECT_EQ(Files.Files[u"e.txt"], Ucs2(u""));  // A new file gets the tag, once.
  EXPECT_EQ(Console.Transcript, u"x\r\n");
}

TEST_F(RedirectionTest, RefusedRedirectionsRunNothing) {
  Files.Files[u"a.txt"] = Ascii("old");
  Files.Files[u"u.txt"] = Ucs2(u"old");
  // This variable exists before the table runs, and output to it is refused. The variable x in a
  // later test, which a redirection made, does take more output.
  ASSERT_EQ(ShellEnvSetWorker(u"keep", u"1", false), EFI_SUCCESS);
  struct Case {
    const CHAR16* Line;
    EFI_STATUS Status;
  };
  // The same operator twice is redundant and gives EFI_NOT_FOUND; two different operators for
  // standard output give EFI_INVALID_PARAMETER. File names are compared without regard to case,
  // and appending must match the kind of file: a.txt is ASCII, u.txt has the tag.
  const Case kCases[] = {
      {u"echo a > one.txt > two.txt", EFI_NOT_FOUND},
      {u"echo a > one.txt 1> two.txt", EFI_INVALID_PARAMETER},
      {u"echo a > one.txt >v x", EFI_INVALID_PARAMETER},
      {u"echo a > one.txt 2> ONE.TXT", EFI_INVALID_PARAMETER},
      {u"echo a >> a.txt", EFI_INVALID_PARAMETER},
      {u"echo a >>a u.txt", EFI_INVALID_PARAMETER},
      {u"echo a >v keep", EFI_INVALID_PARAMETER},
      {u"echo a >v cwd", EFI_INVALID_PARAMETER},
      {u"echo a >v lasterror", EFI_INVALID_PARAMETER},
      {u"echo a > \"\"", EFI_INVALID_PARAMETER},
      {u"echo a <v empty", EFI_INVALID_PARAMETER},
      {u"echo a < missing.txt", EFI_NOT_FOUND},
  };
  for (const Case& Each : kCases) {
    EXPECT_EQ(Run(Each.Line), Each.Status) << testing::PrintToString(Each.Line);
    // EFI_NOT_FOUND stands for two refusals here. With a "<" in the line it is the missing input
    // file, without one it is the repeated operator.
    const std::u16string Message =
        Each.Status == EFI_NOT_FOUND &&
                std::u16string_view{Each.Line}.find(u"<") == std::u16string_view::npos
            ? u"Redundant redirection specified.\r\n"
            : kRedirectFailed;
    EXPECT_EQ(Console.Transcript.substr(0, Message.size()), Message)
        << testing::PrintToString(Each.Line);
    EXPECT_EQ(Console.Transcript.find(u"a\r\n"), std::u16string::npos);
  }
  // A target already open does not take the message, and goes again when it is new.
  EXPECT_EQ(Run(u"echo a > out.txt < missing.txt"), EFI_NOT_FOUND);
  // The array's size counts the terminator, which the transcript does not hold, hence the minus
  // one.
  EXPECT_EQ(Console.Transcript.substr(0, std::size(kRedirectFailed) - 1), kRedirectFailed);
  EXPECT_FALSE(Files.Files.contains(u"out.txt"));
  EXPECT_EQ(Run(u"echo a >> u.txt < missing.txt"), EFI_NOT_FOUND);
  EXPECT_EQ(Files.Files[u"u.txt"], Ucs2(u"old"));
  EXPECT_FALSE(Files.Files.contains(u"one.txt"));
  EXPECT_FALSE(Files.Files.contains(u"two.txt"));
  EXPECT_EQ(Files.Files[u"a.txt"], Ascii("old"));
  EXPECT_EQ(Variable(u"keep"), u"1");
  EXPECT_EQ(Variable(u"cwd"), u"(none)");
}

// Room for the tag and "ab", then a little: the long piece fails, and "x", which would fit, is
// not let through after it. Either way the command fails, having said so; a file that it made
// goes again, one that was there keeps what was written.
TEST_F(RedirectionTest, OutputThatFillsTheVolumeFailsTheCommand) {
  // An empty Before means that no file exists at the start, an empty Kept that none may exist at
  // the end. Ucs2(u"") is something else, a file that holds just the tag.
  struct Case {
    const CHAR16* Line;
    std::optional<Bytes> Before;
    std::optional<Bytes> Kept;
  };
  const Case kCases[] = {
      {u"spill ab cdefghijkl x > out.txt", {}, {}},
      {u"echo ab cdefghijkl x > out.txt", {}, {}},
      {u"spill ab cdefghijkl x >> out.txt", Ucs2(u""), Ucs2(u"ab")},
      {u"spill ab cdefghijkl x > out.txt", Ucs2(u"old"), Ucs2(u"ab")},
  };
  for (const Case& Each : kCases) {
    Files.Files.erase(u"out.txt");
    if (Each.Before) Files.Files[u"out.txt"] = *Each.Before;
    // Set for each case, since writing uses it up. Of the 9 bytes the tag takes 2 and "ab" 4;
    // "cdefghijkl" needs 20 and fails, while "x" needs only 2. Echo writes its 17 characters as
    // one piece of 34 bytes, so nothing of it fits.
    Files.SpaceLeft = 2 + 4 + 3;
    EXPECT_EQ(Run(Each.Line), EFI_VOLUME_FULL) << testing::PrintToString(Each.Line);
    if (Each.Kept) {
      EXPECT_EQ(Files.Files[u"out.txt"], *Each.Kept) << testing::PrintToString(Each.Line);
    } else {
      EXPECT_FALSE(Files.Files.contains(u"out.txt")) << testing::PrintToString(Each.Line);
    }
    EXPECT_EQ(Console.Transcript,
              std::u16string{kRedirectFailed} + u"Command Error Status: Volume Full\r\n");
    // The variable holds the status without its error bit: EFI_VOLUME_FULL is 11, shown as 0xB.
    EXPECT_EQ(Variable(u"lasterror"), u"0xB");
  }
}

TEST_F(RedirectionTest, TokensInQuotesAndTextAfterTheTargetStay) {
  ASSERT_EQ(Run(u"echo \"a > b\""), EFI_SUCCESS);
  EXPECT_EQ(Console.Transcript, u"a > b\r\n");
  // The quotes keep the space in the file name. The word after the target reaches neither the name
  // nor echo, so the file holds only "x" and its line end.
  ASSERT_EQ(Run(u"echo x > \"my file.txt\" dropped"), EFI_SUCCESS);
  EXPECT_EQ(Files.Files[u"my file.txt"], Ucs2(u"x\r\n"));
}

TEST_F(RedirectionTest, VariablesTakeOutputAndGiveInput) {
  ASSERT_EQ(Run(u"echo hi >v x"), EFI_SUCCESS);
  // Echo wrote "hi" and a line end, but the variable holds no line end. That is why the appended
  // text below joins up as "hithere".
  EXPECT_EQ(Variable(u"x"), u"hi");
  ASSERT_EQ(Run(u"echo there >>v x"), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"x"), u"hithere");
  // Boot service access alone, without the non-volatile attribute, means that the variable does
  // not outlast a reset.
  EXPECT_EQ(Variables.Find(u"x", kShellVariableGuid)->Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  ASSERT_EQ(Run(u"echo again >v %x%"), EFI_SUCCESS);  // %x% is expanded before.
  EXPECT_EQ(Variable(u"hithere"), u"again");
  ASSERT_EQ(Run(u"cat <v x"), EFI_SUCCESS);
  EXPECT_EQ(mInput, Ucs2(u"hithere"));
}

TEST_F(RedirectionTest, InputFilesAreReadAsTheyAre) {
  Files.Files[u"in.txt"] = Ucs2(u"abc");
  Files.Files[u"in.asc"] = Ascii("abc");
  ASSERT_EQ(Run(u"cat < in.txt"), EFI_SUCCESS);
  EXPECT_EQ(mInput, Ucs2(u"abc"));
  // With <a the three ASCII bytes are widened, so cat reads the same 8 bytes, tag included, as
  // from the Unicode file.
  ASSERT_EQ(Run(u"cat <a in.asc"), EFI_SUCCESS);
  EXPECT_EQ(mInput, Ucs2(u"abc"));
}

TEST_F(RedirectionTest, PipesCaptureTheLeftSideForTheRight) {
  ASSERT_EQ(Run(u"echo hi | cat"), EFI_SUCCESS);
  EXPECT_EQ(mInput, Ucs2(u"hi\r\n"));
  ASSERT_EQ(Run(u"echo hi |a cat"), EFI_SUCCESS);
  EXPECT_EQ(mInput, Ascii("hi\r\n"));
  ASSERT_EQ(Run(u"echo a | cat | cat"), EFI_SUCCESS);
  // The middle cat passes its input on without the tag, yet the last one reads exactly one, so the
  // capture supplies it for each stage.
  EXPECT_EQ(mInput, Ucs2(u"a\r\n"));
  // A quoted or escaped bar is text, also right of a real one.
  ASSERT_EQ(Run(u"echo \"x|y\" ^| z | cat"), EFI_SUCCESS);
  EXPECT_EQ(mInput, Ucs2(u"x|y | z\r\n"));
  EXPECT_TRUE(Console.Transcript.empty());
  ASSERT_EQ(Run(u"echo piped | cat > out.txt"), EFI_SUCCESS);
  EXPECT_EQ(Files.Files[u"out.txt"], Ucs2(u"piped\r\n"));
}

TEST_F(RedirectionTest, BrokenPipesRunNoStage) {
  // The stages missing here are the first, the last and a middle one. In the last line "|a" is the
  // ASCII pipe with nothing after it, not a pipe to a command called a.
  for (const CHAR16* Line : {u"| cat", u"echo a |", u"echo a | | cat", u"echo a |a"}) {
    EXPECT_EQ(Run(Line), EFI_INVALID_PARAMETER) << testing::PrintToString(Line);
    EXPECT_NE(Console.Transcript.find(u"Invalid use of pipe (|).\r\n"), std::u16string::npos)
        << testing::PrintToString(Line);
  }
  // This pipe is well formed, so the line itself succeeds. The unknown command shows only in the
  // message and in lasterror, 0xE for not found.
  EXPECT_EQ(Run(u"echo a | nothing"), EFI_SUCCESS);
  EXPECT_EQ(Console.Transcript,
            u"'nothing' is not recognized as an internal or external command, "
            u"operable program, or script file.\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0xE");
  // A stage that reads the pipe cannot read a file too.
  Files.Files[u"in.txt"] = Ucs2(u"abc");
  EXPECT_EQ(Run(u"echo a | cat < in.txt"), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(mInput.empty());
}

}  // namespace
