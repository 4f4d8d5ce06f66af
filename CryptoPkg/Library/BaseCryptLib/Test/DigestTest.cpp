// The digests against the test vectors of RFC 1321 (MD5) and FIPS 180-2 (SHA-2).
#include <string>
#include <string_view>
#include <vector>

#include <Host/HostTest.h>
#include <Library/BaseCryptLib.h>

namespace {

using Bytes = std::vector<UINT8>;

Bytes FromHex(std::string_view Hex) {
  Bytes Value(Hex.size() / 2);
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

// Two blocks of SHA-256 (and one of SHA-384 and SHA-512, which pad it into a second).
constexpr std::string_view kTwoBlocks256 =
    "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// Two blocks of SHA-384 and SHA-512.
constexpr std::string_view kTwoBlocks512 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
    "rs"
    "mnopqrstnopqrstu";

struct Algorithm {
  const char* Name;
  UINTN ContextSize;
  UINTN DigestSize;
  BOOLEAN (*Init)(void* Context);
  BOOLEAN (*Update)(void* Context, const void* Data, UINTN DataSize);
  BOOLEAN (*Final)(void* Context, UINT8* HashValue);
  BOOLEAN (*HashAll)(const void* Data, UINTN DataSize, UINT8* HashValue);
  std::vector<Vector> Vectors;
};

const Algorithm kAlgorithms[] = {
    {"MD5",
     Md5GetContextSize(),
     kMd5DigestSize,
     Md5Init,
     Md5Update,
     Md5Final,
     Md5HashAll,
     {{"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"}}},
    {"SHA-256",
     kSha256ContextSize,
     kSha256DigestSize,
     Sha256Init,
     Sha256Update,
     Sha256Final,
     Sha256HashAll,
     {{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {kTwoBlocks256, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"}}},
    {"SHA-384",
     kSha384ContextSize,
     kSha384DigestSize,
     Sha384Init,
     Sha384Update,
     Sha384Final,
     Sha384HashAll,
     {{"",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f1"
       "4898b95b"},
      {"abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358bae"
       "ca134c825a7"},
      {kTwoBlocks512,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2d"
       "b966c3e9fa91746039"}}},
    {"SHA-512",
     kSha512ContextSize,
     kSha512DigestSize,
     Sha512Init,
     Sha512Update,
     Sha512Final,
     Sha512HashAll,
     {{"",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2"
       "877eec2f63b931bd47417a81a538327af927da3e"},
      {"abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3"
       "c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {kTwoBlocks512,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7"
       "e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"}}},
};

class DigestTest : public testing::TestWithParam<Algorithm> {};

// A context of the digest's size, 8-byte aligned.
std::vector<UINT64> ContextFor(const Algorithm& Digest) {
  return std::vector<UINT64>((Digest.ContextSize + 7) / 8);
}

TEST_P(DigestTest, DigestsInOnePieceAndByteByByteAlike) {
  const Algorithm& Digest = GetParam();
  std::vector<UINT64> Context = ContextFor(Digest);
  for (const Vector& Case : Digest.Vectors) {
    const Bytes Expected = FromHex(Case.Digest);
    ASSERT_EQ(Expected.size(), Digest.DigestSize);
    Bytes Whole(Digest.DigestSize);
    ASSERT_TRUE(Digest.HashAll(Case.Message.data(), Case.Message.size(), Whole.data()));
    EXPECT_EQ(Whole, Expected) << Case.Message;

    // The context is started again without being cleared.
    Bytes Pieces(Digest.DigestSize);
    ASSERT_TRUE(Digest.Init(Context.data()));
    for (const char Character : Case.Message) {
      ASSERT_TRUE(Digest.Update(Context.data(), &Character, 1));
    }
    ASSERT_TRUE(Digest.Final(Context.data(), Pieces.data()));
    EXPECT_EQ(Pieces, Expected) << Case.Message;
  }
}

TEST_P(DigestTest, RefusesAMissingContextOrData) {
  const Algorithm& Digest = GetParam();
  std::vector<UINT64> Context = ContextFor(Digest);
  Bytes Value(Digest.DigestSize);
  EXPECT_FALSE(Digest.Init(nullptr));
  ASSERT_TRUE(Digest.Init(Context.data()));
  EXPECT_FALSE(Digest.Update(nullptr, "abc", 3));
  EXPECT_FALSE(Digest.Update(Context.data(), nullptr, 1));
  EXPECT_TRUE(Digest.Update(Context.data(), nullptr, 0));
  EXPECT_FALSE(Digest.Update(Context.data(), "abc", kCryptMaxLength + 1));
  EXPECT_FALSE(Digest.Final(nullptr, Value.data()));
  EXPECT_FALSE(Digest.Final(Context.data(), nullptr));
  EXPECT_FALSE(Digest.HashAll(nullptr, 1, Value.data()));
  EXPECT_FALSE(Digest.HashAll("abc", 3, nullptr));
  EXPECT_FALSE(Digest.HashAll("abc", kCryptMaxLength + 1, Value.data()));
  // What the refused calls left is still the digest of nothing.
  ASSERT_TRUE(Digest.Final(Context.data(), Value.data()));
  EXPECT_EQ(Value, FromHex(Digest.Vectors[0].Digest));
}

INSTANTIATE_TEST_SUITE_P(Digests, DigestTest, testing::ValuesIn(kAlgorithms),
                         [](const testing::TestParamInfo<Algorithm>& Info) {
                           std::string Name = Info.param.Name;
                           std::erase(Name, '-');
                           return Name;
                         });

}  // namespace
