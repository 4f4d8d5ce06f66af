// Reading and writing settings in PEI, and the callbacks on them.
#include "Service.h"

#include <algorithm>

#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/ImageEntry.h>
#include <Library/PcdMemberTables.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/ReadOnlyVariable2.h>

namespace {

template <typename T>
T* HobData(const EFI_GUID& Name) {
  EFI_HOB_GUID_TYPE* const GuidHob = FindFirstGuidHob(Name);
  ASSERT_NOT_NULL(GuidHob);
  return GuidHobData<T>(GuidHob);
}

std::optional<PcdSetting> FindSetting(UINTN Token) {
  const PcdDatabase Database = PcdDatabaseGet();
  ASSERT_TEXT(Database.Has(Token), "TokenNumber + 1 < (LocalTokenCount + 1)");
  return Database.Has(Token) ? std::optional{Database[Token]} : std::nullopt;
}

PCD_CALLBACK_SLOTS& CallbacksOf(UINTN Token) {
  return HobData<PCD_CALLBACK_SLOTS>(gImageFileGuid)[Token - 1];
}

// A callback knows the token as it registered for it: by space and ex number, or by plain number.
void PcdSetCallbacksInvoke(UINTN Token, const EFI_GUID* Guid, UINTN KnownAs, void* Data,
                           UINTN Size) {
  for (const PCD_CALLBACK& Callback : CallbacksOf(Token)) {
    if (Callback != nullptr) Callback(Guid, KnownAs, Data, Size);
  }
}

EFI_STATUS PcdCallbackRegisterWorker(const EFI_GUID* Guid, UINTN Token, PCD_CALLBACK Callback,
                                     bool Register) {
  if (Callback == nullptr) return EFI_INVALID_PARAMETER;
  if (Guid != nullptr) {
    Token = PeiPcd::PcdExTokenLookup(*Guid, Token);
    if (Token == PCD_INVALID_TOKEN_NUMBER) return EFI_NOT_FOUND;
  } else if (!PcdDatabaseGet().HasPlain(Token)) {
    ASSERT_TEXT(false, "TokenNumber + 1 < (PeiNexTokenNumber + 1)");
    return EFI_NOT_FOUND;
  }
  const auto Setting = FindSetting(Token);
  if (!Setting) return EFI_NOT_FOUND;
  ASSERT_TEXT(!Setting->Encoding().IsInVariable(), "(LocalTokenNumber & (0x8U << 28)) == 0");
  ASSERT_TEXT(!Setting->Encoding().IsInVpd(), "(LocalTokenNumber & (0x4U << 28)) == 0");

  PCD_CALLBACK_SLOTS& Slots = CallbacksOf(Token);
  const auto Slot = std::ranges::find(Slots, Register ? nullptr : Callback);
  if (Slot == Slots.end()) return Register ? EFI_OUT_OF_RESOURCES : EFI_INVALID_PARAMETER;
  *Slot = Register ? Callback : nullptr;
  return EFI_SUCCESS;
}

void RefreshFromVariable(const PcdSetting& Setting, UINTN GetSize) {
  EFI_PEI_READ_ONLY_VARIABLE2_PPI* Variables = nullptr;
  ASSERT_SUCCEEDS(LocatePpi(Variables));
  if (Variables == nullptr) return;

  UINTN Size = 0;
  const auto ReadInto = [&](void* Buffer) {
    return Variables->GetVariable(Variables, Setting.VariableName(), &Setting.VariableGuid(),
                                  nullptr, &Size, Buffer);
  };
  if (ReadInto(nullptr) != EFI_BUFFER_TOO_SMALL) return;
  void* const Buffer = PeiSvcAllocatePool(Size);
  const EFI_STATUS Status = Buffer == nullptr ? EFI_OUT_OF_RESOURCES : ReadInto(Buffer);
  ASSERT_EFI_ERROR(Status);
  if (!EFI_ERROR(Status)) Setting.CacheFrom(AsBytes(Buffer, Size), GetSize);
}

void* VpdAddressOf(const PcdSetting& Setting) {
  const UINT64 VpdBaseAddress =
      PcdMemberTables<PeiPcd>::kServices.Get64Ex(&gEfiVexModulePkgTokenSpaceGuid, PcdVpdRegionBase);
  ASSERT(VpdBaseAddress != 0);
  return VpdBaseAddress == 0 ? nullptr : ToPointer(VpdBaseAddress + Setting.VpdOffset());
}

bool ApplySku(UINT64 SkuId) {
  const auto Patches = PcdPatches::ForSku(FindOwnImage(), SkuId, PcdDatabaseGet());
  if (Patches) Patches->Apply();
  return Patches.has_value();
}

}  // namespace

