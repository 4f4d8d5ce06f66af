// The key enrolment driver on the host: image and certificate digests over malformed input, the
// deletion of one entry, the file and clock failures, and the driver's load and unload.
#include <cstring>
#include <vector>

#include <Guid/AuthenticatedVariableFormat.h>
#include <Guid/GlobalVariable.h>
#include <Host/FormTest.h>
#include <Host/HostTest.h>
#include <Library/BaseCryptLib.h>
#include <Protocol/SimpleTextInput.h>
#include <Protocol/SimpleTextOutput.h>

#include "../KeyEnroll.h"

namespace {

using Bytes = std::vector<UINT8>;

template <typename T>
void Put(Bytes& Image, UINTN Offset, const T& Value) {
  if (Image.size() < Offset + sizeof(T)) Image.resize(Offset + sizeof(T));
  std::memcpy(Image.data() + Offset, &Value, sizeof(T));
}

// A PE32+ image of two 0x200-byte sections after 0x200 bytes of headers, with Directories data
// directories; a certificate table of CertificateSize bytes follows when it is not 0.
Bytes MakeImage(UINT32 Directories = 16, UINTN CertificateSize = 0) {
  constexpr UINT32 kPe = 0x40;
  Bytes Image(0x600);
  Put(Image, 0, EFI_IMAGE_DOS_SIGNATURE);
  Put(Image, offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew), kPe);
  EFI_IMAGE_NT_HEADERS64 Nt{};
  Nt.Signature = EFI_IMAGE_NT_SIGNATURE;
  Nt.FileHeader.Machine = EFI_IMAGE_MACHINE_X64;
  Nt.FileHeader.NumberOfSections = 2;
  Nt.FileHeader.SizeOfOptionalHeader =
      static_cast<UINT16>(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) + 8 * Directories);
  Nt.OptionalHeader.Magic = EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  Nt.OptionalHeader.SectionAlignment = 0x200;
  Nt.OptionalHeader.FileAlignment = 0x200;
  Nt.OptionalHeader.SizeOfImage = 0x1000;
  Nt.OptionalHeader.SizeOfHeaders = 0x200;
  Nt.OptionalHeader.CheckSum = 0x1234;
  Nt.OptionalHeader.Subsystem = EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION;
  Nt.OptionalHeader.NumberOfRvaAndSizes = Directories;
  if (CertificateSize != 0) {
    Nt.OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_SECURITY] = {
        0x600, static_cast<UINT32>(CertificateSize)};
  }
  std::memcpy(
      Image.data() + kPe, &Nt,
      offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader) + Nt.FileHeader.SizeOfOptionalHeader);
  const UINTN Table =
      kPe + offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader) + Nt.FileHeader.SizeOfOptionalHeader;
  // Listed in the reverse order of their data: the digest takes them in the order of the file.
  for (UINT32 Index = 0; Index < 2; ++Index) {
    EFI_IMAGE_SECTION_HEADER Section{};
    Section.VirtualAddress = Section.PointerToRawData = 0x400 - 0x200 * Index;
    Section.VirtualSize = Section.SizeOfRawData = 0x200;
    Put(Image, Table + Index * sizeof(Section), Section);
  }
  for (UINTN Offset = 0x200; Offset < 0x600; ++Offset)
    Image[Offset] = static_cast<UINT8>(Offset * 7);
  Image.resize(0x600 + CertificateSize, 0xCE);
  return Image;
}

struct Digest {
  EFI_STATUS Parsed;
  bool Computed;
  Bytes Value;
};

Digest DigestOf(const Bytes& File) {
  IMAGE_TO_DIGEST Image{};
  Image.File = ByteSpan{File.data(), File.size()};
  Digest Result{ParsePeImageHeaders(Image), false, {}};
  if (Result.Parsed == EFI_SUCCESS) {
    Result.Computed = ComputeImageDigest(Image);
    Result.Value.assign(Image.Digest, Image.Digest + Image.DigestSize);
  }
  return Result;
}

class ImageDigestTest : public DxeTest {};

