// The SHA-256 Authenticode digest of an image, the digests of a certificate's to-be-signed part,
// and the clock that the crypto library reads in this image.
#include <algorithm>

#include <IndustryStandard/PeImage.h>
#include <Library/BaseCryptLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/PeCoffLib.h>
#include <Library/UefiLib.h>
#include <Support/PoolPtr.h>

#include "KeyEnroll.h"

namespace {

// Each call into the crypto library runs with interrupts off: a large image is fed in pieces.
constexpr UINTN kAbsorbPiece = 64 * 1024;

// Where the fields that the digest leaves out lie, from the PE header; the same in both layouts
// up to the directories.
constexpr UINTN kCheckSumOffset = offsetof(EFI_IMAGE_NT_HEADERS32, OptionalHeader.CheckSum);
static_assert(kCheckSumOffset == offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.CheckSum));
constexpr UINTN kSecurity32Offset =
    offsetof(EFI_IMAGE_NT_HEADERS32, OptionalHeader.DataDirectory) +
    EFI_IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(EFI_IMAGE_DATA_DIRECTORY);
constexpr UINTN kSecurity64Offset =
    offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.DataDirectory) +
    EFI_IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(EFI_IMAGE_DATA_DIRECTORY);
static_assert(kCheckSumOffset == 88 && kSecurity32Offset == 152 && kSecurity64Offset == 168);

