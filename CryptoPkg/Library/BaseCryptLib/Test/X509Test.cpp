// Certificates: parsing, common names, the to-be-signed part and the key type.
#include <optional>
#include <regex>
#include <tuple>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/err.h>

#include <Host/HostTest.h>
#include <Library/BaseCryptLib.h>

#include "../DerElement.h"
#include "CryptFixtures.h"

namespace {

// Passed with shorter, real data, so that only a check made before reading can refuse it.
constexpr UINTN kTooLong = kCryptMaxLength + 1;

// Runs the parser's name lookup and turns the buffer into a string. The lookup is given no buffer
// size, so the buffer must have kX509CommonNameBufferSize bytes. After an error Name is emptied,
// so a name from an earlier call cannot pass for a result.
EFI_STATUS CommonNameOf(const Bytes& Cert, std::string& Name) {
  char Buffer[kX509CommonNameBufferSize];
  // No byte is zero beforehand, so the terminator that ends the string has to come from the call;
  // a name without one would drag the X's along.
  __builtin_memset(Buffer, 'X', sizeof Buffer);
  const EFI_STATUS Status = X509SubjectCommonNameGet(Cert.data(), Cert.size(), Buffer);
  Name = EFI_ERROR(Status) ? "" : Buffer;
  return Status;
}

TEST(X509Test, ParsesACertificateAndRefusesGarbage) {
  const Bytes Cert = Fixture("signer.der");
  X509_CERTIFICATE* Parsed = nullptr;
  ASSERT_TRUE(X509CertParse(Cert.data(), Cert.size(), &Parsed));
  EXPECT_NE(Parsed, nullptr);
  X509CertFree(Parsed);
  const Bytes Content = Fixture("content.bin");
  EXPECT_FALSE(X509CertParse(Content.data(), Content.size(), &Parsed));
  // Parsed still held the address of the freed certificate before the failed call, so null here
  // shows that the call cleared it and the caller has nothing left to free.
  EXPECT_EQ(Parsed, nullptr);
  EXPECT_FALSE(X509CertParse(Cert.data(), kTooLong, &Parsed));
  EXPECT_FALSE(X509CertParse(nullptr, 10, &Parsed));
}

TEST(X509Test, GivesTheSubjectCommonNameOrSaysWhyNot) {
  std::string Name;
  EXPECT_EQ(CommonNameOf(Fixture("signer.der"), Name), EFI_SUCCESS);
  EXPECT_EQ(Name, "Corvat Test Signer");
  EXPECT_EQ(CommonNameOf(Fixture("long-name.der"), Name), EFI_SUCCESS);
  // The name takes the whole buffer but for the last byte, which is the terminator's.
  EXPECT_EQ(Name, std::string(kX509CommonNameBufferSize - 1, 'N'));
  // A certificate that parses but has no common name is told apart from bytes that are no
  // certificate.
  EXPECT_EQ(CommonNameOf(Fixture("nocn.der"), Name), EFI_NOT_FOUND);
  EXPECT_EQ(CommonNameOf(Fixture("content.bin"), Name), EFI_INVALID_PARAMETER);
  const Bytes Cert = Fixture("signer.der");
  char Buffer[kX509CommonNameBufferSize];
  EXPECT_EQ(X509SubjectCommonNameGet(Cert.data(), kTooLong, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(X509SubjectCommonNameGet(Cert.data(), Cert.size(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(X509SubjectCommonNameGet(nullptr, 0, Buffer), EFI_INVALID_PARAMETER);
}

TEST(X509Test, TheHeaderWalkFindsTheNamesThatTheParserFinds) {
  for (const char* Name : {"signer.der", "long-name.der", "nocn.der", "root.der", "content.bin"}) {
    const Bytes Cert = Fixture(Name);
    std::string Parsed;
    const EFI_STATUS Expected = CommonNameOf(Cert, Parsed);
    char Walked[256];
    // Both ways must agree on the status as well as the name, for certificates with and without a
    // common name and for garbage.
    EXPECT_EQ(X509SubjectCommonNameFind(Cert.data(), Cert.size(), Walked, sizeof Walked), Expected)
        << Name;
    if (Expected == EFI_SUCCESS)
      EXPECT_EQ(Parsed.substr(0, 127), std::string(Walked).substr(0, 127));
  }
  // Cut short anywhere, the walk stays inside the bytes (the sanitizers watch) and fails.
  const Bytes Cert = Fixture("signer.der");
  char Walked[8];
  for (UINTN Size = 0; Size < Cert.size(); Size += 7) {
    const EFI_STATUS Status = X509SubjectCommonNameFind(Cert.data(), Size, Walked, sizeof Walked);
    // EFI_NOT_FOUND is not among the results allowed: a shortened certificate must not pass for
    // one that has no common name.
    EXPECT_TRUE(Status == EFI_INVALID_PARAMETER || Status == EFI_SUCCESS) << Size;
  }
  EXPECT_EQ(X509SubjectCommonNameFind(Cert.data(), Cert.size(), Walked, sizeof Walked),
            EFI_SUCCESS);
  // Eight bytes leave room for seven characters and the terminator. A cut name still counts as
  // success, whereas a buffer of size 0, with no room even for the terminator, is refused.
  EXPECT_STREQ(Walked, "Corvat ");
  EXPECT_EQ(X509SubjectCommonNameFind(Cert.data(), Cert.size(), Walked, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(X509SubjectCommonNameFind(nullptr, 0, Walked, sizeof Walked), EFI_INVALID_PARAMETER);
}

// openssl's listing of the certificate: "4:d=1  hl=4 l= 543 cons: SEQUENCE" is the TBS part.
std::pair<UINTN, UINTN> TbsPartFromListing() {
  const std::string Listing = FixtureText("signer.asn1");
  // The groups are offset, header length and content length. The search stops at the first
  // constructed SEQUENCE of depth 1, which is the TBS part; the signature algorithm at the same
  // depth comes later.
  const std::regex Line{R"(^ *(\d+):d=1 +hl=(\d+) +l= *(\d+) cons: SEQUENCE)",
                        std::regex::multiline};
  std::smatch Match;
  if (!std::regex_search(Listing, Match, Line)) throw std::runtime_error("no TBS in the listing");
  // The length includes the header, so the listing's example gives offset 4 and 4 + 543 = 547
  // bytes.
  return {std::stoul(Match[1]), std::stoul(Match[2]) + std::stoul(Match[3])};
}

TEST(X509Test, FindsTheToBeSignedPartWhereOpensslSeesIt) {
  const Bytes Cert = Fixture("signer.der");
  const UINT8* Tbs = nullptr;
  UINTN TbsLength = 0;
  ASSERT_TRUE(X509TbsPartGet(Cert.data(), Cert.size(), &Tbs, &TbsLength));
  const auto [Offset, Length] = TbsPartFromListing();
  // The part is given as a pointer into the certificate, not as a copy, so it is valid only as
  // long as Cert is.
  EXPECT_EQ(Tbs, Cert.data() + Offset);
  EXPECT_EQ(TbsLength, Length);
}

// A way to damage signer.der: set one byte, keep only the first bytes, or neither where SIZE_MAX
// stands. Offset 4 is the inner tag and 6 the high byte of the inner length, which 0x7F raises to
// at least 32,512, past the outer length. 0xB0 keeps the tag number 16 of a SEQUENCE and changes
// only the class.
struct BrokenCert {
  const char* Name;
  UINTN Offset;  // Of the byte to set, or SIZE_MAX for none.
  UINT8 Value;
  UINTN Length;  // Bytes kept, or SIZE_MAX for all.
};

// signer.der opens with 30 82 LL LL (outer) and 30 82 LL LL (TBS).
constexpr BrokenCert kBrokenCerts[] = {
    {"outer length passes the input", SIZE_MAX, 0, 600},
    {"outer header cut short", SIZE_MAX, 0, 3},
    {"empty", SIZE_MAX, 0, 0},
    {"outer is a SET", 0, 0x31, SIZE_MAX},
    {"inner is a SET", 4, 0x31, SIZE_MAX},
    {"outer length indefinite", 1, 0x80, SIZE_MAX},
    {"inner length passes the outer one", 6, 0x7F, SIZE_MAX},
    {"outer length of five bytes", 1, 0x85, SIZE_MAX},
    {"outer is context-specific", 0, 0xB0, SIZE_MAX},
};

TEST(X509Test, NoToBeSignedPartComesOfABrokenHeaderOrLength) {
  for (const BrokenCert& Case : kBrokenCerts) {
    // Loaded anew for each case, so that damage does not add up. The byte is set before the cut,
    // while the offset is sure to exist.
    Bytes Cert = Fixture("signer.der");
    if (Case.Offset != SIZE_MAX) Cert[Case.Offset] = Case.Value;
    if (Case.Length != SIZE_MAX) Cert.resize(Case.Length);
    const UINT8* Tbs = nullptr;
    UINTN TbsLength = 0;
    EXPECT_FALSE(X509TbsPartGet(Cert.data(), Cert.size(), &Tbs, &TbsLength)) << Case.Name;
  }
  const Bytes Cert = Fixture("signer.der");
  const UINT8* Tbs = nullptr;
  UINTN TbsLength = 0;
  // Here the certificate is whole again, so the refusal is due to the length alone.
  EXPECT_FALSE(X509TbsPartGet(Cert.data(), kTooLong, &Tbs, &TbsLength));
  EXPECT_FALSE(X509TbsPartGet(nullptr, Cert.size(), &Tbs, &TbsLength));
}

// An encoding that can be read, and what the reader should make of it. Tag is the bare number;
// Class keeps its place in the first byte, so context-specific is 0x80 and not 2.
struct DerCase {
  const char* Name;
  Bytes Encoding;
  int Tag;
  int Class;
  UINTN ContentSize;  // The content is what follows the header, up to the end.
};

// The low five bits of 0x9F are all set, so the tag number follows in groups of seven bits: 81 00
// is 1 * 128 + 0 = 128. Then come the length 1 and the content AA. A length with a leading zero is
// accepted, though it is not the shortest form.
const DerCase kReadableDer[] = {
    {"short length", {0x30, 0x01, 0x05}, 16, 0x00, 1},
    {"long length with a leading zero", {0x30, 0x82, 0x00, 0x01, 0x05}, 16, 0x00, 1},
    {"high tag number", {0x9F, 0x81, 0x00, 0x01, 0xAA}, 128, 0x80, 1},
};

// Each entry must be refused. In the last one the tag number's six groups start with 8, which
// makes 8 * 128^5 = 2^38; kept in 32 bits it would wrap to 0 and look like a valid tag.
const std::pair<const char*, Bytes> kUnreadableDer[] = {
    {"nothing", {}},
    {"no length", {0x30}},
    {"long length cut short", {0x30, 0x82, 0x01}},
    {"high tag number cut short", {0x1F, 0x81}},
    {"indefinite length", {0x30, 0x80, 0x00, 0x00}},
    {"content passes the end", {0x04, 0x02, 0xAA}},
    {"length of nine bytes", {0x04, 0x89, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
    {"tag number above INT_MAX", {0x1F, 0x88, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00}},
};

TEST(X509Test, ReadsADerHeaderWithinItsBytesOrNotAtAll) {
  for (const DerCase& Case : kReadableDer) {
    const UINT8* const End = Case.Encoding.data() + Case.Encoding.size();
    const UINT8* Cursor = Case.Encoding.data();
    DER_ELEMENT Element{};
    ASSERT_TRUE(DerElementRead(Cursor, End, Element)) << Case.Name;
    // Success moves the cursor past the whole element, content included, to where a next element
    // would begin.
    EXPECT_EQ(Cursor, End) << Case.Name;
    EXPECT_EQ(std::pair(Element.Tag, Element.Class), std::pair(Case.Tag, Case.Class)) << Case.Name;
    EXPECT_EQ(Element.Content, End - Case.ContentSize) << Case.Name;
    EXPECT_EQ(Element.End, End) << Case.Name;
  }
  for (const auto& [Name, Encoding] : kUnreadableDer) {
    const UINT8* Cursor = Encoding.data();
    DER_ELEMENT Element{};
    EXPECT_FALSE(DerElementRead(Cursor, Encoding.data() + Encoding.size(), Element)) << Name;
    // After a failure the cursor has not moved, so a caller never goes on from the middle of a
    // header.
    EXPECT_EQ(Cursor, Encoding.data()) << Name;
  }
}

// What the crypto library's own header reader makes of the same bytes, held to what DER allows:
// no header in error (0x80) and no indefinite length (0x01).
std::optional<DER_ELEMENT> LibraryReads(const Bytes& Encoding) {
  // ASN1_get_object moves this pointer from the tag to the content. The result keeps it, so
  // Encoding has to outlive what is returned.
  const UINT8* Content = Encoding.data();
  long Length = 0;
  int Tag = 0;
  int Class = 0;
  const int Flags =
      ASN1_get_object(&Content, &Length, &Tag, &Class, static_cast<long>(Encoding.size()));
  // Many samples are broken on purpose; without this their errors would pile up in the library's
  // queue.
  ERR_clear_error();
  // 0x81 tests both flags at once. Empty input counts as unreadable whatever the flags say.
  if (Encoding.empty() || (Flags & 0x81) != 0) return std::nullopt;
  return DER_ELEMENT{Tag, Class, (Flags & V_ASN1_CONSTRUCTED) != 0, Content, Content + Length};
}

// Every header of the tables above, signer.der's first headers cut short at each byte, and each
// byte of those headers set to each of a few telling values.
std::vector<Bytes> HeaderSamples() {
  std::vector<Bytes> Samples;
  for (const DerCase& Case : kReadableDer) Samples.push_back(Case.Encoding);
  for (const auto& [Name, Encoding] : kUnreadableDer) Samples.push_back(Encoding);
  const Bytes Cert = Fixture("signer.der");
  // Sizes 0 to 12 cut within and just behind the two four-byte headers. A complete header whose
  // content is missing has to be refused too.
  for (UINTN Size = 0; Size <= 12; ++Size) Samples.emplace_back(Cert.begin(), Cert.begin() + Size);
  for (UINTN Offset = 0; Offset < 8; ++Offset) {
    // 0x1F and 0x3F ask for a long tag number, 0x80 for an indefinite length, and 0x81, 0x84 and
    // 0x88 for lengths of one, four and eight bytes. Eight offsets with eleven values make 88
    // samples, each with a single byte changed.
    for (const UINT8 Value : {0x00, 0x01, 0x1F, 0x30, 0x3F, 0x7F, 0x80, 0x81, 0x84, 0x88, 0xFF}) {
      Bytes Changed = Cert;
      Changed[Offset] = Value;
      Samples.push_back(Changed);
    }
  }
  return Samples;
}

TEST(X509Test, ReadsEachHeaderAsTheCryptoLibraryDoes) {
  // Started first, so that the library's error queue is allocated from the pool.
  const Bytes Cert = Fixture("signer.der");
  X509_CERTIFICATE* Parsed = nullptr;
  ASSERT_TRUE(X509CertParse(Cert.data(), Cert.size(), &Parsed));
  X509CertFree(Parsed);
  for (const Bytes& Sample : HeaderSamples()) {
    const std::optional<DER_ELEMENT> Expected = LibraryReads(Sample);
    const UINT8* Cursor = Sample.data();
    DER_ELEMENT Element{};
    const bool Read = DerElementRead(Cursor, Sample.data() + Sample.size(), Element);
    const std::string Shown = ::testing::PrintToString(Sample);
    // Both readers must agree on whether the header can be read at all. Stopping here on a
    // difference also keeps Expected from being used below when it is empty.
    ASSERT_EQ(Read, Expected.has_value()) << Shown;
    if (!Read) continue;
    // Content and End are compared as addresses, which works because both readers ran over the
    // same Sample.
    EXPECT_EQ(
        std::tuple(Element.Tag, Element.Class, Element.Constructed, Element.Content, Element.End),
        std::tuple(Expected->Tag, Expected->Class, Expected->Constructed, Expected->Content,
                   Expected->End))
        << Shown;
  }
}

TEST(X509Test, TellsAnRsaKeyFromAnyOther) {
  for (const char* Name : {"root.der", "signer.der"}) {
    const Bytes Cert = Fixture(Name);
    EXPECT_TRUE(RsaKeyFromX509Check(Cert.data(), Cert.size())) << Name;
  }
  // One is a certificate with another kind of key, the other no certificate at all. Both give
  // FALSE, so that result alone does not tell a caller which it was.
  for (const char* Name : {"ec.der", "content.bin"}) {
    const Bytes Cert = Fixture(Name);
    EXPECT_FALSE(RsaKeyFromX509Check(Cert.data(), Cert.size())) << Name;
  }
  EXPECT_FALSE(RsaKeyFromX509Check(nullptr, 0));
}

}  // namespace
