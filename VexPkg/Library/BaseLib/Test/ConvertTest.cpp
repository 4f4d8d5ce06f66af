// Text to numbers, bytes, GUIDs and addresses.
#include <cstring>
#include <random>
#include <string>

#include <arpa/inet.h>

#include <Host/HostTest.h>
#include <Library/ConvertLib.h>
#include <Library/StringLib.h>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

TEST(ConvertTest, DecimalSkipsBlanksAndZerosAndStopsAtTheFirstOtherCharacter) {
  const CHAR16* const Text = u"  007x";
  const CHAR16* End = nullptr;
  UINTN Value = 1;
  EXPECT_EQ(StrDecimalToUintnS(Text, &End, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 7U);
  EXPECT_EQ(End, Text + 5);

  EXPECT_EQ(StrDecimalToUintnS(u" \tx", &End, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0U);
  EXPECT_EQ(StrDecimalToUintnS(u"12", nullptr, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 12U);
}

TEST(ConvertTest, DecimalOverflowGivesAllOnesAtTheDigitThatOverflowed) {
  const CHAR8* const Text = "18446744073709551616";  // 2^64
  const CHAR8* End = nullptr;
  UINTN Value = 0;
  EXPECT_EQ(AsciiStrDecimalToUintnS(Text, &End, &Value), EFI_UNSUPPORTED);
  EXPECT_EQ(Value, ~UINTN{0});
  EXPECT_EQ(End, Text + 19);
  EXPECT_EQ(AsciiStrDecimalToUintnS("18446744073709551615", &End, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, ~UINTN{0});

  // The form that returns the value.
  EXPECT_EQ(AsciiStrDecimalToUintnS(Text), ~UINTN{0});
  EXPECT_EQ(AsciiStrDecimalToUintnS(" 42"), 42U);
  EXPECT_EQ(AsciiStrDecimalToUintnS(nullptr), 0U);
}

TEST(ConvertTest, Hexadecimal) {
  struct Case {
    const CHAR16* Text;
    UINT64 Value;
    UINTN EndOffset;
  };
  const Case kCases[] = {
      {u"0x1F", 31, 4},      {u"x1F", 0, 0},  {u"0001F", 31, 5},     {u"0X", 0, 2},
      {u" \t0Xab", 0xAB, 6}, {u"  x1", 0, 0}, {u"fFfF-", 0xFFFF, 4}, {u"0xg", 0, 2},
  };
  for (const Case& C : kCases) {
    const CHAR16* End = nullptr;
    UINT64 Value = 99;
    EXPECT_EQ(StrHexToUint64S(C.Text, &End, &Value), EFI_SUCCESS);
    EXPECT_EQ(Value, C.Value);
    EXPECT_EQ(End - C.Text, static_cast<INTN>(C.EndOffset));
  }
  UINT64 Value = 0;
  const CHAR8* End = nullptr;
  const CHAR8* const Overflow = "1FFFFFFFFFFFFFFFF";
  EXPECT_EQ(AsciiStrHexToUint64S(Overflow, &End, &Value), EFI_UNSUPPORTED);
  EXPECT_EQ(Value, ~UINT64{0});
  EXPECT_EQ(End, Overflow + 16);
  EXPECT_EQ(AsciiStrHexToUint64S(nullptr, &End, &Value), EFI_INVALID_PARAMETER);
}

TEST(ConvertTest, AnOverlongStringIsRefusedBeforeAnythingIsWritten) {
  const std::u16string Long(kMaxStringLength + 1, u'1');
  UINTN Value = 5;
  const CHAR16* End = nullptr;
  EXPECT_EQ(StrDecimalToUintnS(Long.c_str(), &End, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Value, 5U);
  EXPECT_EQ(End, nullptr);
}

TEST(ConvertTest, HexToBytes) {
  UINT8 Bytes[3] = {0xEE, 0xEE, 0xEE};
  EXPECT_EQ(StrHexToBytes(u"0A1b", 4, Bytes, 2), EFI_SUCCESS);
  EXPECT_THAT(Bytes, ElementsAre(0x0A, 0x1B, 0xEE));
  EXPECT_EQ(StrHexToBytes(u"0A1b", 3, Bytes, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrHexToBytes(u"0A1b", 4, Bytes, 1), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(StrHexToBytes(u"0G", 2, Bytes, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(StrHexToBytes(u"0A", 4, Bytes, 2), EFI_UNSUPPORTED);  // Stops at the terminator
  EXPECT_EQ(StrHexToBytes(u"0A", 2, nullptr, 2), EFI_INVALID_PARAMETER);
  EXPECT_THAT(Bytes, ElementsAre(0x0A, 0x1B, 0xEE));
}

TEST(ConvertTest, Guid) {
  EFI_GUID Guid{};
  ASSERT_EQ(StrToGuid(u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C", &Guid), EFI_SUCCESS);
  EXPECT_EQ(Guid, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"_guid);
  EXPECT_EQ(reinterpret_cast<const UINT8*>(&Guid)[0], 0x61);
  // What follows the 36 characters is the caller's affair.
  EXPECT_EQ(StrToGuid(u"8be4df61-93ca-11d2-aa0d-00e098032b8cXYZ", &Guid), EFI_SUCCESS);

  const EFI_GUID Before = Guid;
  for (const CHAR16* Wrong :
       {u"{8BE4DF61-93CA-11D2-AA0D-00E098032B8C", u"8BE4DF61-93CA-11D2-AA0D",
        u"8BE4DF61+93CA-11D2-AA0D-00E098032B8C", u"8BE4DF61-93CA-11D2-AA0D-00E098032B8", u""}) {
    EXPECT_EQ(StrToGuid(Wrong, &Guid), EFI_UNSUPPORTED);
    EXPECT_EQ(Guid, Before);
  }
  EXPECT_EQ(StrToGuid(nullptr, &Guid), EFI_INVALID_PARAMETER);
}

std::vector<UINT8> Ipv4(const CHAR8* Text, UINT8* Prefix = nullptr) {
  EFI_IPv4_ADDRESS Address{{1, 1, 1, 1}};
  if (AsciiStrToIpv4Address(Text, nullptr, &Address, Prefix) != EFI_SUCCESS) return {};
  return {std::begin(Address.Addr), std::end(Address.Addr)};
}

TEST(ConvertTest, Ipv4) {
  UINT8 Prefix = 0;
  EXPECT_THAT(Ipv4("192.168.0.1", &Prefix), ElementsAre(192, 168, 0, 1));
  EXPECT_EQ(Prefix, kNoPrefixLength);
  EXPECT_THAT(Ipv4("192.168.0.1/24", &Prefix), ElementsAre(192, 168, 0, 1));
  EXPECT_EQ(Prefix, 24);
  EXPECT_THAT(Ipv4("010.0.0.1"), ElementsAre(10, 0, 0, 1));
  EXPECT_THAT(Ipv4("1.2.3.4/24/8", &Prefix), ElementsAre(1, 2, 3, 4));
  for (const CHAR8* Wrong : {"192.168.0", "192.168.0.256", "192.168.0.1 ", "1.2.3.4/33", "1..2.3",
                             "a.b.c.d", "", "1.2.3.4.5", "99999999999999999999.1.2.3"}) {
    EXPECT_THAT(Ipv4(Wrong), ElementsAre()) << Wrong;
  }

  // With an end pointer, text may follow.
  const CHAR16* const Text = u"10.0.0.2:80";
  const CHAR16* End = nullptr;
  EFI_IPv4_ADDRESS Address{};
  EXPECT_EQ(StrToIpv4Address(Text, &End, &Address), EFI_SUCCESS);
  EXPECT_EQ(End, Text + 8);
  EXPECT_EQ(AsciiStrToIpv4Address("1.2.3.4", nullptr, nullptr), EFI_INVALID_PARAMETER);
}

std::vector<UINT8> Ipv6(const CHAR8* Text, UINT8* Prefix = nullptr) {
  EFI_IPv6_ADDRESS Address;
  std::fill(std::begin(Address.Addr), std::end(Address.Addr), 0xEE);
  if (AsciiStrToIpv6Address(Text, nullptr, &Address, Prefix) != EFI_SUCCESS) return {};
  return {std::begin(Address.Addr), std::end(Address.Addr)};
}

TEST(ConvertTest, Ipv6) {
  std::vector<UINT8> Expected(16);
  EXPECT_EQ(Ipv6("::"), Expected);
  Expected[15] = 1;
  EXPECT_EQ(Ipv6("::1"), Expected);
  EXPECT_THAT(Ipv6("fe80::1:2"), ElementsAre(0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2));
  EXPECT_THAT(Ipv6("1:2:3:4:5:6:7:8"), ElementsAre(0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8));
  EXPECT_THAT(Ipv6("1:2::7:8"), ElementsAre(0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 8));
  UINT8 Prefix = 0;
  EXPECT_THAT(Ipv6("1::/64", &Prefix), ElementsAre(0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(Prefix, 64);
  EXPECT_THAT(Ipv6("0x1::"), ElementsAre(0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  for (const CHAR8* Wrong :
       {"1:2:3:4:5:6:7:8::", "1::2::3", "12345::", "1:2:3:4:5:6:7", ":1::", "1::/129", "1::/",
        "1:::2", "::1 ", "1:2:3:4:5:6:7:8:9", "g::", "::1:2:3:4:5:6:7:8"}) {
    EXPECT_THAT(Ipv6(Wrong), ElementsAre()) << Wrong;
  }
}

// Canonical text, as the C library writes it, must give the bytes it came from.
TEST(ConvertTest, AgreesWithTheCLibraryOnCanonicalText) {
  std::mt19937 Random{20261228};
  for (int Round = 0; Round < 2000; ++Round) {
    UINT8 V4[4];
    for (UINT8& Byte : V4) Byte = static_cast<UINT8>(Random());
    char Text[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET, V4, Text, sizeof Text), nullptr);
    EXPECT_THAT(Ipv4(Text), ElementsAreArray(V4)) << Text;

    // Runs of zero groups, so that "::" appears in all places.
    UINT8 V6[16];
    for (UINTN Group = 0; Group < 8; ++Group) {
      const UINT16 Value = Random() % 3 == 0 ? 0 : static_cast<UINT16>(Random() >> (Random() % 16));
      V6[2 * Group] = static_cast<UINT8>(Value >> 8);
      V6[2 * Group + 1] = static_cast<UINT8>(Value);
    }
    ASSERT_NE(inet_ntop(AF_INET6, V6, Text, sizeof Text), nullptr);
    if (std::string{Text}.find('.') != std::string::npos) continue;  // Embedded IPv4 text
    EXPECT_THAT(Ipv6(Text), ElementsAreArray(V6)) << Text;
    std::u16string Wide{Text, Text + std::strlen(Text)};
    EFI_IPv6_ADDRESS Address{};
    EXPECT_EQ(StrToIpv6Address(Wide.c_str(), nullptr, &Address), EFI_SUCCESS);
    EXPECT_THAT(Address.Addr, ElementsAreArray(V6));
  }
}

}  // namespace
