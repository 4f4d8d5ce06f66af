// What commands print when they fail: every message ends its line, so that the prompt after it
// starts on a row of its own instead of overwriting it.
#include <string>

#include "EditorTest.h"

namespace {

class MessageLinesTest : public EditorTest {
 protected:
  MessageLinesTest() { Disk = MakeDisk({}, "mmd -i $I ::d && "); }
};

TEST_F(MessageLinesTest, EveryFailureEndsItsLine) {
  for (const CHAR16* Line : {
           // Script control outside a script, and bad arguments.
           u"goto nolabel",
           u"shift",
           u"exit x",
           u"stall abc",
           u"else",
           // Files, maps and settings.
           u"cp",
           u"cp nosuch.txt x",
           u"mv nosuch a",
           u"rm nosuch",
           u"attrib +q",
           u"cd nosuch",
           u"cd d d",
           u"map nosuch:",
           u"ls nosuch",
           u"vol nosuch:",
           u"date 99/99/9999",
           u"time 99:99",
           u"timezone -s x",
           u"parse nosuch.txt a 1",
           u"load nosuch.efi",
           u"type nosuch",
           u"type d",
           u"touch nosuch\\x",
           u"alias -d nosuch",
           u"help nosuch",
           u"cls 99",
           u"ver x",
           u"pause x",
           u"nosuchcommand",
           // Drivers and handles.
           u"connect zz",
           u"reconnect zz",
           u"unload zz",
           u"dh zz",
           u"openinfo zz",
           u"drvcfg zz",
           u"drvdiag zz",
           u"devtree zz",
           // The debug commands, the editors among them once they have given the screen back.
           u"dmem zz",
           u"pci zz",
           u"setvar x",
           u"dmpstore -l nosuch",
           u"comp empty.txt nosuch",
           u"setsize",
           u"mode 999 999",
           u"dblk nosuch:",
           u"sermode zz",
           u"loadpcirom nosuch",
           u"efidecompress empty.txt o",
           u"smbiosview -t zz",
           u"edit a b",
           u"hexedit -d nosuch: 0 1",
           u"hexedit -d fs0: 0 0",
           u"hexedit -m 0x20000 4",
           u"bcfg boot rm 99",
           u"bcfg boot add 0 nosuch.efi x",
       }) {
    Console.Transcript.clear();
    ShellRunCommandLine(Line);
    const std::u16string& Shown = Console.Transcript;
    EXPECT_TRUE(!Shown.empty() && Shown.ends_with(u"\r\n"))
        << testing::PrintToString(std::u16string{Line}) << " printed "
        << testing::PrintToString(Shown);
  }
}

}  // namespace
