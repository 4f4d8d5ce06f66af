// Bounded strings and lists.
#include <string>
#include <vector>

#include <Host/HostTest.h>
#include <Library/ListLib.h>
#include <Library/StringLib.h>

namespace {

using testing::ElementsAre;

// The constraints come in a fixed order, and a failure leaves the destination as it was.
TEST(StringTest, BoundedCopiesCheckEverythingBeforeWriting) {
  CHAR16 Buffer[6] = u"keep";
  EXPECT_EQ(StrCpyS(nullptr, 6, u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrCpyS(Buffer, 6, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrCpyS(Buffer, 0, u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrCpyS(Buffer, kMaxStringLength + 1, u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrCpyS(Buffer, 6, u"sixsix"), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(StrCpyS(Buffer, 6, Buffer + 1), EFI_ACCESS_DENIED);
  EXPECT_EQ(std::u16string{Buffer}, u"keep");
  EXPECT_EQ(StrCpyS(Buffer, 6, u"fives"), EFI_SUCCESS);
  EXPECT_EQ(std::u16string{Buffer}, u"fives");

  EXPECT_EQ(StrnCpyS(Buffer, 6, u"abcdefgh", 3), EFI_SUCCESS);
  EXPECT_EQ(std::u16string{Buffer}, u"abc");
  EXPECT_EQ(StrCatS(Buffer, 6, u"de"), EFI_SUCCESS);
  EXPECT_EQ(StrCatS(Buffer, 6, u"f"), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(StrnCatS(Buffer, 6, u"fgh", 0), EFI_SUCCESS);
  EXPECT_EQ(std::u16string{Buffer}, u"abcde");

  // No terminator within the capacity.
  CHAR16 Full[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(StrCatS(Full, 3, u""), EFI_BAD_BUFFER_SIZE);
}

TEST(StringTest, NarrowingAndWidening) {
  CHAR8 Narrow[4] = "old";
  EXPECT_EQ(UnicodeStrToAsciiStrS(u"toolong", Narrow, 4), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(UnicodeStrToAsciiStrS(u"ok", Narrow, 0), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::string{Narrow}, "old");
  EXPECT_EQ(UnicodeStrToAsciiStrS(u"\u00e9", Narrow, 4), EFI_SUCCESS);
  EXPECT_EQ(static_cast<UINT8>(Narrow[0]), 0xE9);
  EXPECT_ASSERTION(UnicodeStrToAsciiStrS(u"\u0100", Narrow, 4), "*Source < 0x100");

  CHAR16 Wide[4];
  EXPECT_EQ(AsciiStrToUnicodeStrS("\xE9z", Wide, 4), EFI_SUCCESS);
  EXPECT_EQ(std::u16string{Wide}, u"\u00e9z");
}

TEST(StringTest, LengthsAndComparisons) {
  EXPECT_EQ(StrnLenS(nullptr, 5), 0U);
  EXPECT_EQ(StrnLenS(u"abcdef", 3), 3U);
  EXPECT_EQ(StrSize(u"ab"), 6U);
  EXPECT_GT(StrCompare(u"b", u"a"), 0);
  EXPECT_EQ(StrnCompare(u"abcX", u"abcY", 3), 0);
  EXPECT_EQ(StrnCompareEntry(u"a", u"b", 0), 0);
  // ASCII bytes compare as signed.
  EXPECT_LT(AsciiStrCompare("\x80", "a"), 0);
  EXPECT_EQ(AsciiStrNoCaseCmp("Hello", "hELLO"), 0);
  const CHAR16* const Hay = u"haystack";
  EXPECT_EQ(StrStr(Hay, u"st"), Hay + 3);
  EXPECT_EQ(StrStr(Hay, u""), Hay);
  EXPECT_EQ(StrStr(Hay, u"needle"), nullptr);
}

struct Item {
  LIST_NODE Link;
  int Value;
};

std::vector<int> Values(const LIST_NODE& Head) {
  std::vector<int> Found;
  for (const LIST_NODE* Node = GetFirstNode(&Head); !IsNodeListHead(&Head, Node);
       Node = GetNodeAfter(&Head, Node)) {
    Found.push_back(reinterpret_cast<const Item*>(Node)->Value);
  }
  return Found;
}

TEST(ListTest, InsertUnlinkAndSwap) {
  LIST_NODE Head;
  InitListHead(&Head);
  EXPECT_TRUE(IsListEmpty(&Head));
  EXPECT_EQ(GetFirstNode(&Head), &Head);
  Item Items[4] = {{{}, 1}, {{}, 2}, {{}, 3}, {{}, 4}};
  InsertNodeAtTail(&Head, &Items[1].Link);
  InsertNodeAtHead(&Head, &Items[0].Link);
  InsertNodeAtTail(&Head, &Items[2].Link);
  InsertNodeAtTail(&Head, &Items[3].Link);
  EXPECT_THAT(Values(Head), ElementsAre(1, 2, 3, 4));

  EXPECT_EQ(SwapNodes(&Items[0].Link, &Items[3].Link), &Items[3].Link);
  EXPECT_THAT(Values(Head), ElementsAre(4, 2, 3, 1));
  EXPECT_EQ(SwapNodes(&Items[2].Link, &Items[3].Link), &Items[3].Link);  // Not neighbours
  EXPECT_THAT(Values(Head), ElementsAre(3, 2, 4, 1));
  SwapNodes(&Items[3].Link, &Items[0].Link);  // Neighbours, in order
  EXPECT_THAT(Values(Head), ElementsAre(3, 2, 1, 4));

  EXPECT_EQ(UnlinkNode(&Items[1].Link), &Items[0].Link);
  EXPECT_THAT(Values(Head), ElementsAre(3, 1, 4));
  EXPECT_EQ(GetNodeBefore(&Head, &Items[0].Link), &Items[2].Link);
}

TEST(ListTest, ABrokenListIsAnAssertion) {
  LIST_NODE Head;
  InitListHead(&Head);
  Item One{{}, 1};
  InsertNodeAtTail(&Head, &One.Link);
  LIST_NODE Stray{&One.Link, &One.Link};
  One.Link.ForwardLink = &Stray;  // A cycle that misses the head
  EXPECT_FALSE(InternalBaseLibIsListValid(&Head));
  Item Two{{}, 2};
  EXPECT_ASSERTION(InsertNodeAtTail(&Head, &Two.Link), "InternalBaseLibIsListValid");
}

}  // namespace
