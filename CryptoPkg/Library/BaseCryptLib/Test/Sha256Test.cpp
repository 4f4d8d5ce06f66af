// SHA-256 against the test vectors of FIPS 180-2.
#include <string_view>

#include <Host/HostTest.h>
#include <Library/BaseCryptLib.h>

namespace {

using Digest = std::array<UINT8, kSha256DigestSize>;

// Turns two hex digits into each byte, so "ba78..." starts with 0xBA, 0x78. The text must hold all
// 64 digits; stoul throws where it finds none.
Digest FromHex(std::string_view Hex) {
  Digest Value{};
  for (UINTN Index = 0; Index < Value.size(); ++Index) {
    Value[Index] =
        static_cast<UINT8>(std::stoul(std::string{Hex.substr(2 * Index, 2)}, nullptr, 16));
  }
  return Value;
}

struct Vector {
  std::string_view Message;
  std::string_view Digest;
};

// The third message has 56 bytes. With the padding byte and the 8-byte length it needs 65, one
// more than a block holds, so the padding runs into a second block.
constexpr Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

TEST(Sha256Test, DigestsInOnePieceAndByteByByteAlike) {
  alignas(8) UINT8 Context[kSha256ContextSize];
  for (const Vector& Case : kVectors) {
    Digest Whole{};
    ASSERT_TRUE(Sha256HashAll(Case.Message.data(), Case.Message.size(), Whole.data()));
    EXPECT_EQ(Whole, FromHex(Case.Digest)) << Case.Message;

    // The context is used again without being cleared.
    Digest Pieces{};
    ASSERT_TRUE(Sha256Init(Context));
    // Single bytes make the context carry a partly filled block from call to call.
    for (const char Character : Case.Message) ASSERT_TRUE(Sha256Update(Context, &Character, 1));
    ASSERT_TRUE(Sha256Final(Context, Pieces.data()));
    EXPECT_EQ(Pieces, FromHex(Case.Digest)) << Case.Message;
  }
}

TEST(Sha256Test, RefusesAMissingContextOrData) {
  alignas(8) UINT8 Context[kSha256ContextSize];
  Digest Value{};
  EXPECT_FALSE(Sha256Init(nullptr));
  ASSERT_TRUE(Sha256Init(Context));
  EXPECT_FALSE(Sha256Update(nullptr, "abc", 3));
  EXPECT_FALSE(Sha256Update(Context, nullptr, 1));
  // Null is accepted only with length 0, which adds nothing.
  EXPECT_TRUE(Sha256Update(Context, nullptr, 0));
  EXPECT_FALSE(Sha256Update(Context, "abc", kCryptMaxLength + 1));
  EXPECT_FALSE(Sha256Final(nullptr, Value.data()));
  ASSERT_TRUE(Sha256Final(Context, Value.data()));
  // The digest is that of the empty message, which shows that the refused updates left the context
  // as it was.
  EXPECT_EQ(Value, FromHex(kVectors[0].Digest));
}

}  // namespace
