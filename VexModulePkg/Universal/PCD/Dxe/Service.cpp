// Reading and writing settings in DXE, and the callbacks on them.
#include "Service.h"

#include <memory>

#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/PcdMemberTables.h>
#include <Library/UefiLib.h>
#include <Support/List.h>

#include "Variables.h"

namespace {

struct CallbackEntry {
  LIST_NODE Link;
  PCD_CALLBACK Callback;
};
using CallbackList = List<&CallbackEntry::Link>;

constinit PcdDatabase mPcdDatabase[2];
constexpr PcdDatabase& mPeiDb = mPcdDatabase[0];
constexpr PcdDatabase& mDxeDb = mPcdDatabase[1];

// The images with their SKU records. PEI leaves its own only while the SKU is still open.
constinit ByteSpan mPeiImage;
constinit ByteSpan mDxeImage;

CallbackList* mCallbackFnTable;  // A list for each token.
UINT64 mVpdBaseAddress;
constinit EFI_LOCK mDatabaseLock{TPL_NOTIFY};

struct DatabaseLock {
  DatabaseLock() { AcquireTplLock(&mDatabaseLock); }
  DatabaseLock(const DatabaseLock&) = delete;
  ~DatabaseLock() { ReleaseTplLock(&mDatabaseLock); }
};

bool IsToken(UINTN Token) { return mPeiDb.Has(Token) || mDxeDb.Has(Token); }

std::optional<PcdSetting> FindSetting(UINTN Token) {
  ASSERT_TEXT(IsToken(Token), "TokenNumber + 1 < mPcdTotalTokenCount + 1");
  if (!IsToken(Token)) return std::nullopt;
  return (mPeiDb.Has(Token) ? mPeiDb : mDxeDb)[Token];
}

// The range takes each next link before the call, so a callback may cancel itself.
void PcdSetCallbacksInvoke(UINTN Token, const EFI_GUID* Guid, UINTN KnownAs, void* Data,
                           UINTN Size) {
  for (const CallbackEntry& Entry : mCallbackFnTable[Token - 1]) {
    Entry.Callback(Guid, KnownAs, Data, Size);
  }
}

CallbackList* CallbacksOf(const EFI_GUID* Guid, UINTN Token) {
  if (Guid != nullptr) Token = DxePcd::PcdExTokenLookup(*Guid, Token);
  return IsToken(Token) ? &mCallbackFnTable[Token - 1] : nullptr;
}

CallbackEntry* FindCallback(const CallbackList& Callbacks, PCD_CALLBACK Callback) {
  return Callbacks.FindIf([=](const CallbackEntry& Entry) { return Entry.Callback == Callback; });
}

// Both databases or neither.
bool SkuDeltaApply(UINT64 SkuId, bool WithPei) {
  WithPei = WithPei && !mPeiImage.empty();
  const auto Pei = WithPei ? PcdPatches::ForSku(mPeiImage, SkuId, mPeiDb) : std::nullopt;
  const auto Dxe = PcdPatches::ForSku(mDxeImage, SkuId, mDxeDb);
  if (!Dxe || (WithPei && !Pei)) return false;
  if (Pei) Pei->Apply();
  Dxe->Apply();
  return true;
}

void* AllocateOrAssert(UINTN Size) {
  void* const Buffer = AllocZeroPool(Size);
  ASSERT_NOT_NULL(Buffer);
  return Buffer;
}

// Without PEI's HOB, an empty database stands in for it.
PCD_DATABASE_HEADER* TakeOverPeiDatabase() {
  EFI_HOB_GUID_TYPE* const Live = FindFirstGuidHob(kPcdDatabaseHobGuid);
  if (Live == nullptr) {
    return static_cast<PCD_DATABASE_HEADER*>(AllocateOrAssert(sizeof(PCD_DATABASE_HEADER)));
  }
  if (EFI_HOB_GUID_TYPE* const Image = FindNextGuidHob(kPcdDatabaseHobGuid, GetHobAfter(Live))) {
    mPeiImage = AsBytes(GuidHobData(Image), GuidHobDataSize(Image));
  }
  return GuidHobData<PCD_DATABASE_HEADER>(Live);
}

}  // namespace

void InitializeDatabases(ByteSpan DxeImage) {
  mDxeImage = DxeImage;
  void* const ConfigDbDxeDb =
      AllocateOrAssert(PcdDatabase::LiveSize(PcdDatabase::CheckedHeader(DxeImage.data())));
  mPeiDb = PcdDatabase{TakeOverPeiDatabase()};
  mDxeDb =
      PcdDatabase{PcdDatabase::Instantiate(DxeImage.data(), ConfigDbDxeDb), mPeiDb.Count() + 1};

  if (const UINT64 SkuId = mPeiDb.Header().SystemSkuId; SkuId != 0) {
    ASSERT_SUCCEEDS(SkuDeltaApply(SkuId, false) ? EFI_SUCCESS : EFI_NOT_FOUND);
    mDxeDb.Header().SystemSkuId = SkuId;
  }

  const UINTN TokenCount = mPeiDb.Count() + mDxeDb.Count();
  mCallbackFnTable =
      static_cast<CallbackList*>(AllocateOrAssert(TokenCount * sizeof(CallbackList)));
  std::uninitialized_default_construct_n(mCallbackFnTable, TokenCount);
}

void ReadVpdBase() {
  mVpdBaseAddress =
      PcdMemberTables<DxePcd>::kServices.Get64Ex(&gEfiVexModulePkgTokenSpaceGuid, PcdVpdRegionBase);
}