constexpr UINTN kDaysBeforeMonth[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool IsLeapYear(UINTN Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

class Digester {
 public:
  explicit Digester(const HASH_INFO& Hash)
      : mHash(Hash), mContext(PoolPtr<UINT8>::Zeroed(Hash.ContextBytes())) {
    ASSERT_TEXT(static_cast<bool>(mContext), "HashCtx != ((void *) 0)");
    mGood = mContext && Hash.Start(mContext.Get());
  }

  void Absorb(ByteSpan Bytes) {
    while (mGood && !Bytes.empty()) {
      const UINTN Piece = std::min(Bytes.size(), kAbsorbPiece);
      mGood = mHash.Absorb(mContext.Get(), Bytes.data(), Piece);
      Bytes = Bytes.subspan(Piece);
    }
  }

  bool Finish(UINT8* Digest) {
    ZeroMem(Digest, mHash.DigestLength);
    return mGood && mHash.Finish(mContext.Get(), Digest);
  }

 private:
  const HASH_INFO& mHash;
  PoolPtr<UINT8> mContext;
  bool mGood = false;
};

}  // namespace

UINTN Sha256ContextBytes() { return kSha256ContextSize; }
UINTN Sha384ContextBytes() { return kSha384ContextSize; }
UINTN Sha512ContextBytes() { return kSha512ContextSize; }

const HASH_INFO KeyEnrollHashTable[kHashCount] = {
    {u"SHA224",
     28,
     {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04},
     nullptr,
     nullptr,
     nullptr,
     nullptr},
    {u"SHA256",
     32,
     {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01},
     Sha256ContextBytes,
     Sha256Init,
     Sha256Update,
     Sha256Final},
    {u"SHA384",
     48,
     {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02},
     Sha384ContextBytes,
     Sha384Init,
     Sha384Update,
     Sha384Final},
    {u"SHA512",
     64,
     {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03},
     Sha512ContextBytes,
     Sha512Init,
     Sha512Update,
     Sha512Final},
};

EFI_STATUS ReadImageFromMemory(const void* FileHandle, UINTN FileOffset, UINTN* ReadSize,
                               void* Buffer) {
  if (FileHandle == nullptr || ReadSize == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (FileOffset > SIZE_MAX - *ReadSize) return EFI_INVALID_PARAMETER;
  const ByteSpan& File = *static_cast<const ByteSpan*>(FileHandle);
  *ReadSize = FileOffset >= File.size() ? 0 : std::min(*ReadSize, File.size() - FileOffset);
  CopyMem(Buffer, File.data() + FileOffset, *ReadSize);
  return EFI_SUCCESS;
}

EFI_STATUS ParsePeImageHeaders(IMAGE_TO_DIGEST& Image) {
  // The loader's own checks of the headers, the sections and the security directory.
  PE_COFF_IMAGE_CONTEXT Context{};
  Context.ImageRead = ReadImageFromMemory;
  Context.Handle = &Image.File;
  if (const EFI_STATUS Status = PeCoffLoaderGetImageInfo(Context); EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "KeyEnrollDxe: PeImage invalid. \n");
    return Status;
  }
  const ByteReader Reader{Image.File};
  const auto Dos = Reader.ReadAt<EFI_IMAGE_DOS_HEADER>(0);
  Image.PeHeaderOffset = Dos && Dos->e_magic == EFI_IMAGE_DOS_SIGNATURE ? Dos->e_lfanew : 0;
  const auto Pe = Reader.ReadAt<EFI_IMAGE_NT_HEADERS32>(Image.PeHeaderOffset);
  // A TE image passes the loader's checks, but carries no place for a signature.
  if (!Pe || Pe->Signature != EFI_IMAGE_NT_SIGNATURE) return EFI_UNSUPPORTED;
  Image.Magic = Pe->OptionalHeader.Magic;
  // The directories' place follows from the optional header's magic, which the loader has checked.
  const bool Is32 = Image.Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  const UINT32 Directories = Is32 ? Pe->OptionalHeader.NumberOfRvaAndSizes
                                  : Reader.ReadAt<EFI_IMAGE_NT_HEADERS64>(Image.PeHeaderOffset)
                                        ->OptionalHeader.NumberOfRvaAndSizes;
  Image.HasSecurityDirectory = Directories > EFI_IMAGE_DIRECTORY_ENTRY_SECURITY;
  Image.Security = {};
  if (Image.HasSecurityDirectory) {
    Image.Security = *Reader.ReadAt<EFI_IMAGE_DATA_DIRECTORY>(
        Image.PeHeaderOffset + (Is32 ? kSecurity32Offset : kSecurity64Offset));
  }
  return EFI_SUCCESS;
}

namespace {

// The headers, without the checksum and without the security directory's entry when there is
// one: an image with 4 directories or fewer is unsigned.
bool HashHeaders(const IMAGE_TO_DIGEST& Image, const ByteReader& Reader, UINT32 SizeOfHeaders,
                 Digester& Hash) {
  const UINTN Pe = Image.PeHeaderOffset;
  const bool Is32 = Image.Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  const UINTN SecurityEntry = Pe + (Is32 ? kSecurity32Offset : kSecurity64Offset);
  struct Range {
    UINTN Start;
    UINTN End;
  };
  Range Headers[3] = {{0, Pe + kCheckSumOffset}, {}, {}};
  if (Image.HasSecurityDirectory) {
    Headers[1] = {Pe + kCheckSumOffset + sizeof(UINT32), SecurityEntry};
    Headers[2] = {SecurityEntry + sizeof(EFI_IMAGE_DATA_DIRECTORY), SizeOfHeaders};
  } else {
    Headers[1] = {Pe + kCheckSumOffset + sizeof(UINT32), SizeOfHeaders};
  }
  for (const Range& Part : Headers) {
    if (Part.End <= Part.Start) continue;
    const auto Bytes = Reader.BytesAt(Part.Start, Part.End - Part.Start);
    if (!Bytes) return false;
    Hash.Absorb(*Bytes);
  }
  return true;
}

// The section headers in the order of their data in the file; equal offsets keep the table's
// order. Empty when a header lies outside the file or there is no memory for them.
PoolPtr<EFI_IMAGE_SECTION_HEADER> SortedSections(const ByteReader& Reader, UINTN Pe,
                                                 const EFI_IMAGE_NT_HEADERS32& Nt32) {
  const UINT16 Count = Nt32.FileHeader.NumberOfSections;
  const UINTN Table =
      Pe + offsetof(EFI_IMAGE_NT_HEADERS32, OptionalHeader) + Nt32.FileHeader.SizeOfOptionalHeader;
  PoolPtr<EFI_IMAGE_SECTION_HEADER> Sections = PoolPtr<EFI_IMAGE_SECTION_HEADER>::Zeroed(
      std::max<UINTN>(Count, 1) * sizeof(EFI_IMAGE_SECTION_HEADER));
  ASSERT_TEXT(static_cast<bool>(Sections), "SectionHeader != ((void *) 0)");
  if (!Sections) return Sections;
  for (UINTN Index = 0; Index < Count; ++Index) {
    const auto Section =
        Reader.ReadAt<EFI_IMAGE_SECTION_HEADER>(Table + Index * sizeof(EFI_IMAGE_SECTION_HEADER));
    if (!Section) return {};
    UINTN Position = Index;
    while (Position > 0 &&
           Section->PointerToRawData < Sections.Get()[Position - 1].PointerToRawData) {
      Sections.Get()[Position] = Sections.Get()[Position - 1];
      --Position;
    }
    Sections.Get()[Position] = *Section;
  }
  return Sections;
}

// The sections' data in the order of the sorted headers, counted into Hashed.
bool HashSections(const ByteReader& Reader, const EFI_IMAGE_SECTION_HEADER* Sections, UINT16 Count,
                  Digester& Hash, UINT64& Hashed) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    const EFI_IMAGE_SECTION_HEADER& Section = Sections[Index];
    if (Section.SizeOfRawData == 0) continue;
    const auto Bytes = Reader.BytesAt(Section.PointerToRawData, Section.SizeOfRawData);
    if (!Bytes) return false;
    Hash.Absorb(*Bytes);
    Hashed += Section.SizeOfRawData;
  }
  return true;
}

