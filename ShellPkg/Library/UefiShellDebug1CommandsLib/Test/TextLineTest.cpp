// The text editor's lines: a join keeps zero characters, and one that cannot allocate changes
// neither line.
#include <string_view>

#include <Host/HostTest.h>

#include "../Edit/TextEditor.h"

namespace {

using std::string_view_literals::operator""sv;

std::u16string_view TextOf(const TextLine& Line) { return {Line.Buffer, Line.Size}; }

TEST(TextLineTest, AJoinKeepsZerosAndAFailedOneChangesNeitherLine) {
  TextLine* const First = TextLineCreate(u"a\0b"sv, LineEnding::CrLf);
  TextLine* const Second = TextLineCreate(u"\0c"sv, LineEnding::Lf);
  ASSERT_NE(First, nullptr);
  ASSERT_NE(Second, nullptr);
  FailAllocationsAfter(0);
  EXPECT_EQ(LineAppendLine(*First, *Second), EFI_OUT_OF_RESOURCES);
  AllowAllocations();
  EXPECT_EQ(TextOf(*First), u"a\0b"sv);
  EXPECT_EQ(First->TotalSize, 3u);
  EXPECT_EQ(TextOf(*Second), u"\0c"sv);

  EXPECT_EQ(LineAppendLine(*First, *Second), EFI_SUCCESS);
  EXPECT_EQ(TextOf(*First), u"a\0b\0c"sv);
  EXPECT_EQ(First->TotalSize, 5u);
  EXPECT_EQ(First->Buffer[5], u'\0');
  EXPECT_EQ(First->Ending, LineEnding::CrLf);
  TextLineFree(First);
  TextLineFree(Second);
}

}  // namespace