TEST_F(ImageDigestTest, LeavesOutTheChecksumAndTheCertificateTable) {
  const Digest Unsigned = DigestOf(MakeImage());
  ASSERT_EQ(Unsigned.Parsed, EFI_SUCCESS);
  ASSERT_TRUE(Unsigned.Computed);
  Bytes Signed = MakeImage(16, 0x80);
  EXPECT_EQ(DigestOf(Signed).Value, Unsigned.Value);
  Put(Signed, 0x40 + offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.CheckSum), UINT32{0x9999});
  EXPECT_EQ(DigestOf(Signed).Value, Unsigned.Value);
  Signed[0x3FF] ^= 1;  // Section data counts.
  EXPECT_NE(DigestOf(Signed).Value, Unsigned.Value);

  // Without a security directory the image is unsigned: everything after the checksum counts.
  const Digest Short = DigestOf(MakeImage(4));
  ASSERT_EQ(Short.Parsed, EFI_SUCCESS);
  EXPECT_TRUE(Short.Computed);
  EXPECT_NE(Short.Value, Unsigned.Value);
}

TEST_F(ImageDigestTest, RefusesMalformedImagesWithoutReadingPastThem) {
  const Bytes Whole = MakeImage(16, 0x80);
  for (UINTN Size = 0; Size < Whole.size(); Size += 8) {
    const Bytes Cut(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Size));
    EXPECT_NE(DigestOf(Cut).Parsed, EFI_SUCCESS) << Size;
  }
  Bytes Te = Whole;
  Put(Te, 0x40, UINT32{EFI_TE_IMAGE_HEADER_SIGNATURE});
  EXPECT_EQ(DigestOf(Te).Parsed, EFI_UNSUPPORTED);
  // A certificate table that reaches back into the sections cannot be left out of the digest.
  Bytes Overlapping = MakeImage(16, 0x80);
  Put(Overlapping,
      0x40 + offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.DataDirectory) +
          EFI_IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(EFI_IMAGE_DATA_DIRECTORY),
      EFI_IMAGE_DATA_DIRECTORY{0x400, 0x280});
  const Digest Refused = DigestOf(Overlapping);
  EXPECT_TRUE(Refused.Parsed != EFI_SUCCESS || !Refused.Computed);
}

TEST_F(ImageDigestTest, HashesTheToBeSignedPartOnlyWhenItIsWhole) {
  // SEQUENCE { SEQUENCE { INTEGER 1 }, NULL }: the to-be-signed part is its first 5 bytes after
  // the outer header.
  const Bytes Cert = {0x30, 0x07, 0x30, 0x03, 0x02, 0x01, 0x01, 0x05, 0x00};
  UINT8 Expected[64];
  ASSERT_TRUE(Sha384HashAll(Cert.data() + 2, 5, Expected));
  UINT8 Digest[64];
  ASSERT_TRUE(CalculateCertTbsHash(Cert.data(), Cert.size(), kX509Sha384, Digest));
  EXPECT_EQ(std::memcmp(Digest, Expected, 48), 0);
  for (UINTN Size = 0; Size < 7; ++Size) {
    EXPECT_FALSE(CalculateCertTbsHash(Cert.data(), Size, kX509Sha256, Digest)) << Size;
  }
  EXPECT_FALSE(CalculateCertTbsHash(Cert.data(), Cert.size(), 0, Digest));
  EXPECT_FALSE(CalculateCertTbsHash(Cert.data(), Cert.size(), kHashCount, Digest));
}

TEST_F(ImageDigestTest, CountsSecondsFromTheClock) {
  Clock = {.Year = 2000,
           .Month = 3,
           .Day = 1,
           .Hour = 1,
           .Minute = 2,
           .Second = 3,
           .TimeZone = EFI_UNSPECIFIED_TIMEZONE};
  EXPECT_EQ(GetSecondsSinceEpoch(), 951872523U);
  Clock.TimeZone = 60;
  EXPECT_EQ(GetSecondsSinceEpoch(), 951872523U + 3600);
  Clock.Year = 1969;
  EXPECT_EQ(GetSecondsSinceEpoch(), 0U);
}

// A file of Contents whose calls can be made to fail.
struct FakeFile {
  EFI_FILE_PROTOCOL Protocol{};
  Bytes Contents;
  UINT64 Position = 0;
  EFI_STATUS SeekStatus = EFI_SUCCESS;
  UINTN ShortBy = 0;

