// Shell path names.
#include <Host/DxeTest.h>
#include <Library/ShellFileLib.h>

namespace {

// Normalising works in pool.
class PathTest : public DxeTest {};

std::u16string Normalized(std::u16string Path) {
  ShellLibNormalizePath(Path.data());
  return Path.c_str();
}

std::u16string Trimmed(std::u16string Path, bool Cut) {
  EXPECT_EQ(ShellLibTrimLastPathNode(Path.data()), Cut);
  return Path.c_str();
}

TEST_F(PathTest, NormalisingFoldsDotsWithoutClimbingOverTheStart) {
  for (const auto& [Path, Expected] :
       std::initializer_list<std::pair<const CHAR16*, const CHAR16*>>{
           {u"fs0:/a/./b/../c", u"fs0:\\a\\c"},
           {u"fs0:\\a\\\\b\\", u"fs0:\\a\\b\\"},
           {u"fs0:\\a\\.", u"fs0:\\a\\"},
           {u"fs0:\\a\\b\\..", u"fs0:\\a\\"},
           {u"fs0:\\..\\x", u"fs0:\\x"},
           {u"fs0:\\a\\..x", u"fs0:\\a\\..x"},
           // The first element of a relative path goes like any other; leading ".." stay.
           {u"a\\..\\x", u"x"},
           {u"..\\..\\x", u"..\\..\\x"},
           {u"a\\..\\..\\x", u"..\\x"},
           {u"\\..\\x", u"\\x"},
           {u"\\", u"\\"},
           {u"", u""},
       }) {
    EXPECT_EQ(Normalized(Path), Expected);
  }
}

TEST_F(PathTest, TrimmingCutsTheLastElementAndKeepsItsSeparator) {
  EXPECT_EQ(Trimmed(u"fs0:\\a\\b", true), u"fs0:\\a\\");
  EXPECT_EQ(Trimmed(u"fs0:\\a", true), u"fs0:\\");
  EXPECT_EQ(Trimmed(u"fs0:a", true), u"fs0:");
  EXPECT_EQ(Trimmed(u"fs0:\\", false), u"fs0:\\");
  EXPECT_EQ(Trimmed(u"a\\", false), u"a\\");
}

}  // namespace