PcdDatabases DxePcd::Databases() { return mPcdDatabase; }

UINTN DxePcd::PcdExTokenLookup(const EFI_GUID& Guid, UINTN ExToken) {
  for (const PcdDatabase& Database : mPcdDatabase) {
    const UINTN Token = Database.FindExToken(Guid, ExToken);
    if (Token != PCD_INVALID_TOKEN_NUMBER) return Token;
  }
  ASSERT_TEXT(mDxeDb.KnowsGuid(Guid), "MatchGuid != ((void *) 0)");
  ASSERT_UNREACHABLE();
  return PCD_INVALID_TOKEN_NUMBER;
}

void* DxePcd::PcdGetWorker(UINTN Token, UINTN GetSize) {
  const DatabaseLock Lock;
  ASSERT_TEXT(Token != PCD_INVALID_TOKEN_NUMBER, "TokenNumber > 0");
  const auto Setting = FindSetting(Token);
  if (!Setting) return nullptr;
  if (GetSize != 0 && GetSize != Setting->Size()) {
    ASSERT_TEXT(false, "(GetSize == DxePcdGetSize (TokenNumber + 1)) || (GetSize == 0)");
    return nullptr;
  }
  if (Setting->Encoding().Storage() == PcdStorage::Vpd) {
    ASSERT(mVpdBaseAddress != 0);
    return mVpdBaseAddress == 0 ? nullptr : ToPointer(mVpdBaseAddress + Setting->VpdOffset());
  }
  void* const Value = Setting->Value();
  if (Value != nullptr && Setting->Encoding().IsInVariable())
    RefreshFromVariable(*Setting, GetSize);
  return Value;
}

EFI_STATUS DxePcd::PcdSetWorker(UINTN Token, void* Data, UINTN* Size, bool PtrType) {
  const auto Setting = FindSetting(Token);
  if (!Setting) return EFI_NOT_FOUND;
  if (!Setting->AcceptsSize(Size, PtrType)) return EFI_INVALID_PARAMETER;
  // Outside the lock, so that a callback may read settings.
  if (mPeiDb.HasPlain(Token) || mDxeDb.HasPlain(Token)) {
    PcdSetCallbacksInvoke(Token, nullptr, Token, Data, *Size);
  }

  const DatabaseLock Lock;
  const PcdStorage Storage = Setting->Encoding().Storage();
  if (Storage == PcdStorage::Hii || Storage == PcdStorage::HiiString) {
    return StoreInVariable(mPcdDatabase, *Setting, AsBytes(Data, *Size));
  }
  return Setting->Store(Data, *Size);
}

EFI_STATUS DxePcd::PcdExSetWorker(const EFI_GUID& Guid, UINTN ExToken, void* Data, UINTN* Size,
                                  bool PtrType) {
  // The default store has been chosen by the end of PEI.
  const bool IsSet16 = !PtrType && *Size == sizeof(UINT16);
  ASSERT_TEXT(
      !(IsSet16 && Guid == gEfiVexModulePkgTokenSpaceGuid && ExToken == PcdNvStoreDefaultId),
      "!(CompareGuid (Guid, &gEfiVexModulePkgTokenSpaceGuid) && (ExTokenNumber == 196612U))");
  const UINTN Token = PcdExTokenLookup(Guid, ExToken);
  if (!IsToken(Token)) return EFI_NOT_FOUND;
  PcdSetCallbacksInvoke(Token, &Guid, ExToken, Data, *Size);
  return PcdSetWorker(Token, Data, Size, PtrType);
}

UINTN EFIAPI DxePcd::GetSize(UINTN Token) {
  const auto Setting = FindSetting(Token);
  return Setting ? Setting->Size() : 0;
}

void EFIAPI DxePcd::SetSku(UINTN SkuId) {
  PcdSelectSku("ConfigDbDxe", mDxeDb, SkuId, [](UINT64 Sku) { return SkuDeltaApply(Sku, true); });
}

UINTN EFIAPI DxePcd::GetSku() { return mDxeDb.Header().SystemSkuId; }

EFI_STATUS EFIAPI DxePcd::CallbackOnSet(const EFI_GUID* Guid, UINTN Token, PCD_CALLBACK Callback) {
  if (Callback == nullptr) return EFI_INVALID_PARAMETER;
  const DatabaseLock Lock;
  CallbackList* const Callbacks = CallbacksOf(Guid, Token);
  if (Callbacks == nullptr) return EFI_NOT_FOUND;
  if (FindCallback(*Callbacks, Callback) != nullptr) return EFI_SUCCESS;

  auto FnTableEntry = MakePool<CallbackEntry>(LIST_NODE{}, Callback);
  ASSERT_NOT_NULL(FnTableEntry);
  if (!FnTableEntry) return EFI_OUT_OF_RESOURCES;
  Callbacks->PushBack(*FnTableEntry.Release());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DxePcd::CancelCallback(const EFI_GUID* Guid, UINTN Token, PCD_CALLBACK Callback) {
  if (Callback == nullptr) return EFI_INVALID_PARAMETER;
  const DatabaseLock Lock;
  const CallbackList* const Callbacks = CallbacksOf(Guid, Token);
  if (Callbacks == nullptr) return EFI_NOT_FOUND;
  const PoolPtr<CallbackEntry> Entry{FindCallback(*Callbacks, Callback)};
  if (!Entry) return EFI_INVALID_PARAMETER;
  CallbackList::Remove(*Entry);
  return EFI_SUCCESS;
}
