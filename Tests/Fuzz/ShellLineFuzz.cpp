// A line typed at the shell's prompt or read from a script: split into arguments with and
// without quotes, searched for pipes, expanded, and run with a few registered commands.
#include <cstring>

#include <Host/Shell/ShellTest.h>
#include <Library/HiiLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>

#include "../../ShellPkg/Application/Shell/CommandLine.h"
#include "../../ShellPkg/Application/Shell/Environment.h"
#include "../../ShellPkg/Application/Shell/Strings.h"
#include "FuzzTarget.h"

namespace {

constexpr UINTN kLongestLine = 4096;

SHELL_STATUS EFIAPI Command(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return SHELL_SUCCESS; }

class Shell : public ShellTest {
 public:
  Shell() {
    gShellStrings = HiiPublishPackages(kShellStringsGuid, nullptr, {kShellStrings});
    gShellParameters = &Parameters;
    ShellLibSetParameters(&Parameters);
    for (const CHAR16* Name : {u"echo", u"if", u"ls"})
      ShellCommandRegisterHandler(Name, Command, nullptr, 3, u"", false, nullptr, 0);
    ShellCommandAddAlias(u"ls", u"dir");
    ShellEnvCacheSet(u"name", u"value", EFI_VARIABLE_BOOTSERVICE_ACCESS);
  }
  void TestBody() override {}

  void Run(std::u16string_view Line) {
    const std::u16string Text{Line};
    for (const bool StripQuotes : {false, true}) {
      PoolVector<PoolString> Arguments;
      ShellSplitArgs(Text.c_str(), StripQuotes, Arguments);
    }
    ShellFindSplit(Text.c_str());
    PoolString Expanded = PoolString::CopyOf(Text.c_str());
    ShellExpandVariables(Expanded);
    EFI_STATUS Status = EFI_SUCCESS;
    ShellRunCommandLine(Text.c_str(), &Status);
  }

  CHAR16* NoArguments[1] = {};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{NoArguments, 0, nullptr, nullptr, nullptr};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static Shell* const Prompt = new Shell;
  StartFuzzInput();
  // The line ends at its first null character, as a CHAR16 string would.
  std::u16string Line(std::min<size_t>(Size / 2, kLongestLine), u'\0');
  std::memcpy(Line.data(), Data, Line.size() * 2);
  Prompt->Run(Line.substr(0, Line.find(u'\0')));
  return 0;
}
