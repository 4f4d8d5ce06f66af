// The editors' command lines: what they refuse before the screen is taken.
#include <string>

#include "CommandSetTest.h"

namespace {

class EditorCommandsTest : public CommandSetTest {
 protected:
  std::u16string Run(const std::u16string& Line) {
    Console.Transcript.clear();
    ShellRunCommandLine(Line.c_str());
    return Console.Transcript;
  }
};

TEST_F(EditorCommandsTest, HelpPagesGiveTheSynopses) {
  EXPECT_NE(Run(u"help edit -section SYNOPSIS").find(u"EDIT [file]"), std::u16string::npos);
  EXPECT_NE(Run(u"help hexedit -section SYNOPSIS")
                .find(u"HEXEDIT [[-f] filename| [-d diskname offset size] | [-m address size]]"),
            std::u16string::npos);
}

TEST_F(EditorCommandsTest, RefusedCommandLines) {
  struct Case {
    const CHAR16* Line;
    const CHAR16* Shown;
  };
  for (const Case& Each : {
           Case{u"edit a.txt b.txt", u"edit: Too many arguments.\r\n"},
           Case{u"edit -x", u"edit: Unknown flag - '-x'\r\n"},
           // The count check of -d fails, and then the file-name check finds too many words.
           Case{u"hexedit -d blk0: 5",
                u"hexedit: Too few arguments.\r\nhexedit: Too many arguments.\r\n"},
           Case{u"hexedit -d blk0: 5 zz", u"hexedit: Missing argument for flag - '-d'\r\n"},
           Case{u"hexedit -f", u"hexedit: Too few arguments.\r\n"},
           Case{u"hexedit -f a<b", u"hexedit: Invalid argument - 'a<b'\r\n"},
           Case{u"hexedit a.bin b.bin", u"hexedit: Too many arguments.\r\n"},
           Case{u"hexedit -m 0x1000", u"hexedit: Too few arguments.\r\n"},
           // Memory above 4 GiB is refused, never cut to its low 32 bits.
           Case{u"hexedit -m 0x100000000 16", u"hexedit: Invalid argument - '0x100000000'\r\n"},
           Case{u"hexedit -m 0xFFFFFFF8 9", u"hexedit: Invalid argument - '0xFFFFFFF8'\r\n"},
           Case{u"hexedit -m 0x1000 zz", u"hexedit: Invalid argument - 'zz'\r\n"},
       }) {
    SCOPED_TRACE(std::u16string_view{Each.Line}.size());
    EXPECT_EQ(Run(Each.Line), Each.Shown);
  }
}

}  // namespace
