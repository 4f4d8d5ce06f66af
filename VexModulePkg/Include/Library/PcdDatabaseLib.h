// Views of a live configuration database, and the table walks that its PEI and DXE modules share.
// The views own nothing. In PEI they last only as long as the HOB list stays in place.
#pragma once

#include <optional>
#include <span>

#include <Guid/PcdDatabase.h>
#include <Pi/Pcd.h>
#include <Support/ByteReader.h>

class PcdSetting;

class PcdDatabase {
 public:
  constexpr PcdDatabase() = default;
  explicit PcdDatabase(PCD_DATABASE_HEADER* Header, UINTN FirstToken = 1)
      : mHeader{Header}, mFirstToken{FirstToken} {}

  // A copy, for a section is aligned to 4 only. A wrong signature or version is an assertion.
  static PCD_DATABASE_HEADER CheckedHeader(const void* Image);

  // The memory that a database needs, and filling it from its image.
  static UINTN LiveSize(const PCD_DATABASE_HEADER& Image);
  static PCD_DATABASE_HEADER* Instantiate(const void* Image, void* Memory);

  PCD_DATABASE_HEADER& Header() const { return *mHeader; }
  std::span<UINT8> Memory() const { return {At<UINT8>(0), LiveSize(*mHeader)}; }

  UINTN FirstToken() const { return mFirstToken; }
  UINTN Count() const { return mHeader->LocalTokenCount; }
  UINTN PlainCount() const { return Count() - mHeader->ExTokenCount; }
  bool Has(UINTN Token) const { return Token - mFirstToken < Count(); }
  bool HasPlain(UINTN Token) const { return Token - mFirstToken < PlainCount(); }
  PcdSetting operator[](UINTN Token) const;

  bool KnowsGuid(const EFI_GUID& Guid) const;
  bool KnowsSku(UINT64 SkuId) const;

  // PCD_INVALID_TOKEN_NUMBER when the database has no such setting.
  UINTN FindExToken(const EFI_GUID& Space, UINTN ExTokenNumber) const;

  std::span<const PCD_EX_MAP_ENTRY> ExMap() const {
    return {At<PCD_EX_MAP_ENTRY>(mHeader->ExMapTableOffset), mHeader->ExTokenCount};
  }
  std::span<const EFI_GUID> Guids() const {
    return {At<EFI_GUID>(mHeader->GuidTableOffset), mHeader->GuidTableCount};
  }
  const EFI_GUID& SpaceOf(const PCD_EX_MAP_ENTRY& Entry) const {
    return Guids()[Entry.ExGuidIndex];
  }

  template <typename T>
  T* At(UINTN Offset) const {
    return AtOffset<T>(mHeader, Offset);
  }
  template <typename T>
  T* String(UINTN Offset) const {
    return At<T>(mHeader->StringTableOffset + Offset);
  }

 private:
  PCD_DATABASE_HEADER* mHeader = nullptr;
  UINTN mFirstToken = 1;
};

class PcdSetting {
 public:
  PcdSetting(PcdDatabase Database, UINTN Index) : mDatabase{Database}, mIndex{Index} {}

  PCD_LOCAL_TOKEN_NUMBER Encoding() const { return Encodings()[mIndex]; }
  EFI_PCD_TYPE PcdTypeOfToken() const;
  UINTN Size() const;
  UINTN MaxSize() const;

  // Where the database holds the value; for a setting in a variable, its default or the value that
  // was read last. Any other storage, VPD included, is an assertion and gives nullptr.
  void* Value() const;

  // Whether a set of *Size bytes is allowed. A buffer that is too large leaves MaxSize in *Size.
  bool AcceptsSize(UINTN* Size, bool PtrType) const;

  // Does nothing for a setting of fixed size.
  void PcdPtrSizeSet(UINTN Size) const;

  // For an accepted size. These failures are assertions too:
  // EFI_INVALID_PARAMETER  The setting lies in a variable or in VPD.
  // EFI_NOT_FOUND          Its storage is invalid.
  EFI_STATUS Store(const void* Data, UINTN Size) const;

  UINT32 VpdOffset() const { return Slot<PCD_VPD_RECORD>().Offset; }

  // For a setting in a variable.
  PCD_HII_RECORD Record() const { return Slot<PCD_HII_RECORD>(); }
  const CHAR16* VariableName() const { return mDatabase.String<CHAR16>(Record().StringIndex); }
  const EFI_GUID& VariableGuid() const { return mDatabase.Guids()[Record().GuidTableIndex]; }

  // Takes GetSize bytes from the variable's data, if it has them; with 0, as many as fit.
  void CacheFrom(ByteSpan Variable, UINTN GetSize) const;

  // "Space.Name" or "Space" in pool; nullptr when the build kept no names.
  CHAR8* PcdNameBuild(bool SpaceOnly) const;

 private:
  const PCD_LOCAL_TOKEN_NUMBER* Encodings() const {
    return mDatabase.At<PCD_LOCAL_TOKEN_NUMBER>(mDatabase.Header().LocalTokenNumberTableOffset);
  }
  PCD_SIZE_ENTRY& Sizes() const;

  // Slots need not be aligned.
  template <typename T>
  T Read(UINTN Offset) const {
    return *ByteReader{mDatabase.At<UINT8>(Offset), sizeof(T)}.Read<T>();
  }
  template <typename T>
  T Slot() const {
    return Read<T>(Encoding().Offset());
  }

  PcdDatabase mDatabase;
  UINTN mIndex;
};

// The databases of a phase, in the order of their token numbers. These three have the contracts
// of the members in <Pi/Pcd.h>.
using PcdDatabases = std::span<const PcdDatabase>;

EFI_STATUS PcdInfoWorker(PcdDatabases Databases, const EFI_GUID* Guid, UINTN TokenNumber,
                         EFI_PCD_INFO* PcdInfo);
EFI_STATUS PcdNextToken(PcdDatabases Databases, const EFI_GUID* Guid, UINTN* TokenNumber);
EFI_STATUS PcdNextTokenSpace(PcdDatabases Databases, const EFI_GUID** Guid);

// A run of PCD_DELTA_ENTRY that is known to stay within its target.
class PcdPatches {
 public:
  static std::optional<PcdPatches> Check(ByteSpan Entries, std::span<UINT8> Target);

  // The record by which Image turns the default SKU into SkuId. A malformed record ends the search.
  static std::optional<PcdPatches> ForSku(ByteSpan Image, UINT64 SkuId, PcdDatabase Target);

  void Apply() const;

 private:
  PcdPatches(ByteSpan Entries, std::span<UINT8> Target) : mEntries{Entries}, mTarget{Target} {}

  ByteSpan mEntries;
  std::span<UINT8> mTarget;
};

// The checks and messages of SetSku. Apply patches the values, or returns false having changed
// none.
void PcdSelectSku(const CHAR8* Module, PcdDatabase Database, UINT64 SkuId,
                  bool (*Apply)(UINT64 SkuId));
