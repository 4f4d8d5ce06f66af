// Lays out one image of the configuration database.
#include <algorithm>

#include "SettingsTable.h"

namespace {

constexpr UINTN kValueAlignment = sizeof(UINT64);
// The PEI image, and a table of 64 bytes a token, must each fit into a HOB.
constexpr UINTN kMaxPeiImageSize = 0xFFE0;
constexpr UINTN kMaxPeiTokens = 1023;

UINT32 WidthOf(EFI_PCD_TYPE Type) {
  if (Type == EFI_PCD_TYPE_PTR) return 0;
  return Type == EFI_PCD_TYPE_BOOL ? 1 : 1 << Type;
}

Bytes ScalarBytes(const Setting& Entry, UINT64 Value) {
  const UINTN Width = WidthOf(Entry.Type);
  Require(Width == sizeof(Value) || Value >> (8 * Width) == 0, Entry.Name + ": value too large");
  Bytes Data = ToBytes(Value);
  Data.resize(Width);
  return Data;
}

class DatabaseBuilder {
 public:
  DatabaseBuilder(const SettingsTable& Table, UINTN FirstToken)
      : mTable{Table}, mFirstToken{FirstToken} {
    for (const UINT64 Sku : Table.Skus) mDeltas[Sku];
  }

  Bytes Build(const std::vector<Setting>& Settings) {
    for (const Setting& Entry : Settings) Add(Entry);
    PCD_DATABASE_HEADER Header = AppendTables();
    Header.Length = mImage.size();
    for (const auto& [Sku, Patches] : mDeltas) {
      const UINT32 Length = sizeof(PCD_SKU_DELTA) + Patches.size() * sizeof(PCD_DELTA_ENTRY);
      Append(mImage, PCD_SKU_DELTA{.SkuId = Sku, .Length = Length}, kPcdRecordAlignment);
      Append(mImage, Patches);
    }
    Header.FullLength = mImage.size();
    Store(mImage, 0, Header);
    return mImage;
  }

 private:
  void Add(const Setting& Entry) {
    Require(Entry.Token || mExMap.empty(), Entry.Name + ": plain settings must come first");
    if (Entry.Token) {
      const auto Number = static_cast<UINT16>(mFirstToken + mTokens.size());
      mExMap.push_back({Entry.Token->Number, Number, GuidIndex(Entry.Token->Space)});
    }
    if (Entry.Type == EFI_PCD_TYPE_PTR) {
      Require(Entry.Buffer.size() <= Entry.MaxSize, Entry.Name + ": default too large");
      mSizes.push_back({Entry.MaxSize, static_cast<UINT16>(Entry.Buffer.size())});
    }
    if (!mTable.SpaceName.empty()) {
      mNames.push_back({Append(mStrings, mTable.SpaceName), Append(mStrings, Entry.Name)});
    }
    mTokens.push_back(AddSlot(Entry) | WidthOf(Entry.Type) << PCD_LOCAL_TOKEN_NUMBER::kWidthShift |
                      (Entry.Type == EFI_PCD_TYPE_BOOL ? PCD_LOCAL_TOKEN_NUMBER::kBoolean : 0));
  }

  // Returns the offset and the storage bits of the token.
  UINT32 AddSlot(const Setting& Entry) {
    const auto Slot = [](UINT32 Offset, PcdStorage Kind) {
      return Offset | static_cast<UINT32>(Kind);
    };
    const bool IsPointer = Entry.Type == EFI_PCD_TYPE_PTR;
    Require(Entry.SkuValues.empty() || (!IsPointer && !Entry.VpdOffset),
            Entry.Name + ": only numbers in the database can differ by SKU");
    if (Entry.VpdOffset) {
      return Slot(Append(mImage, PCD_VPD_RECORD{*Entry.VpdOffset}, kValueAlignment),
                  PcdStorage::Vpd);
    }
    const UINT32 Value = IsPointer ? AddBuffer(Entry) : AddScalar(Entry);
    if (!Entry.Variable) return Slot(Value, IsPointer ? PcdStorage::String : PcdStorage::Data);

    const BackingVariable& Variable = *Entry.Variable;
    const PCD_HII_RECORD Record{
        .StringIndex = Append(mStrings, Variable.Name, sizeof(CHAR16)),
        .DefaultValueOffset = Value,
        .GuidTableIndex = GuidIndex(Variable.Vendor),
        .Offset = Variable.Offset,
        .Attributes = Variable.Attributes,
        .Property = Variable.ReadOnly ? PCD_HII_RECORD::kReadOnly : UINT16{0}};
    return Slot(Append(mImage, Record, kValueAlignment),
                IsPointer ? PcdStorage::HiiString : PcdStorage::Hii);
  }

