/*
 * Builds the raw bytes that variable-write tests hand to the verifier. Signer makes a key pair
 * once per name on disk and caches it in memory. SignedWrite lays out the bytes to be signed, has
 * openssl sign them in a scratch folder, cuts the outer header off the result and passes it to
 * Descriptor, which puts the descriptor in front and the payload behind. UnsignedWrite takes the
 * same last step with no signature, and NestedSignedWrite with DER assembled by hand.
 */
#include "SignedWrites.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A SEQUENCE header of 4 bytes, the signedData OID of 11 and the [0] header of 4 make 19. This
// holds while both lengths take two bytes, that is for contents of 256 to 65535 bytes.
constexpr UINTN kContentInfoHeaderSize = 19;

std::vector<UINT8> ReadFile(const fs::path& Path) {
  std::ifstream In{Path, std::ios::binary};
  return {std::istreambuf_iterator<char>{In}, {}};
}

void WriteFile(const fs::path& Path, std::span<const UINT8> Bytes) {
  std::ofstream Out{Path, std::ios::binary};
  Out.write(reinterpret_cast<const char*>(Bytes.data()),
            static_cast<std::streamsize>(Bytes.size()));
}

void Run(const std::string& Command) {
  // A fatal assertion leaves only this function, so the caller carries on after a failed command.
  ASSERT_EQ(std::system((Command + " 2>/dev/null").c_str()), 0) << Command;
}

