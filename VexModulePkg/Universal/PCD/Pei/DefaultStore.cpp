// Turns the defaults that the build gave the variables into a HOB for the variable services.
#include <algorithm>

#include <Guid/VariableStore.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>

#include "Service.h"

namespace {

struct DefaultSection {
  ByteSpan Infos;
  ByteSpan Payload;

  bool Serves(UINT64 SkuId, UINT16 DefaultId) const {
    ByteReader Reader{Infos};
    while (const auto Info = Reader.Read<PCD_DEFAULT_INFO>()) {
      if (Info->SkuId == SkuId && Info->DefaultId == DefaultId) return true;
    }
    return false;
  }
};

// Nothing at the end, which an erased DataSize marks too, and for a malformed section.
std::optional<DefaultSection> ReadSection(ByteReader& Reader) {
  constexpr UINTN kField = sizeof(UINT32);
  if (!Reader.AlignTo(kPcdRecordAlignment)) return std::nullopt;
  const auto Head = Reader.Read<PCD_DEFAULT_SECTION>();
  if (!Head || Head->HeaderSize < kField || !FitsWithin(kField, Head->HeaderSize, Head->DataSize)) {
    return std::nullopt;
  }
  const auto Body = Reader.ReadBytes(Head->DataSize - sizeof(*Head));
  if (!Body) return std::nullopt;
  const UINTN InfosSize = Head->HeaderSize - kField;
  return DefaultSection{Body->first(InfosSize), Body->subspan(InfosSize)};
}

void PublishDefaults(ByteSpan Buffer, UINT64 SkuId, UINT16 DefaultId) {
  const UINTN Length = ByteReader{Buffer}.Read<PCD_NV_DEFAULT_BUFFER>()->Length;
  ByteReader Reader{Buffer.first(std::min(Length, Buffer.size()))};
  if (!Reader.Skip(sizeof(PCD_NV_DEFAULT_BUFFER))) return;

  const auto First = ReadSection(Reader);
  if (!First) return;
  const auto Store = ByteReader{First->Payload}.Read<VARIABLE_STORE_HEADER>();
  if (!Store || Store->Size > First->Payload.size()) return;
  const EFI_GUID Name = Store->Signature;
  void* const VarStoreHobData = CreateGuidHobWithData(Name, First->Payload.data(), Store->Size);
  ASSERT_NOT_NULL(VarStoreHobData);
  if (VarStoreHobData == nullptr || First->Serves(SkuId, DefaultId)) return;

  while (const auto Section = ReadSection(Reader)) {
    if (!Section->Serves(SkuId, DefaultId)) continue;
    const std::span Copy{static_cast<UINT8*>(VarStoreHobData), Store->Size};
    if (const auto Patches = PcdPatches::Check(Section->Payload, Copy)) Patches->Apply();
    return;
  }
}

}  // namespace

void EFIAPI NvStoreDefaultIdOnSet(const EFI_GUID* Guid, UINTN Token, void* Data, UINTN Size) {
  // The set's size has not been checked yet, and one of another size is about to be refused.
  if (Size != sizeof(UINT16)) return;
  const UINT16 DefaultId = *ByteReader{Data, Size}.Read<UINT16>();

  const UINTN Defaults =
      PeiPcd::PcdExTokenLookup(gEfiVexModulePkgTokenSpaceGuid, PcdNvStoreDefaultBuffer);
  if (const UINTN Length = PeiPcd::GetSize(Defaults); Length > sizeof(PCD_NV_DEFAULT_BUFFER)) {
    PublishDefaults(AsBytes(PeiPcd::PcdGetWorker(Defaults, 0), Length), PeiPcd::GetSku(),
                    DefaultId);
  }
  ASSERT_SUCCEEDS(PeiPcd::CancelCallback(Guid, Token, NvStoreDefaultIdOnSet));
}
