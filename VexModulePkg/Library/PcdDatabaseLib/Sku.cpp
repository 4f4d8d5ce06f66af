// Choosing a SKU, and the byte patches that go with it.
#include <Library/DebugLib.h>
#include <Library/PcdDatabaseLib.h>

std::optional<PcdPatches> PcdPatches::Check(ByteSpan Entries, std::span<UINT8> Target) {
  ByteReader Reader{Entries};
  while (const auto Entry = Reader.Read<PCD_DELTA_ENTRY>()) {
    if (Entry->Offset >= Target.size()) return std::nullopt;
  }
  return PcdPatches{Entries, Target};
}

std::optional<PcdPatches> PcdPatches::ForSku(ByteSpan Image, UINT64 SkuId, PcdDatabase Target) {
  const auto Header = ByteReader{Image}.Read<PCD_DATABASE_HEADER>();
  if (!Header || Header->FullLength > Image.size()) return std::nullopt;

  ByteReader Reader{Image.first(Header->FullLength)};
  if (!Reader.Seek(Header->Length)) return std::nullopt;
  while (Reader.AlignTo(kPcdRecordAlignment)) {
    const auto Record = Reader.Read<PCD_SKU_DELTA>();
    if (!Record || Record->Length < sizeof(PCD_SKU_DELTA)) break;
    const auto Entries = Reader.ReadBytes(Record->Length - sizeof(PCD_SKU_DELTA));
    if (!Entries) break;
    if (Record->SkuId == SkuId && Record->BaseSkuId == 0) return Check(*Entries, Target.Memory());
  }
  return std::nullopt;
}

void PcdPatches::Apply() const {
  ByteReader Reader{mEntries};
  while (const auto Entry = Reader.Read<PCD_DELTA_ENTRY>()) mTarget[Entry->Offset] = Entry->Value;
}

void PcdSelectSku(const CHAR8* Module, PcdDatabase Database, UINT64 SkuId,
                  bool (*Apply)(UINT64 SkuId)) {
  UINT64& Current = Database.Header().SystemSkuId;
  WriteDebugMessage(DEBUG_INFO, "%a - SkuId 0x%lx is to be set.\n", Module, SkuId);
  if (SkuId == Current) {
    WriteDebugMessage(DEBUG_INFO, "%a - SkuId is same to current system Sku.\n", Module);
    return;
  }
  if (Current != 0) {
    WriteDebugMessage(DEBUG_ERROR, "%a - The SKU Id could be changed only once.", Module);
    WriteDebugMessage(
        DEBUG_ERROR,
        "%a - The SKU Id was set to 0x%lx already, it could not be set to 0x%lx any more.", Module,
        Current, SkuId);
    ASSERT_UNREACHABLE();
    return;
  }
  if (Database.KnowsSku(SkuId)) {
    WriteDebugMessage(DEBUG_INFO, "%a - SkuId is found in SkuId table.\n", Module);
    if (Apply(SkuId)) {
      Current = SkuId;
      WriteDebugMessage(DEBUG_INFO, "%a - Set current SKU Id to 0x%lx.\n", Module, SkuId);
      return;
    }
  }
  WriteDebugMessage(DEBUG_ERROR,
                    "%a - Invalid input SkuId, the default SKU Id will be still used.\n", Module);
}
