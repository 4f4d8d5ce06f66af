// The formatter: conversions, widths, statuses and the cut at the buffer's end.
#include <string>
#include <string_view>

#include <Host/HostTest.h>
#include <Library/PrintLib.h>

namespace {

std::string Ascii(const CHAR8* Format, const auto&... Values) {
  CHAR8 Buffer[128];
  const UINTN Length = AsciiFormat(Buffer, sizeof Buffer, Format, Values...);
  EXPECT_EQ(Length, std::string{Buffer}.size());
  return Buffer;
}

TEST(PrintTest, Numbers) {
  EXPECT_EQ(Ascii("%d %d %u", 42, -42, 7U), "42 -42 7");
  EXPECT_EQ(Ascii("%x %X", 0xabcU, 0xabcU), "ABC ABC");
  EXPECT_EQ(Ascii("%8X|%-6d|%06d|%+d|% d", 0xabU, 42, -42, 5, 5), "000000AB|42    |-00042|+5| 5");
  EXPECT_EQ(Ascii("%,d %,ld", 1234567, -1234567890123LL), "1,234,567 -1,234,567,890,123");
  // Without "l" a number has 32 bits, with it 64.
  EXPECT_EQ(Ascii("%x %lx %Lx", 0x123456789ULL, 0x123456789ULL, 0x123456789ULL),
            "23456789 123456789 123456789");
  EXPECT_EQ(Ascii("%016lx", 0xFEDCBA9876543210ULL), "FEDCBA9876543210");
  EXPECT_EQ(Ascii("%p|%016lp", reinterpret_cast<void*>(0x1000), 0x1000), "1000|0000000000001000");
  EXPECT_EQ(Ascii("%u|%ld", -1, INT64_MIN), "4294967295|-9223372036854775808");
  EXPECT_EQ(Ascii("%,d|%,d|%,8d", -1234, 0, 1234567), "-1,234|0|1,234,567");
  EXPECT_EQ(Ascii("[%.0d]%.3d", 0, 5), "[]005");
}

// Each argument has a slot of its own, so a narrow width or value leaves nothing above it.
TEST(PrintTest, WidthsFromArgumentsAreWholeSlots) {
  const int Width = 6;
  const INT8 Small = -1;
  EXPECT_EQ(Ascii("%*d|%-*d|", Width, 42, Width, 42), "    42|42    |");
  EXPECT_EQ(Ascii("%lx", Small), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(Ascii("%lx", 0x80000000U), "80000000");
  EXPECT_EQ(Ascii("%Lu", UINT16{65535}), "65535");
  // Missing arguments read as zero.
  EXPECT_EQ(Ascii("%d %a", 1), "1 <null string>");
}

TEST(PrintTest, Text) {
  EXPECT_EQ(Ascii("%a|%s|%c", "ascii", u"wide", u'W'), "ascii|wide|W");
  EXPECT_EQ(Ascii("%.3a|%5a|%-5a|", "abcdef", "ab", "ab"), "abc|   ab|ab   |");
  // A precision pads a shorter text as well.
  EXPECT_EQ(Ascii("[%.*s]", 4, u""), "[    ]");
  EXPECT_EQ(Ascii("%a %s", nullptr, static_cast<const CHAR16*>(nullptr)),
            "<null string> <null string>");
  EXPECT_EQ(Ascii("100%% %i|", 5), "100% i|");
  EXPECT_EQ(Ascii("[%5"), "[     ");
  EXPECT_EQ(Ascii("a\nb|a\n\rb|a\r\nb|a\rb"), "a\r\nb|a\r\nb|a\r\nb|a\rb");
  EXPECT_EQ(Ascii("%g", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"_guid),
            "8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
}

TEST(PrintTest, Statuses) {
  EXPECT_EQ(Ascii("%r", EFI_SUCCESS), "Success");
  EXPECT_EQ(Ascii("%r", EFI_NOT_FOUND), "Not Found");
  EXPECT_EQ(Ascii("%r", EFI_BUFFER_TOO_SMALL), "Buffer Too Small");
  EXPECT_EQ(Ascii("%r", EFI_WARN_BUFFER_TOO_SMALL), "Warning Buffer Too Small");
  // A status without a name shows its low 32 bits.
  EXPECT_EQ(Ascii("%r|%r|%r", EFI_STATUS{0x8000000000000022}, EFI_STATUS{0x8000000000000000},
                  EFI_STATUS{6}),
            "00000022|00000000|00000006");
  EXPECT_EQ(Ascii("[%12r]", EFI_NOT_FOUND), "[   Not Found]");
}

TEST(PrintTest, OutputIsCutAndTerminated) {
  CHAR8 Small[8];
  EXPECT_EQ(AsciiFormat(Small, sizeof Small, "%a", "0123456789"), 7U);
  EXPECT_EQ(std::string{Small}, "0123456");
  CHAR16 Wide[4];
  EXPECT_EQ(UnicodeFormat(Wide, sizeof Wide, u"%d", 123456), 3U);
  EXPECT_EQ(std::u16string{Wide}, u"123");
  // Counting gives what writing gives.
  for (const auto& [Format, Text] : {std::pair{"%2d", "12345"}, {"%2a", "hello"}}) {
    const FormatSlots Arguments{std::string_view{Format} == "%2d" ? UINT64{12345} : UINT64(Text)};
    EXPECT_EQ(FormatStringWorker(nullptr, 0, FMT_COUNT_ONLY, Format, Arguments), 5U);
  }
}

TEST(PrintTest, ValueToText) {
  CHAR16 Buffer[12];
  ASSERT_EQ(UnicodeValueToText(Buffer, sizeof Buffer, 0, -1234, 0), EFI_SUCCESS);
  EXPECT_EQ(std::u16string{Buffer}, u"-1234");
  ASSERT_EQ(UnicodeValueToText(Buffer, sizeof Buffer, 0, -12345, 3), EFI_SUCCESS);
  EXPECT_EQ(std::u16string{Buffer}, u"-12");
  ASSERT_EQ(UnicodeValueToText(Buffer, sizeof Buffer, FMT_ZERO_FILL, 42, 5), EFI_SUCCESS);
  EXPECT_EQ(std::u16string{Buffer}, u"00042");
  ASSERT_EQ(UnicodeValueToText(Buffer, sizeof Buffer, FMT_ZERO_FILL | FMT_HEX, 0xAB, 6),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string{Buffer}, u"0000AB");
  EXPECT_ASSERTION(UnicodeValueToText(Buffer, 4, FMT_ZERO_FILL, 42, 5),
                   "BufferSize >= (Width + 1)");
}

}  // namespace