  UINT32 AddBuffer(const Setting& Entry) {
    Bytes Buffer = Entry.Buffer;
    Buffer.resize(Entry.MaxSize);
    return Append(mImage, Append(mStrings, Buffer, kValueAlignment), kValueAlignment);
  }

  UINT32 AddScalar(const Setting& Entry) {
    const UINT32 Offset = Append(mImage, ScalarBytes(Entry, Entry.Default), WidthOf(Entry.Type));
    for (const auto& [Sku, Value] : Entry.SkuValues) {
      Require(mDeltas.contains(Sku), Entry.Name + ": unknown SKU");
      UINT32 Position = Offset;
      for (const UINT8 Byte : ScalarBytes(Entry, Value)) mDeltas[Sku].push_back({Position++, Byte});
    }
    return Offset;
  }

  UINT16 GuidIndex(const EFI_GUID& Guid) {
    const UINTN Index = std::ranges::find(mGuids, Guid) - mGuids.begin();
    if (Index == mGuids.size()) mGuids.push_back(Guid);
    return Index;
  }

  PCD_DATABASE_HEADER AppendTables() {
    std::vector<UINT64> Skus{mTable.Skus.size() + 1, 0};
    Skus.insert(Skus.end(), mTable.Skus.begin(), mTable.Skus.end());
    const auto Table = [this](const auto& Rows) { return Append(mImage, Rows, kValueAlignment); };
    return {.Signature = kPcdDatabaseSignatureGuid,
            .BuildVersion = kPcdDatabaseVersion,
            .LocalTokenNumberTableOffset = Table(mTokens),
            .ExMapTableOffset = Table(mExMap),
            .GuidTableOffset = Table(mGuids),
            .StringTableOffset = Table(mStrings),
            .SizeTableOffset = Table(mSizes),
            .SkuIdTableOffset = Table(Skus),
            .PcdNameTableOffset = mNames.empty() ? 0 : Table(mNames),
            .LocalTokenCount = static_cast<UINT16>(mTokens.size()),
            .ExTokenCount = static_cast<UINT16>(mExMap.size()),
            .GuidTableCount = static_cast<UINT16>(mGuids.size())};
  }

  const SettingsTable& mTable;
  UINTN mFirstToken;
  Bytes mImage = Bytes(sizeof(PCD_DATABASE_HEADER));
  Bytes mStrings;
  std::vector<UINT32> mTokens;
  std::vector<PCD_EX_MAP_ENTRY> mExMap;
  std::vector<EFI_GUID> mGuids;
  std::vector<PCD_SIZE_ENTRY> mSizes;
  std::vector<PCD_NAME_ENTRY> mNames;
  // Every SKU has a record, even an empty one: a SKU without one counts as unknown.
  std::map<UINT64, std::vector<PCD_DELTA_ENTRY>> mDeltas;
};

}  // namespace

Bytes BuildPeiDatabase(const SettingsTable& Table) {
  Bytes Image = DatabaseBuilder{Table, 1}.Build(Table.Pei);
  Require(Image.size() <= kMaxPeiImageSize && Table.Pei.size() <= kMaxPeiTokens,
          "the PEI settings do not fit into a HOB");
  return Image;
}

Bytes BuildDxeDatabase(const SettingsTable& Table) {
  return DatabaseBuilder{Table, Table.Pei.size() + 1}.Build(Table.Dxe);
}
