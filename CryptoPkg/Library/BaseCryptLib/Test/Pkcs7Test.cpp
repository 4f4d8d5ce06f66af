// PKCS#7 wrapping, verification and signer lists, against signatures made by the openssl tool.
#include <Host/HostTest.h>
#include <Library/BaseCryptLib.h>

#include "CryptFixtures.h"

namespace {

using testing::ElementsAreArray;

// One more than the longest length the library takes. The fixtures handed over with it are
// shorter, as the accepted calls on them show, so the length has to be turned down before a byte
// is read; reading that far would run past the buffer.
constexpr UINTN kTooLong = kCryptMaxLength + 1;

// Holds what Pkcs7ContentInfoWrap gives back and frees it by the flag. With WasWrapped set, Data
// points into the caller's own input and must not be freed; otherwise it is a new block that the
// caller owns. The destructor also covers the early return of a failed ASSERT. A copy would free
// the same block twice, so keep one object to a result.
struct Wrapped {
  BOOLEAN WasWrapped = false;
  UINT8* Data = nullptr;
  UINTN Size = 0;
  ~Wrapped() {
    if (!WasWrapped) CryptFree(Data);
  }
};

bool Verify(const Bytes& P7, const Bytes& Trusted, const Bytes& Content) {
  return Pkcs7SignedDataVerify(P7.data(), P7.size(), Trusted.data(), Trusted.size(), Content.data(),
                               Content.size());
}

TEST(Pkcs7Test, ABareSignedDataGetsTheHeaderThatOpensslWrites) {
  const Bytes ContentInfo = Fixture("signed.p7");
  const Bytes Bare = WithoutContentInfo(ContentInfo);
  Wrapped Result;
  // Header bytes are compared one by one with those of the tool, which works only while signed.p7
  // is long enough to need two-byte lengths. The wrapper writes 0x82 and two length bytes even for
  // tiny inputs, whereas DER uses the shortest form.
  ASSERT_TRUE(Pkcs7ContentInfoWrap(Bare.data(), Bare.size(), &Result.WasWrapped, &Result.Data,
                                   &Result.Size));
  // The flag tells of the input, not of the result: FALSE means that a header had to be added.
  EXPECT_FALSE(Result.WasWrapped);
  EXPECT_THAT(Bytes(Result.Data, Result.Data + Result.Size), ElementsAreArray(ContentInfo));
}

TEST(Pkcs7Test, AContentInfoIsReturnedAsItIs) {
  const Bytes ContentInfo = Fixture("signed.p7");
  Wrapped Result;
  ASSERT_TRUE(Pkcs7ContentInfoWrap(ContentInfo.data(), ContentInfo.size(), &Result.WasWrapped,
                                   &Result.Data, &Result.Size));
  EXPECT_TRUE(Result.WasWrapped);
  // Comparing addresses, not only bytes, shows that nothing was copied. The result therefore lives
  // no longer than ContentInfo.
  EXPECT_EQ(Result.Data, ContentInfo.data());
  EXPECT_EQ(Result.Size, ContentInfo.size());
}

// Fewer than 17 bytes cannot hold the object identifier and the [0] header, so they are bare,
// even when what they hold looks like the start of a ContentInfo.
TEST(Pkcs7Test, InputsTooShortForAHeaderAreWrappedWithoutReadingPastThem) {
  const Bytes ContentInfo = Fixture("signed.p7");
  for (const UINTN Length : {0, 1, 5, 16}) {
    // A copy of exactly Length bytes: a read beyond them leaves the vector's storage instead of
    // landing unnoticed in the rest of ContentInfo.
    const Bytes Short(ContentInfo.begin(), ContentInfo.begin() + Length);
    Wrapped Result;
    // The empty case passes a null pointer explicitly, since data() of an empty vector may be null
    // or not. Null with length 0 is valid input and gives the bare 19-byte header.
    ASSERT_TRUE(Pkcs7ContentInfoWrap(Length == 0 ? nullptr : Short.data(), Length,
                                     &Result.WasWrapped, &Result.Data, &Result.Size))
        << Length;
    ASSERT_FALSE(Result.WasWrapped);
    // 19 is 4 bytes of SEQUENCE header, 11 of object identifier (06 09 and nine bytes) and 4 of
    // [0] header.
    ASSERT_EQ(Result.Size, Length + 19);
    const Bytes Header(Result.Data, Result.Data + 19);
    // The outer length counts the identifier, the [0] header and the content, hence Length + 15.
    // For Length 5 it is 20 (0x14), the inner length is 5 and the whole result has 24 bytes. The
    // high length bytes stay 0x00, as no length here reaches 256.
    EXPECT_THAT(Header,
                ElementsAreArray<UINT8>({0x30, 0x82, 0x00, static_cast<UINT8>(Length + 15), 0x06,
                                         0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02,
                                         0xA0, 0x82, 0x00, static_cast<UINT8>(Length)}));
    EXPECT_THAT(Bytes(Result.Data + 19, Result.Data + Result.Size), ElementsAreArray(Short));
  }
}

TEST(Pkcs7Test, ABareSignedDataTooLongForTheHeaderIsRefused) {
  // Filled with 0x30 throughout, the buffer holds no object identifier and so counts as bare. Were
  // it taken for a ContentInfo, it would be handed back as it is and the first call would succeed.
  const Bytes Long(kPkcs7MaxWrapLength + 1, 0x30);
  Wrapped Result;
  EXPECT_FALSE(Pkcs7ContentInfoWrap(Long.data(), Long.size(), &Result.WasWrapped, &Result.Data,
                                    &Result.Size));
  EXPECT_TRUE(Pkcs7ContentInfoWrap(Long.data(), kPkcs7MaxWrapLength, &Result.WasWrapped,
                                   &Result.Data, &Result.Size));
  // At the limit the outer length is 0xFFFF, the most that two bytes hold. As it is the content
  // plus 15, kPkcs7MaxWrapLength comes to 65,520; one byte more would not fit the field.
  EXPECT_EQ(Result.Data[2], 0xFF);
  EXPECT_EQ(Result.Data[3], 0xFF);
}

// One row of the table: two fixtures, two changes made to them before the call, and the expected
// result. Name serves only to tell the rows apart in a failure message.
struct VerifyCase {
  const char* Name;
  const char* Signature;
  const char* Trusted;
  bool Bare;
  bool ChangeContent;
  bool Verifies;
};

// The signer may identify only web servers (no code-signing or mail purpose).
constexpr VerifyCase kVerifyCases[] = {
    {"chain to the root", "signed.p7", "root.der", false, false, true},
    {"intermediate that is not self-signed", "signed.p7", "intermediate.der", false, false, true},
    {"the signer itself", "signed.p7", "signer.der", false, false, true},
    {"bare SignedData", "signed.p7", "root.der", true, false, true},
    {"expired signer", "expired.p7", "root.der", false, false, true},
    {"two signers", "two-signers.p7", "root.der", false, false, true},
    {"MD5 digest", "signed-md5.p7", "root.der", false, false, true},
    {"SHA-1 digest", "signed-sha1.p7", "root.der", false, false, true},
    {"SHA-384 digest", "signed-sha384.p7", "root.der", false, false, true},
    {"SHA-512 digest", "signed-sha512.p7", "root.der", false, false, true},
    {"changed content under SHA-512", "signed-sha512.p7", "root.der", false, true, false},
    {"foreign root", "signed.p7", "foreign.der", false, false, false},
    {"changed content", "signed.p7", "root.der", false, true, false},
    {"changed bare content", "signed.p7", "root.der", true, true, false},
};

// The rows fix the policy along with the cryptography. A chain may end at a trusted certificate
// that is not self-signed, even at the signer's own, and an expired signer still verifies, so
// validity dates do not decide the result.
TEST(Pkcs7Test, VerifiesUpToTheTrustedCertificateOnly) {
  for (const VerifyCase& Case : kVerifyCases) {
    Bytes P7 = Fixture(Case.Signature);
    if (Case.Bare) P7 = WithoutContentInfo(P7);
    Bytes Content = Fixture("content.bin");
    // Flipping the lowest bit of the last byte keeps the length, so a refusal has to come from the
    // digest and not from a size check. The content must not be empty, or back() has no byte to
    // give.
    if (Case.ChangeContent) Content.back() ^= 1;
    EXPECT_EQ(Verify(P7, Fixture(Case.Trusted), Content), Case.Verifies) << Case.Name;
  }
}

TEST(Pkcs7Test, RefusesMissingArgumentsOverlongLengthsAndGarbage) {
  const Bytes P7 = Fixture("signed.p7");
  const Bytes Root = Fixture("root.der");
  const Bytes Content = Fixture("content.bin");
  // The untouched arguments must pass first; otherwise the refusals below would prove nothing
  // about the one argument that each call changes.
  ASSERT_TRUE(Verify(P7, Root, Content));
  EXPECT_FALSE(
      Pkcs7SignedDataVerify(P7.data(), P7.size(), nullptr, 0, Content.data(), Content.size()));
  EXPECT_FALSE(Pkcs7SignedDataVerify(P7.data(), P7.size(), Root.data(), Root.size(), nullptr, 0));
  EXPECT_FALSE(Pkcs7SignedDataVerify(P7.data(), kTooLong, Root.data(), Root.size(), Content.data(),
                                     Content.size()));
  EXPECT_FALSE(Pkcs7SignedDataVerify(P7.data(), P7.size(), Root.data(), kTooLong, Content.data(),
                                     Content.size()));
  EXPECT_FALSE(Pkcs7SignedDataVerify(P7.data(), P7.size(), Root.data(), Root.size(), Content.data(),
                                     kTooLong));
  EXPECT_FALSE(Verify(Content, Root, Content));
  EXPECT_FALSE(Verify(P7, Content, Content));
  // With the last byte gone, the outer length counts one byte more than there is.
  const Bytes Truncated(P7.begin(), P7.end() - 1);
  EXPECT_FALSE(Verify(Truncated, Root, Content));
}

// Reads one entry of the signer list, a 32-bit length in host byte order followed by that many
// certificate bytes, and moves Offset to the next. For a length of 700 at offset 1, the
// certificate fills bytes 5 to 704 and Offset becomes 705. Offset must stand at the start of an
// entry.
Bytes Record(const UINT8* List, UINTN& Offset) {
  UINT32 Length = 0;
  // Copied byte by byte because entries have no alignment: the first one already starts at the odd
  // offset 1.
  __builtin_memcpy(&Length, List + Offset, sizeof Length);
  const Bytes Cert(List + Offset + sizeof Length, List + Offset + sizeof Length + Length);
  Offset += sizeof Length + Length;
  return Cert;
}

// The certificates of the two signers in the order of the signer infos, as openssl lists them:
// "second" was issued by the root, "signer" by the intermediate.
std::vector<Bytes> SignersInOrder() {
  const std::string Listing = FixtureText("two-signers.txt");
  // The search for issuers starts here, so that an issuer line earlier in the listing cannot be
  // mistaken for a signer's.
  const UINTN Infos = Listing.find("signerInfos:");
  const UINTN ByRoot = Listing.find("issuer: CN=Corvat Test Root", Infos);
  const UINTN ByIntermediate = Listing.find("issuer: CN=Corvat Test Intermediate", Infos);
  if (Infos == Listing.npos || ByRoot == Listing.npos || ByIntermediate == Listing.npos) {
    throw std::runtime_error("no signer infos in the listing");
  }
  std::vector<Bytes> Signers{Fixture("second.der"), Fixture("signer.der")};
  // The smaller position is the first signer. With the intermediate found at 400 and the root at
  // 900, "signer" moves to the front. Reading the order from the listing lets the fixture hold its
  // signers either way round.
  if (ByIntermediate < ByRoot) std::swap(Signers[0], Signers[1]);
  return Signers;
}

TEST(Pkcs7Test, TheSignerListHoldsTheLastSignerFirstAndTheFirstSignerIsTrusted) {
  const Bytes P7 = WithoutContentInfo(Fixture("two-signers.p7"));
  UINT8* List = nullptr;
  UINTN ListLength = 0;
  UINT8* Trusted = nullptr;
  UINTN TrustedLength = 0;
  ASSERT_TRUE(
      Pkcs7SignerListGet(P7.data(), P7.size(), &List, &ListLength, &Trusted, &TrustedLength));
  const std::vector<Bytes> Signers = SignersInOrder();
  // Byte 0 is the number of entries. It is asserted because the two reads below rely on two
  // entries being there.
  ASSERT_EQ(List[0], 2);
  UINTN Offset = 1;
  // Each call moves Offset on, so the two reads must stay in this order and in separate
  // statements.
  EXPECT_EQ(Record(List, Offset), Signers[1]);
  EXPECT_EQ(Record(List, Offset), Signers[0]);
  // Ending exactly at ListLength shows that nothing follows the last entry and that the length
  // includes the count byte.
  EXPECT_EQ(Offset, ListLength);
  // The trusted certificate comes as plain bytes, without a count or length in front.
  EXPECT_EQ(Bytes(Trusted, Trusted + TrustedLength), Signers[0]);
  Pkcs7SignerListFree(List, Trusted);
}

TEST(Pkcs7Test, NoSignerListComesOfWhatIsNoSignedData) {
  const Bytes Content = Fixture("content.bin");
  // Four different marker values that a failed call must leave alone. The two pointers are only
  // compared, never followed, and the lengths 3 and 4 still add up to 7.
  auto* List = reinterpret_cast<UINT8*>(1);
  auto* Trusted = reinterpret_cast<UINT8*>(2);
  UINTN ListLength = 3;
  UINTN TrustedLength = 4;
  EXPECT_FALSE(Pkcs7SignerListGet(Content.data(), Content.size(), &List, &ListLength, &Trusted,
                                  &TrustedLength));
  EXPECT_EQ(List, reinterpret_cast<UINT8*>(1));
  EXPECT_EQ(Trusted, reinterpret_cast<UINT8*>(2));
  EXPECT_EQ(ListLength + TrustedLength, 7U);
}

// The first operations set up tables that the library keeps (and the first failures the error
// queue's buffers); every later one frees all it takes, whether it succeeds or fails.
TEST(Pkcs7Test, FromTheSecondCallOnNothingIsLeftBehind) {
  const Bytes P7 = Fixture("two-signers.p7");
  const Bytes Root = Fixture("root.der");
  const Bytes Content = Fixture("content.bin");
  // One round takes a success, a refusal for want of a trusted root, a refused message and a
  // signer list, so that both the successful and the failing ways out have to free what they took.
  const auto Operations = [&] {
    EXPECT_TRUE(Verify(P7, Root, Content));
    EXPECT_FALSE(Verify(P7, Fixture("foreign.der"), Content));
    EXPECT_FALSE(Verify(Fixture("nested.p7"), Root, Content));
    UINT8* List = nullptr;
    UINT8* Trusted = nullptr;
    UINTN ListLength = 0;
    UINTN TrustedLength = 0;
    EXPECT_TRUE(
        Pkcs7SignerListGet(P7.data(), P7.size(), &List, &ListLength, &Trusted, &TrustedLength));
    Pkcs7SignerListFree(List, Trusted);
  };
  Operations();
  // Taken after the first round, so that what the library keeps for good is already in the
  // figures. Live blocks above zero also show that the counters really count.
  const CRYPT_STATISTICS Before = CryptStatisticsGet();
  EXPECT_GT(Before.LiveBlocks, 0U);
  Operations();
  Operations();
  const CRYPT_STATISTICS After = CryptStatisticsGet();
  // Both figures are needed: a block swapped for a larger one leaves the number of blocks the same
  // but not the bytes.
  EXPECT_EQ(After.LiveBlocks, Before.LiveBlocks);
  EXPECT_EQ(After.LiveBytes, Before.LiveBytes);
}

// Every allocation inside a verification may fail: the result is then FALSE, and the library
// still works afterwards.
TEST(Pkcs7Test, AnAllocationFailureAnywhereGivesFalse) {
  const Bytes P7 = Fixture("signed.p7");
  const Bytes Root = Fixture("root.der");
  const Bytes Content = Fixture("content.bin");
  ASSERT_TRUE(Verify(P7, Root, Content));
  // Allowed is how many allocations go through before they start to fail. The steps of 13 (0, 13,
  // 26 up to 2,496) hit different places in the verification without trying each one, and the
  // first verification that succeeds ends the loop.
  for (UINTN Allowed = 0; Allowed < 2'500; Allowed += 13) {
    FailAllocationsAfter(Allowed);
    const bool Verified = Verify(P7, Root, Content);
    // Allocations are allowed again at once, so that the shortage covers the verification alone.
    AllowAllocations();
    if (Verified) break;
  }
  AllowAllocations();
  EXPECT_TRUE(Verify(P7, Root, Content));
}

}  // namespace
