// Login text, numbers, sequence numbers and the CHAP encodings.
#include <cstring>
#include <set>
#include <string>

#include <Host/DxeTest.h>
#include <Host/NoisyClock.h>

#include "../IScsiChap.h"
#include "../IScsiDriver.h"
#include "../IScsiText.h"

namespace {

// Feeds the initiator's helpers hand-picked input one call at a time and compares results, with no
// login or connection running. The fixture installs the clock in its constructor, and since
// googletest builds a new fixture for each test, it is in place before any test body runs. The
// parsing, sequence and hex tests walk tables of cases, while the others spell out their calls. No
// test depends on another having run.
class TextTest : public DxeTest {
 protected:
  TextTest() { InstallNoisyClock(); }
};

TEST_F(TextTest, ParsesPairsAndRefusesBrokenText) {
  struct Case {
    std::string Text;
    int Pairs;  // -1: refused.
  };
  // The null bytes are appended separately because a std::string built from a literal stops at the
  // first one. Each pair must end in a null and contain "=", so "A=1" without its null is refused.
  // An empty key or an empty value is accepted, and empty text gives an empty list rather than a
  // null one.
  const Case kCases[] = {{"", 0},
                         {std::string("A=1") + '\0' + "B=" + '\0', 2},
                         {std::string("A=1") + '\0' + "B", -1},
                         {"A=1", -1},
                         {std::string("NoEquals") + '\0', -1},
                         {std::string("=x") + '\0', 1}};
  for (const Case& Each : kCases) {
    SCOPED_TRACE(Each.Text);
    // The table is const and the parser takes a writable buffer, so each case is copied. The copy
    // stays alive until the list has been freed.
    std::string Buffer = Each.Text;
    LIST_NODE* const List = IScsiParseTextKeys(Buffer.data(), UINT32(Buffer.size()));
    if (Each.Pairs < 0) {
      EXPECT_EQ(List, nullptr);
      continue;
    }
    ASSERT_NE(List, nullptr);
    int Count = 0;
    for (LIST_NODE* Node = GetFirstNode(List); !IsNodeListHead(List, Node);
         Node = GetNodeAfter(List, Node)) {
      ++Count;
    }
    EXPECT_EQ(Count, Each.Pairs);
    IScsiFreeTextKeys(List);
  }
}

TEST_F(TextTest, TakesTheFirstExactKey) {
  std::string Buffer = std::string("Key=1") + '\0' + "key=2" + '\0' + "Key=3" + '\0';
  LIST_NODE* const List = IScsiParseTextKeys(Buffer.data(), UINT32(Buffer.size()));
  ASSERT_NE(List, nullptr);
  // Taking a key also removes its pair, so the second call finds "3" and the third finds nothing.
  // "key" survives all three calls because names are compared with case.
  EXPECT_STREQ(IScsiTakeTextKey(List, "Key"), "1");
  EXPECT_STREQ(IScsiTakeTextKey(List, "Key"), "3");
  EXPECT_EQ(IScsiTakeTextKey(List, "Key"), nullptr);
  EXPECT_STREQ(IScsiTakeTextKey(List, "key"), "2");
  EXPECT_TRUE(IsListEmpty(List));
  IScsiFreeTextKeys(List);
}

TEST_F(TextTest, ParsesNumbers) {
  EXPECT_EQ(IScsiParseNumber("65536"), 65536u);
  EXPECT_EQ(IScsiParseNumber("0x200"), 512u);
  EXPECT_EQ(IScsiParseNumber("0X1f"), 31u);
  // Too many digits for even 64 bits: overflow must give the error value, not a wrapped number.
  EXPECT_EQ(IScsiParseNumber("99999999999999999999999"), kIScsiNotANumber);
}

TEST_F(TextTest, ChecksSequenceNumbersInSerialOrder) {
  struct Case {
    UINT32 Expected, Received;
    EFI_STATUS Status;
    UINT32 After;
  };
  // Order follows the distance modulo 2^32. From 2 to 0xFFFFFFF0 is 0xFFFFFFEE, or -18 when
  // signed, so that number is old and not far ahead. Only an exact match moves the expected
  // number, and 0xFFFFFFFF is followed by 0.
  const Case kCases[] = {{5, 5, EFI_SUCCESS, 6},        {0xFFFFFFFF, 0xFFFFFFFF, EFI_SUCCESS, 0},
                         {5, 4, EFI_NOT_READY, 5},      {2, 0xFFFFFFF0, EFI_NOT_READY, 2},
                         {5, 6, EFI_PROTOCOL_ERROR, 5}, {5, 0x80000005, EFI_PROTOCOL_ERROR, 5}};
  for (const Case& Each : kCases) {
    UINT32 Expected = Each.Expected;
    EXPECT_EQ(IScsiCheckSequence(&Expected, Each.Received), Each.Status) << Each.Received;
    EXPECT_EQ(Expected, Each.After);
  }
}

TEST_F(TextTest, CommandWindowMovesOnlyForward) {
  ISCSI_SESSION_RECORD Session{};
  Session.ExpCmdSN = 10;
  Session.MaxCmdSN = 20;
  IScsiAdvanceCmdWindow(Session, 30, 12);
  EXPECT_EQ(Session.MaxCmdSN, 30u);
  EXPECT_EQ(Session.ExpCmdSN, 12u);
  IScsiAdvanceCmdWindow(Session, 25, 11);  // Older news.
  EXPECT_EQ(Session.MaxCmdSN, 30u);
  EXPECT_EQ(Session.ExpCmdSN, 12u);
  // An ExpCmdSN of 40 would be a step forward by itself, but 5 lies before 39, so the pair is
  // dropped as a whole.
  IScsiAdvanceCmdWindow(Session, 5, 40);  // MaxCmdSN before ExpCmdSN - 1: ignored.
  EXPECT_EQ(Session.ExpCmdSN, 12u);
}

TEST_F(TextTest, EncodesChapValues) {
  UINT8 Zeros[16] = {};
  // Sixteen bytes need 2 characters of prefix, 32 digits and a null, 35 in all. One less must fail
  // and report the size needed.
  CHAR8 Text[35];
  UINTN Size = sizeof Text;
  ASSERT_EQ(IScsiBytesToHex(Zeros, Text, &Size), EFI_SUCCESS);
  EXPECT_STREQ(Text, ("0x" + std::string(32, '0')).c_str());
  Size = 34;
  EXPECT_EQ(IScsiBytesToHex(Zeros, Text, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 35u);

  struct Case {
    const char* Text;
    std::vector<UINT8> Bytes;
  };
  // A lone digit fills a byte by itself, so "0a1" gives 0x0A and 0x01. Decoding stops at the first
  // character that is not a hex digit.
  for (const Case& Each :
       {Case{"0xA", {0x0A}}, Case{"0X0a1", {0x0A, 0x01}}, Case{"12G4", {0x12}}, Case{"0x", {}}}) {
    UINT8 Bytes[4] = {};
    // Starts at a wrong value so that the empty case proves the length is written.
    UINT32 Length = 99;
    ASSERT_EQ(IScsiHexToBytes(Each.Text, Bytes, sizeof Bytes, &Length), EFI_SUCCESS) << Each.Text;
    EXPECT_EQ(std::vector<UINT8>(Bytes, Bytes + Length), Each.Bytes) << Each.Text;
  }
  UINT8 Small[2];
  UINT32 Length = 0;
  EXPECT_EQ(IScsiHexToBytes("0x010203", Small, sizeof Small, &Length), EFI_PROTOCOL_ERROR);
}

TEST_F(TextTest, Md5ResponseCoversIdentifierSecretAndChallenge) {
  // MD5 of the single byte 0.
  const UINT8 kExpected[16] = {0x93, 0xb8, 0x85, 0xad, 0xfe, 0x0d, 0xa0, 0x89,
                               0xcd, 0xf6, 0x34, 0x90, 0x4f, 0xd5, 0x9f, 0x71};
  UINT8 Response[16];
  // Only the low byte of the identifier is hashed: 0x100 gives 0, and the empty secret and
  // challenge add nothing.
  ASSERT_EQ(IScsiChapMd5Response(0x100, "", 0, nullptr, 0, Response), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Response, kExpected, 16), 0);
}

TEST_F(TextTest, RandomBytesDoNotRepeat) {
  UINT8 First[16], Second[16];
  ASSERT_EQ(IScsiRandomBytes(First, sizeof First), EFI_SUCCESS);
  ASSERT_EQ(IScsiRandomBytes(Second, sizeof Second), EFI_SUCCESS);
  EXPECT_NE(std::memcmp(First, Second, 16), 0);
  // Within one draw, successive bytes are not a fixed step apart.
  std::set<UINT8> Steps;
  // The cast keeps each difference modulo 256. Bytes that merely count up would leave a single
  // step in the set.
  for (UINTN Index = 1; Index < 16; ++Index) Steps.insert(UINT8(First[Index] - First[Index - 1]));
  EXPECT_GT(Steps.size(), 1u);
}

}  // namespace