  static FakeFile& Of(EFI_FILE_PROTOCOL* This) { return *reinterpret_cast<FakeFile*>(This); }
  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL* This, UINT64 Position) {
    FakeFile& File = Of(This);
    File.Position = Position == kEndOfFilePosition ? File.Contents.size() : Position;
    return File.SeekStatus;
  }
  static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL* This, UINT64* Position) {
    *Position = Of(This).Position;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL* This, UINTN* Size, void* Buffer) {
    FakeFile& File = Of(This);
    *Size = std::min<UINTN>(*Size, File.Contents.size() - File.Position) - File.ShortBy;
    std::memcpy(Buffer, File.Contents.data() + File.Position, *Size);
    File.Position += *Size;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL*) { return EFI_SUCCESS; }

  explicit FakeFile(Bytes Data) : Contents(std::move(Data)) {
    Protocol.SetPosition = SetPosition;
    Protocol.GetPosition = GetPosition;
    Protocol.Read = Read;
    Protocol.Close = Close;
  }
};
static_assert(offsetof(FakeFile, Protocol) == 0);

// Collects what pop-ups write; each wait for a key is answered with Answer.
struct FakeConsole {
  static EFI_STATUS EFIAPI Write(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* Text) {
    mSelf->Text += Text;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Query(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN, UINTN* Columns,
                                 UINTN* Rows) {
    *Columns = 80;
    *Rows = 25;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Ignore2(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI Ignore3(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN, UINTN) {
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Cursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI Read(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* Key) {
    *Key = {0, mSelf->Answer};
    return EFI_SUCCESS;
  }

  FakeConsole() {
    mSelf = this;
    Out.OutputString = Write;
    Out.QueryMode = Query;
    Out.SetAttribute = Ignore2;
    Out.SetCursorPosition = Ignore3;
    Out.EnableCursor = Cursor;
    Out.Mode = &Mode;
    gST->ConOut = &Out;
    gST->ConIn = &In;
  }

  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In{nullptr, Read, nullptr};
  std::u16string Text;
  CHAR16 Answer = CHAR_CARRIAGE_RETURN;
  static inline FakeConsole* mSelf;
};

class KeyEnrollTest : public FormTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(KeyEnrollDxeImageEntry(gImageHandle, gST), EFI_SUCCESS);
    Private = mKeyEnrollPrivate;
    ASSERT_NE(Private, nullptr);
  }
  void TearDown() override {
    if (mKeyEnrollPrivate != nullptr) EXPECT_EQ(KeyEnrollDxeUnload(gImageHandle), EFI_SUCCESS);
  }

  static Bytes List(const EFI_GUID& Type, std::initializer_list<UINT8> Owners, UINTN DataSize) {
    const UINT32 Entry = static_cast<UINT32>(sizeof(EFI_GUID) + DataSize);
    Bytes Data(sizeof(EFI_SIGNATURE_LIST));
    Put(Data, 0,
        EFI_SIGNATURE_LIST{Type, static_cast<UINT32>(28 + Entry * Owners.size()), 0, Entry});
    for (const UINT8 Owner : Owners) {
      const UINTN At = Data.size();
      Data.resize(At + Entry, Owner);
    }
    return Data;
  }

  KEY_ENROLL_PRIVATE_DATA* Private = nullptr;
  FakeConsole Console;
};

TEST_F(KeyEnrollTest, LoadsOnceAndUnloadsWithoutLeaks) {
  EXPECT_EQ(KeyEnrollDxeImageEntry(gImageHandle, gST), EFI_ALREADY_STARTED);
  EXPECT_EQ(LoadedImage.Unload, KeyEnrollDxeUnload);
  EXPECT_EQ(KeyEnrollDxeUnload(gImageHandle), EFI_SUCCESS);
  EXPECT_EQ(mKeyEnrollPrivate, nullptr);
  EXPECT_EQ(KeyEnrollDxeUnload(gImageHandle), EFI_UNSUPPORTED);
}

TEST_F(KeyEnrollTest, ExtractsTheWholeStoreAndNeverWritesInSetupMode) {
  const CHAR16* Progress = u"x";
  EFI_STRING Results = nullptr;
  ASSERT_EQ(KeyEnrollExtractConfig(&Private->ConfigAccess, nullptr, &Progress, &Results),
            EFI_SUCCESS);
  EXPECT_EQ(Progress, nullptr);
  const std::u16string Text{Results};
  EXPECT_NE(Text.find(u"&OFFSET=0&WIDTH=0000000000000064&VALUE="), std::u16string::npos);
  gBS->FreePool(Results);

  // In setup mode a configuration that asks for secure boot leaves SecureBootEnable alone.
  const PoolString Header =
      HiiConstructConfigHdr(kKeyEnrollFormSetGuid, kKeyEnrollStoreName, Private->DriverHandle);
  const std::u16string Attempt = std::u16string{Header.CStr()} + u"&OFFSET=0&WIDTH=1&VALUE=01";
  Variables.Set(EFI_SETUP_MODE_NAME, kGlobalVariableGuid, BytesOf(UINT8{1}));
  EXPECT_EQ(KeyEnrollRouteConfig(&Private->ConfigAccess, Attempt.c_str(), &Progress), EFI_SUCCESS);
  EXPECT_FALSE(Variables.Get(EFI_SECURE_BOOT_ENABLE_NAME, kSecureBootEnableVendorGuid));
  Variables.Set(EFI_SETUP_MODE_NAME, kGlobalVariableGuid, BytesOf(UINT8{0}));
  EXPECT_EQ(KeyEnrollRouteConfig(&Private->ConfigAccess, Attempt.c_str(), &Progress), EFI_SUCCESS);
  EXPECT_EQ(Variables.Get(EFI_SECURE_BOOT_ENABLE_NAME, kSecureBootEnableVendorGuid), Bytes{1});
}

TEST_F(KeyEnrollTest, DeletesTheEntryThatThePageNumbers) {
  // The page numbers SHA-256, then the two certificates: entry 1 is the first certificate.
  Bytes Kek = List(EFI_CERT_SHA256_GUID, {0xA1}, 32);
  const Bytes Certificates = List(EFI_CERT_X509_GUID, {0xB1, 0xB2}, 8);
  Kek.insert(Kek.end(), Certificates.begin(), Certificates.end());
  Variables.Set(EFI_KEY_EXCHANGE_KEY_NAME, kGlobalVariableGuid, ByteSpan{Kek.data(), Kek.size()},
                HostVariables::kLasting);
  ASSERT_EQ(DeleteSignatureByIndex(*Private, kDeleteKekPage, 1), EFI_SUCCESS);
  Bytes Expected = List(EFI_CERT_SHA256_GUID, {0xA1}, 32);
  const Bytes Kept = List(EFI_CERT_X509_GUID, {0xB2}, 8);
  Expected.insert(Expected.end(), Kept.begin(), Kept.end());
  EXPECT_EQ(Variables.Get(EFI_KEY_EXCHANGE_KEY_NAME, kGlobalVariableGuid), Expected);
  EXPECT_EQ(Variables.Get(EFI_CUSTOM_MODE_NAME, kCustomModeVendorGuid), Bytes{1});
  // An index past the entries changes nothing.
  ASSERT_EQ(DeleteSignatureByIndex(*Private, kDeleteKekPage, 7), EFI_SUCCESS);
  EXPECT_EQ(Variables.Get(EFI_KEY_EXCHANGE_KEY_NAME, kGlobalVariableGuid), Expected);
}

TEST_F(KeyEnrollTest, ReportsFileAndClockFailuresInsteadOfStopping) {
  FakeFile File{Bytes(300, 7)};
  PoolBytes Data;
  ASSERT_EQ(ReadWholeFile(&File.Protocol, Data), EFI_SUCCESS);
  EXPECT_EQ(Data.size(), 300U);
  File.ShortBy = 1;
  EXPECT_EQ(ReadWholeFile(&File.Protocol, Data), EFI_BAD_BUFFER_SIZE);
  EXPECT_TRUE(Data.empty());
  File.SeekStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(ReadWholeFile(&File.Protocol, Data), EFI_DEVICE_ERROR);
  EXPECT_EQ(ReadWholeFile(nullptr, Data), EFI_INVALID_PARAMETER);

  // A PK whose file cannot be read fails with the page's pop-up; nothing is written.
  Private->ChosenFile->Handle = &File.Protocol;
  Private->ChosenFile->Name = static_cast<CHAR16*>(AllocCopyPool(sizeof(u"pk.der"), u"pk.der"));
  EXPECT_NE(EnrollPlatformKey(*Private), EFI_SUCCESS);
  EXPECT_FALSE(Variables.Get(EFI_PLATFORM_KEY_NAME, kGlobalVariableGuid));
  EXPECT_EQ(Private->ChosenFile->Handle, nullptr);
  EXPECT_NE(Console.Text.find(u"ERROR: Unsupported file type!"), std::u16string::npos);

  const auto GetTime = gRT->GetTime;
  gRT->GetTime = [](EFI_TIME*, EFI_TIME_CAPABILITIES*)
                     EFIAPI -> EFI_STATUS { return EFI_DEVICE_ERROR; };
  PoolBytes Payload;
  ASSERT_EQ(Payload.Resize(4), EFI_SUCCESS);
  EXPECT_EQ(WrapTimeBasedPayload(Payload), EFI_DEVICE_ERROR);
  EXPECT_EQ(Payload.size(), 4U);
  gRT->GetTime = GetTime;
  ASSERT_EQ(WrapTimeBasedPayload(Payload), EFI_SUCCESS);
  EXPECT_EQ(Payload.size(), 44U);
}

TEST_F(KeyEnrollTest, EnrolsAnImageByItsSignatureOrRefusesIt) {
  const Bytes Unsigned = MakeImage();
  const Bytes Expected = DigestOf(Unsigned).Value;
  struct Case {
    const char* What;
    const CHAR16* Database;
    UINT16 CertificateType;
    EFI_GUID CertificateGuid;
    UINTN DirectorySize;
    EFI_STATUS Status;
  };
  const Case kCases[] = {
      {"RSA-2048 GUID", u"db", WIN_CERT_TYPE_EFI_GUID, EFI_CERT_TYPE_RSA2048_SHA256_GUID, 0x80,
       EFI_SUCCESS},
      {"another GUID", u"db", WIN_CERT_TYPE_EFI_GUID, EFI_CERT_TYPE_PKCS7_GUID, 0x80, EFI_ABORTED},
      {"a GUID certificate cut short", u"db", WIN_CERT_TYPE_EFI_GUID,
       EFI_CERT_TYPE_RSA2048_SHA256_GUID, 16, EFI_UNSUPPORTED},
      {"PKCS#7 too short for its digest",
       u"dbx",
       WIN_CERT_TYPE_PKCS_SIGNED_DATA,
       {},
       24,
       EFI_UNSUPPORTED},
      {"another type", u"db", 0x0EF0, {}, 0x80, EFI_ABORTED},
      {"an image for dbt", u"dbt", WIN_CERT_TYPE_EFI_GUID, EFI_CERT_TYPE_RSA2048_SHA256_GUID, 0x80,
       EFI_UNSUPPORTED},
  };
  for (const Case& Tried : kCases) {
    Variables.All.clear();
    Bytes Signed = MakeImage(16, 0x80);
    Put(Signed,
        0x40 + offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.DataDirectory) +
            EFI_IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(EFI_IMAGE_DATA_DIRECTORY),
        EFI_IMAGE_DATA_DIRECTORY{0x600, static_cast<UINT32>(Tried.DirectorySize)});
    Put(Signed, 0x600,
        WIN_CERTIFICATE_UEFI_GUID{{0x80, 0x0200, Tried.CertificateType}, Tried.CertificateGuid});
    Signed.resize(0x600 + Tried.DirectorySize);
    FakeFile File{Signed};
    Private->ChosenFile->Handle = &File.Protocol;
    Private->ChosenFile->Name = static_cast<CHAR16*>(AllocCopyPool(sizeof(u"app.efi"), u"app.efi"));
    if (Private->SignatureGUID == nullptr) {
      Private->SignatureGUID = static_cast<EFI_GUID*>(AllocZeroPool(sizeof(EFI_GUID)));
    }
    EXPECT_EQ(EnrollFileIntoImageDb(*Private, Tried.Database), Tried.Status) << Tried.What;
    const auto Stored = Variables.Get(Tried.Database, kImageSecurityDatabaseGuid);
    if (Tried.Status != EFI_SUCCESS) {
      EXPECT_FALSE(Stored) << Tried.What;
      ReleaseChosenFile(*Private->ChosenFile);
      continue;
    }
    ASSERT_TRUE(Stored);
    const Bytes Digest(Stored->end() - 32, Stored->end());
    EXPECT_EQ(Digest, Expected) << "a signed image enters db as the unsigned one";
    // The time-based header that the variable services take off, then the 76-byte list.
    EXPECT_EQ(Stored->size(), sizeof(EFI_VARIABLE_AUTHENTICATION_2) + 76U);
    EXPECT_EQ(Private->SignatureGUID, nullptr);
  }
}

}  // namespace