// What follows the sections, but the certificate table at the end.
bool HashRest(const IMAGE_TO_DIGEST& Image, UINT64 Hashed, Digester& Hash) {
  if (Image.File.size() <= Hashed) return true;
  const UINT64 Rest = Image.File.size() - Hashed;
  // A certificate table larger than what is left would reach back into what was hashed.
  if (Image.Security.Size > Rest) return false;
  Hash.Absorb(Image.File.subspan(static_cast<UINTN>(Hashed),
                                 static_cast<UINTN>(Rest - Image.Security.Size)));
  return true;
}

}  // namespace

bool ComputeImageDigest(IMAGE_TO_DIGEST& Image) {
  ZeroMem(Image.Digest, sizeof(Image.Digest));
  Image.DigestSize = kSha256DigestSize;
  Image.DigestType = EFI_CERT_SHA256_GUID;
  const ByteReader Reader{Image.File};
  const UINTN Pe = Image.PeHeaderOffset;
  const auto Nt32 = Reader.ReadAt<EFI_IMAGE_NT_HEADERS32>(Pe);
  if (!Nt32) return false;
  const bool Is32 = Image.Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  const UINT32 SizeOfHeaders =
      Is32 ? Nt32->OptionalHeader.SizeOfHeaders
           : Reader.ReadAt<EFI_IMAGE_NT_HEADERS64>(Pe)->OptionalHeader.SizeOfHeaders;
  Digester Hash{KeyEnrollHashTable[1]};
  if (!HashHeaders(Image, Reader, SizeOfHeaders, Hash)) return false;
  UINT64 Hashed = SizeOfHeaders;
  const PoolPtr<EFI_IMAGE_SECTION_HEADER> Sections = SortedSections(Reader, Pe, *Nt32);
  if (!Sections) return false;
  if (!HashSections(Reader, Sections.Get(), Nt32->FileHeader.NumberOfSections, Hash, Hashed)) {
    return false;
  }
  if (!HashRest(Image, Hashed, Hash)) return false;
  return Hash.Finish(Image.Digest);
}

bool CalculateCertTbsHash(const UINT8* Certificate, UINTN Size, UINTN HashIndex, UINT8* Digest) {
  // Entry 0 has no routines.
  if (Certificate == nullptr || Digest == nullptr || Size > kCryptMaxLength || HashIndex == 0 ||
      HashIndex >= kHashCount) {
    return false;
  }
  const UINT8* Tbs = nullptr;
  UINTN TbsLength = 0;
  if (!X509TbsPartGet(Certificate, Size, &Tbs, &TbsLength)) return false;
  Digester Hash{KeyEnrollHashTable[HashIndex]};
  Hash.Absorb(ByteSpan{Tbs, TbsLength});
  return Hash.Finish(Digest);
}

UINT32 GetSecondsSinceEpoch() {
  EFI_TIME Now{};
  if (EFI_ERROR(gRT->GetTime(&Now, nullptr)) || Now.Year < 1970) return 0;
  UINT32 Seconds = 0;
  for (UINTN Year = 1970; Year < Now.Year; ++Year) {
    Seconds += 86400 * (IsLeapYear(Year) ? 366 : 365);
  }
  if (Now.TimeZone != EFI_UNSPECIFIED_TIMEZONE) Seconds += static_cast<UINT32>(Now.TimeZone * 60);
  if (Now.Month >= 1 && Now.Month <= 12) {
    UINTN Days = kDaysBeforeMonth[Now.Month - 1];
    if (Now.Month > 2 && IsLeapYear(Now.Year)) ++Days;
    Seconds += static_cast<UINT32>(86400 * Days);
  }
  if (Now.Day != 0) Seconds += 86400 * (Now.Day - 1U);
  Seconds += 3600U * Now.Hour + 60U * Now.Minute + Now.Second;
  return Seconds;
}