fs::path ScratchFolder() {
  std::string Template = (fs::temp_directory_path() / "authvar-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs the string's own mutable buffer.
  EXPECT_NE(mkdtemp(Template.data()), nullptr);
  return Template;
}

template <typename T>
void Append(std::vector<UINT8>& Out, const T& Value) {
  // The object is copied as it lies in memory, in host byte order, so T must be a plain structure
  // whose layout is already the wire format.
  const auto* Bytes = reinterpret_cast<const UINT8*>(&Value);
  Out.insert(Out.end(), Bytes, Bytes + sizeof Value);
}

// A DER header with a two-byte length, as the digest check expects of the outer SEQUENCE.
std::vector<UINT8> Der(UINT8 Tag, std::span<const UINT8> Content) {
  // Contents of 300 bytes get the length 82 01 2C. Two length bytes reach 65535, so longer
  // contents must not be passed in.
  std::vector<UINT8> Out{Tag, 0x82, static_cast<UINT8>(Content.size() >> 8),
                         static_cast<UINT8>(Content.size())};
  Out.insert(Out.end(), Content.begin(), Content.end());
  return Out;
}

std::vector<UINT8> Join(std::initializer_list<std::vector<UINT8>> Parts) {
  std::vector<UINT8> Out;
  for (const auto& Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}

std::vector<UINT8> Descriptor(const EFI_TIME& Stamp, std::span<const UINT8> SigData,
                              std::span<const UINT8> Payload) {
  EFI_VARIABLE_AUTHENTICATION_2 Header{};
  Header.TimeStamp = Stamp;
  // The length covers the certificate header and SigData but neither the time stamp nor the
  // payload. ParseDescriptor subtracts the header again to find where the payload starts.
  Header.AuthInfo.Hdr.dwLength =
      static_cast<UINT32>(sizeof(WIN_CERTIFICATE_UEFI_GUID) + SigData.size());
  Header.AuthInfo.Hdr.wRevision = 0x0200;
  Header.AuthInfo.Hdr.wCertificateType = WIN_CERT_TYPE_EFI_GUID;
  Header.AuthInfo.CertType = EFI_CERT_TYPE_PKCS7_GUID;
  std::vector<UINT8> Out;
  Append(Out, Header);
  Out.insert(Out.end(), SigData.begin(), SigData.end());
  Out.insert(Out.end(), Payload.begin(), Payload.end());
  return Out;
}

}  // namespace

const TestSigner& Signer(const std::string& CommonName, const std::string& KeyType) {
  // The cache goes by common name alone, so a test that wants another key type must use another
  // name. Map nodes don't move, so references returned earlier stay valid as signers are added.
  static std::map<std::string, TestSigner> Known;
  if (const auto Found = Known.find(CommonName); Found != Known.end()) return Found->second;
  const fs::path Keys = AUTH_TEST_KEY_FOLDER;
  fs::create_directories(Keys);
  const fs::path Folder = Keys / CommonName;
  if (!fs::exists(Folder / "cert.der")) {
    // Made aside and renamed into place, so that tests running at once never see half a key.
    const fs::path Scratch = ScratchFolder();
    // With -nodes the key is stored unencrypted, so the later signing command never stops for a
    // passphrase.
    Run("openssl req -x509 -newkey " + KeyType + " -nodes -days 3650 -subj /CN=" + CommonName +
        " -keyout " + (Scratch / "key.pem").string() + " -out " + (Scratch / "cert.pem").string());
    Run("openssl x509 -in " + (Scratch / "cert.pem").string() + " -outform DER -out " +
        (Scratch / "cert.der").string());
    std::error_code Error;
    fs::rename(Scratch, Folder, Error);
    if (Error) fs::remove_all(Scratch);
  }
  TestSigner& Made = Known[CommonName];
  Made.KeyPath = (Folder / "key.pem").string();
  Made.CertPath = (Folder / "cert.pem").string();
  Made.Certificate = ReadFile(Folder / "cert.der");
  return Made;
}

std::vector<UINT8> HashList(const EFI_GUID& Type, const std::vector<std::vector<UINT8>>& Entries,
                            const EFI_GUID& Owner) {
  // One entry size serves the whole list and is taken from the first entry, so all entries must be
  // equally long. Two 32-byte hashes, each behind its 16-byte owner, add 96 bytes to the header.
  const UINTN EntrySize = sizeof(EFI_SIGNATURE_DATA) + (Entries.empty() ? 0 : Entries[0].size());
  const EFI_SIGNATURE_LIST Header{
      Type, static_cast<UINT32>(sizeof(EFI_SIGNATURE_LIST) + EntrySize * Entries.size()), 0,
      static_cast<UINT32>(EntrySize)};
  std::vector<UINT8> Out;
  Append(Out, Header);
  for (const auto& Entry : Entries) {
    Append(Out, Owner);
    Out.insert(Out.end(), Entry.begin(), Entry.end());
  }
  return Out;
}

std::vector<UINT8> X509List(const TestSigner& Signer, const EFI_GUID& Owner) {
  return HashList(EFI_CERT_X509_GUID, {Signer.Certificate}, Owner);
}

EFI_TIME At(UINT16 Year, UINT8 Month, UINT8 Day, UINT8 Second) {
  // The fields not set here stay zero. The verifier refuses a stamp whose padding, nanoseconds,
  // time zone or daylight field is not.
  EFI_TIME Time{};
  Time.Year = Year;
  Time.Month = Month;
  Time.Day = Day;
  Time.Second = Second;
  return Time;
}

std::vector<UINT8> SignedWrite(const TestSigner& Signer, const std::u16string& Name,
                               const EFI_GUID& Guid, UINT32 Attributes, const EFI_TIME& Stamp,
                               std::span<const UINT8> Payload, const SignOptions& Options) {
  // Order and widths must match BuildSignedData, or no signature verifies. For the name "db" that
  // is 4 bytes of name without terminator, 16 of GUID, 4 of attributes and 16 of time, so the
  // payload starts at byte 40.
  std::vector<UINT8> Signed(reinterpret_cast<const UINT8*>(Name.data()),
                            reinterpret_cast<const UINT8*>(Name.data() + Name.size()));
  Append(Signed, Guid);
  Append(Signed, Attributes);
  Append(Signed, Stamp);
  Signed.insert(Signed.end(), Payload.begin(), Payload.end());

  const fs::path Scratch = ScratchFolder();
  WriteFile(Scratch / "signed.bin", Signed);
  // -binary keeps openssl from rewriting line ends, and -noattr makes the signature cover the data
  // itself instead of a set of attributes. The output is detached: the signed bytes are not in it,
  // and the verifier rebuilds them.
  std::string Command = "openssl smime -sign -binary -noattr -md " + Options.Digest + " -signer " +
                        Signer.CertPath + " -inkey " + Signer.KeyPath;
  if (Options.Extra != nullptr)
    Command += " -signer " + Options.Extra->CertPath + " -inkey " + Options.Extra->KeyPath;
  Run(Command + " -outform DER -in " + (Scratch / "signed.bin").string() + " -out " +
      (Scratch / "signature.der").string());
  const std::vector<UINT8> ContentInfo = ReadFile(Scratch / "signature.der");
  fs::remove_all(Scratch);
  EXPECT_GT(ContentInfo.size(), kContentInfoHeaderSize);
  return Descriptor(Stamp, std::span{ContentInfo}.subspan(kContentInfoHeaderSize), Payload);
}

std::vector<UINT8> UnsignedWrite(const EFI_TIME& Stamp, std::span<const UINT8> Payload) {
  return Descriptor(Stamp, {}, Payload);
}

std::vector<UINT8> NestedSignedWrite(const EFI_TIME& Stamp, UINTN Depth) {
  const std::vector<UINT8> Version{0x02, 0x01, 0x01};
  // SET { SEQUENCE { sha256, NULL } }, so that the digest check lets it through to the parser.
  const std::vector<UINT8> Digests{0x31, 0x0F, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48,
                                   0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00};
  const std::vector<UINT8> DataOid{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                   0xF7, 0x0D, 0x01, 0x07, 0x01};
  const std::vector<UINT8> SignedDataOid{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                         0xF7, 0x0D, 0x01, 0x07, 0x02};
  const std::vector<UINT8> NoSigners{0x31, 0x00};
  // The innermost level holds plain data and takes 41 bytes. Its SHA-256 OID value starts at
  // offset 13, where DigestIsSha256 looks.
  std::vector<UINT8> Inner = Der(0x30, Join({Version, Digests, Der(0x30, DataOid), NoSigners}));
  // Each pass wraps the previous level and adds 45 bytes, so Depth 3 runs twice and gives 131.
  // Depth 0 and 1 both give the innermost level alone. Up to Depth 1456 the lengths fit the two
  // bytes that Der writes.
  for (UINTN Level = 1; Level < Depth; ++Level) {
    const auto Content = Der(0x30, Join({SignedDataOid, Der(0xA0, Inner)}));
    Inner = Der(0x30, Join({Version, Digests, Content, NoSigners}));
  }
  return Descriptor(Stamp, Inner, {});
}
