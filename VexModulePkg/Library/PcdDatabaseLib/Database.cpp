// One database, and one setting in it.
#include <algorithm>

#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/PcdDatabaseLib.h>
#include <Library/StringLib.h>

UINTN PcdDatabase::LiveSize(const PCD_DATABASE_HEADER& Image) {
  return UINTN{Image.Length} + Image.UninitDataBaseSize;
}

PCD_DATABASE_HEADER* PcdDatabase::Instantiate(const void* Image, void* Memory) {
  const PCD_DATABASE_HEADER Header = CheckedHeader(Image);
  CopyMem(Memory, Image, Header.Length);
  ZeroMem(AtOffset(Memory, Header.Length), Header.UninitDataBaseSize);
  return static_cast<PCD_DATABASE_HEADER*>(Memory);
}

PCD_DATABASE_HEADER PcdDatabase::CheckedHeader(const void* Image) {
  const auto Header = *ByteReader{Image, sizeof(PCD_DATABASE_HEADER)}.Read<PCD_DATABASE_HEADER>();
  ASSERT(Header.Signature == kPcdDatabaseSignatureGuid &&
         Header.BuildVersion == kPcdDatabaseVersion);
  return Header;
}

PcdSetting PcdDatabase::operator[](UINTN Token) const { return {*this, Token - mFirstToken}; }

bool PcdDatabase::KnowsGuid(const EFI_GUID& Guid) const {
  return std::ranges::count(Guids(), Guid) != 0;
}

bool PcdDatabase::KnowsSku(UINT64 SkuId) const {
  ByteReader Table{ByteSpan{Memory()}.subspan(mHeader->SkuIdTableOffset)};
  for (UINT64 Left = Table.Read<UINT64>().value_or(0); Left != 0; --Left) {
    if (Table.Read<UINT64>() == SkuId) return true;
  }
  return false;
}

UINTN PcdDatabase::FindExToken(const EFI_GUID& Space, UINTN ExTokenNumber) const {
  for (const PCD_EX_MAP_ENTRY& Entry : ExMap()) {
    if (Entry.ExTokenNumber == ExTokenNumber && SpaceOf(Entry) == Space) return Entry.TokenNumber;
  }
  return PCD_INVALID_TOKEN_NUMBER;
}

EFI_PCD_TYPE PcdSetting::PcdTypeOfToken() const {
  switch (Encoding().Width()) {
    case 0:
      return EFI_PCD_TYPE_PTR;
    case sizeof(UINT8):
      return Encoding().IsBoolean() ? EFI_PCD_TYPE_BOOL : EFI_PCD_TYPE_8;
    case sizeof(UINT16):
      return EFI_PCD_TYPE_16;
    case sizeof(UINT32):
      return EFI_PCD_TYPE_32;
    case sizeof(UINT64):
      return EFI_PCD_TYPE_64;
    default:
      return EFI_PCD_TYPE_8;
  }
}

PCD_SIZE_ENTRY& PcdSetting::Sizes() const {
  const auto Before =
      std::ranges::count_if(std::span{Encodings(), mIndex}, &PCD_LOCAL_TOKEN_NUMBER::IsPointer);
  return mDatabase.At<PCD_SIZE_ENTRY>(mDatabase.Header().SizeTableOffset)[Before];
}

UINTN PcdSetting::MaxSize() const {
  return Encoding().IsPointer() ? Sizes().MaxSize : Encoding().Width();
}

UINTN PcdSetting::Size() const {
  return Encoding().IsPointer() && !Encoding().IsInVpd() ? Sizes().CurrentSize : MaxSize();
}

void* PcdSetting::Value() const {
  switch (Encoding().Storage()) {
    case PcdStorage::Data:
      return mDatabase.At<UINT8>(Encoding().Offset());
    case PcdStorage::String:
      return mDatabase.String<UINT8>(Slot<UINT32>());
    case PcdStorage::Hii:
      return mDatabase.At<UINT8>(Record().DefaultValueOffset);
    case PcdStorage::HiiString:
      return mDatabase.String<UINT8>(Read<UINT32>(Record().DefaultValueOffset));
    default:
      ASSERT_UNREACHABLE();
      return nullptr;
  }
}

bool PcdSetting::AcceptsSize(UINTN* NewSize, bool PtrType) const {
  if (!PtrType) return *NewSize == Size();
  if (!Encoding().IsPointer()) return false;
  if (*NewSize <= MaxSize()) return true;
  *NewSize = MaxSize();
  return false;
}

void PcdSetting::PcdPtrSizeSet(UINTN NewSize) const {
  if (Encoding().IsPointer()) Sizes().CurrentSize = static_cast<UINT16>(NewSize);
}

EFI_STATUS PcdSetting::Store(const void* Data, UINTN NewSize) const {
  switch (Encoding().Storage()) {
    case PcdStorage::Data:
    case PcdStorage::String:
      PcdPtrSizeSet(NewSize);
      CopyMem(Value(), Data, NewSize);
      return EFI_SUCCESS;
    case PcdStorage::Hii:
    case PcdStorage::HiiString:
    case PcdStorage::Vpd:
      ASSERT_UNREACHABLE();
      return EFI_INVALID_PARAMETER;
    default:
      ASSERT_UNREACHABLE();
      return EFI_NOT_FOUND;
  }
}

void PcdSetting::CacheFrom(ByteSpan Variable, UINTN GetSize) const {
  const UINTN Offset = Record().Offset;
  if (!FitsWithin(Offset, GetSize, Variable.size())) return;
  const UINTN Length = GetSize != 0 ? GetSize : std::min(MaxSize(), Variable.size() - Offset);
  CopyMem(Value(), Variable.data() + Offset, Length);
}

CHAR8* PcdSetting::PcdNameBuild(bool SpaceOnly) const {
  const UINT32 Table = mDatabase.Header().PcdNameTableOffset;
  if (Table == 0) return nullptr;
  const auto Entry = Read<PCD_NAME_ENTRY>(Table + mIndex * sizeof(PCD_NAME_ENTRY));
  const CHAR8* const Space = mDatabase.String<CHAR8>(Entry.TokenSpaceNameOffset);
  const CHAR8* const Name = mDatabase.String<CHAR8>(Entry.PcdNameOffset);
  const UINTN SpaceSize = AsciiStrSize(Space);
  const UINTN NameSize = SpaceOnly ? 0 : AsciiStrSize(Name);

  auto* const FullName = static_cast<CHAR8*>(AllocZeroPool(SpaceSize + NameSize));
  ASSERT_NOT_NULL(FullName);
  if (FullName == nullptr) return nullptr;
  CopyMem(FullName, Space, SpaceSize);
  if (!SpaceOnly) {
    FullName[SpaceSize - 1] = '.';
    CopyMem(FullName + SpaceSize, Name, NameSize);
  }
  return FullName;
}