PcdDatabase PcdDatabaseGet() {
  return PcdDatabase{HobData<PCD_DATABASE_HEADER>(kPcdDatabaseHobGuid)};
}

UINTN PeiPcd::PcdExTokenLookup(const EFI_GUID& Guid, UINTN ExToken) {
  const PcdDatabase Database = PcdDatabaseGet();
  ASSERT_TEXT(Database.KnowsGuid(Guid), "MatchGuid != ((void *) 0)");
  return Database.FindExToken(Guid, ExToken);
}

void* PeiPcd::PcdGetWorker(UINTN Token, UINTN GetSize) {
  const auto Setting = FindSetting(Token);
  if (!Setting) return nullptr;
  if (GetSize != 0 && GetSize != Setting->Size()) {
    ASSERT_TEXT(false, "(GetSize == PeiPcdGetSize(TokenNumber + 1)) || (GetSize == 0)");
    return nullptr;
  }
  if (Setting->Encoding().Storage() == PcdStorage::Vpd) return VpdAddressOf(*Setting);
  void* const Value = Setting->Value();
  if (Value != nullptr && Setting->Encoding().IsInVariable())
    RefreshFromVariable(*Setting, GetSize);
  return Value;
}

EFI_STATUS PeiPcd::PcdSetWorker(UINTN Token, void* Data, UINTN* Size, bool PtrType) {
  const auto Setting = FindSetting(Token);
  if (!Setting) return EFI_NOT_FOUND;
  if (!Setting->AcceptsSize(Size, PtrType)) return EFI_INVALID_PARAMETER;
  if (PcdDatabaseGet().HasPlain(Token)) PcdSetCallbacksInvoke(Token, nullptr, Token, Data, *Size);
  return Setting->Store(Data, *Size);
}

EFI_STATUS PeiPcd::PcdExSetWorker(const EFI_GUID& Guid, UINTN ExToken, void* Data, UINTN* Size,
                                  bool PtrType) {
  const UINTN Token = PcdExTokenLookup(Guid, ExToken);
  if (Token == PCD_INVALID_TOKEN_NUMBER) return EFI_NOT_FOUND;
  PcdSetCallbacksInvoke(Token, &Guid, ExToken, Data, *Size);
  return PcdSetWorker(Token, Data, Size, PtrType);
}

UINTN EFIAPI PeiPcd::GetSize(UINTN Token) {
  const auto Setting = FindSetting(Token);
  return Setting ? Setting->Size() : 0;
}

void EFIAPI PeiPcd::SetSku(UINTN SkuId) {
  PcdSelectSku("ConfigDbPei", PcdDatabaseGet(), SkuId, ApplySku);
}

UINTN EFIAPI PeiPcd::GetSku() { return PcdDatabaseGet().Header().SystemSkuId; }

EFI_STATUS EFIAPI PeiPcd::CallbackOnSet(const EFI_GUID* Guid, UINTN Token, PCD_CALLBACK Callback) {
  return PcdCallbackRegisterWorker(Guid, Token, Callback, true);
}

EFI_STATUS EFIAPI PeiPcd::CancelCallback(const EFI_GUID* Guid, UINTN Token, PCD_CALLBACK Callback) {
  return PcdCallbackRegisterWorker(Guid, Token, Callback, false);
}
