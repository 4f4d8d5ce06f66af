// The debug commands over the host's variables, a FAT volume that mtools made, and fake devices.
#include <string>
#include <vector>

#include "CommandSetTest.h"

namespace {

constexpr EFI_GUID kVendor = "11111111-2222-3333-4444-555555555555"_guid;
#define VENDOR u"11111111-2222-3333-4444-555555555555"

using Bytes = std::vector<UINT8>;

class Debug1CommandsTest : public CommandSetTest {
 protected:
  std::u16string Run(const std::u16string& Line) {
    Console.Transcript.clear();
    ShellRunCommandLine(Line.c_str());
    return Console.Transcript;
  }
  Bytes Value(const CHAR16* Name) { return Variables.Get(Name, kVendor).value_or(Bytes{0xEE}); }
};

TEST_F(Debug1CommandsTest, SetvarJoinsItsDataItems) {
  struct Case {
    const CHAR16* Items;
    Bytes Expected;
  };
  for (const Case& Each : {
           Case{u"=0x1234", {0x34, 0x12}},
           Case{u"=0x1", {0x01}},
           Case{u"=0x12345", {0x45, 0x23, 0x01, 0x00}},
           Case{u"=0x123456789", {0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0}},
           Case{u"=H0102", {1, 2}},
           Case{u"=0102", {1, 2}},
           Case{u"=012", {'0', '1', '2'}},
           Case{u"=Sabc", {'a', 'b', 'c'}},
           Case{u"=Labc", {'a', 0, 'b', 0, 'c', 0}},
           Case{u"=0x01 =Sab", {1, 'a', 'b'}},
           Case{u"=hello", {'h', 'e', 'l', 'l', 'o'}},
           Case{u"=Dead", {0xDE, 0xAD}},
       }) {
    SCOPED_TRACE(std::string(Each.Items, Each.Items + std::u16string_view(Each.Items).size()));
    Variables.All.clear();
    EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u" -nv -bs " + std::u16string(Each.Items)), u"");
    EXPECT_EQ(Value(u"Foo"), Each.Expected);
    ASSERT_NE(Variables.Find(u"Foo", kVendor), nullptr);
    EXPECT_EQ(Variables.Find(u"Foo", kVendor)->Attributes, 0x3U);
  }
}

TEST_F(Debug1CommandsTest, SetvarShowsKeepsAttributesAndRefusesBadItems) {
  Variables.Set(u"Foo", kVendor, Bytes{0xAB, 0x01}, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR),
            u"11111111-2222-3333-4444-555555555555 - Foo - 0002 Bytes\r\nAB 01 \r\n");
  // The existing variable's attributes win over the flags.
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u" -nv =Sx"), u"");
  EXPECT_EQ(Variables.Find(u"Foo", kVendor)->Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  const std::u16string NotSet =
      u"setvar: Unable to set - 11111111-2222-3333-4444-555555555555 - Foo\r\n";
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u" =Hello"),
            u"setvar: Invalid argument - 'Hello'\r\n" + NotSet);
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u" =H012"),
            u"setvar: Invalid argument - 'H012'\r\n" + NotSet);
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u" 0102"),
            u"setvar: Invalid argument - '0102'\r\n" + NotSet);
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u" =0x12345678901234567"),
            u"setvar: Invalid argument - '0x12345678901234567'\r\n" + NotSet);
  EXPECT_EQ(Value(u"Foo"), Bytes{'x'});
  EXPECT_EQ(Run(u"setvar Foo -guid 11111111-2222-3333-4444-55555555555"),
            u"setvar: Invalid argument - '11111111-2222-3333-4444-55555555555'\r\n");
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u"0"),
            u"setvar: Invalid argument - '11111111-2222-3333-4444-5555555555550'\r\n");
  EXPECT_EQ(Run(u"setvar Foo -guid"), u"setvar: Missing argument for flag - '-guid'\r\n");
  EXPECT_EQ(Run(u"setvar Foo -nv -nv =1"), u"setvar: Duplicate flag - '-nv'\r\n");
  EXPECT_EQ(Run(u"setvar"), u"setvar: Too few arguments.\r\n");
  EXPECT_EQ(Run(u"setvar Bar -guid " VENDOR),
            u"setvar: Unable to get - 11111111-2222-3333-4444-555555555555 - Bar\r\n");
  EXPECT_EQ(Variable(u"lasterror"), u"0xF");
  // "=" alone deletes.
  EXPECT_EQ(Run(u"setvar Foo -guid " VENDOR u" ="), u"");
  EXPECT_EQ(Variables.Find(u"Foo", kVendor), nullptr);
}

}  // namespace
