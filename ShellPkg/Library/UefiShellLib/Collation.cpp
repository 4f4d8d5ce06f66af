// The collation of the shell's case rules.
#include <Library/DebugLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>
#include <Support/PoolVector.h>

namespace {

EFI_UNICODE_COLLATION_PROTOCOL* mCollation;

// The first instance of the second version, unless a later one speaks the platform's language.
EFI_UNICODE_COLLATION_PROTOCOL* ChooseCollation() {
  EFI_HANDLE* Buffer = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EFI_UNICODE_COLLATION_PROTOCOL::kGuid, nullptr,
                                        &Count, &Buffer))) {
    return nullptr;
  }
  const PoolVector<EFI_HANDLE> Handles = PoolVector<EFI_HANDLE>::Adopt(Buffer, Count);
  PoolBytes Language;
  GetGlobalVariableAllocated(u"PlatformLang", Language);
  if (!Language.empty() && Language.back() != 0 && EFI_ERROR(Language.Append(0))) Language.Clear();
  EFI_UNICODE_COLLATION_PROTOCOL* Chosen = nullptr;
  for (const EFI_HANDLE Handle : Handles) {
    EFI_UNICODE_COLLATION_PROTOCOL* Instance = nullptr;
    if (EFI_ERROR(HandleProtocol(Handle, Instance))) continue;
    if (Chosen == nullptr) Chosen = Instance;
    if (Language.empty()) break;
    const auto* const Wanted = reinterpret_cast<const CHAR8*>(Language.data());
    if (PickBestLanguage(Instance->SupportedLanguages, false, {Wanted})) return Instance;
  }
  return Chosen;
}

}  // namespace

EFI_STATUS ShellLibInitCollation() {
  if (mCollation != nullptr) return EFI_SUCCESS;
  mCollation = ChooseCollation();
  if (mCollation == nullptr) {
    // Both versions share one layout; only their language tags differ.
    mCollation = static_cast<EFI_UNICODE_COLLATION_PROTOCOL*>(
        LocateProtocolOrNull(kUnicodeCollation1ProtocolGuid));
  }
  return mCollation != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_UNICODE_COLLATION_PROTOCOL* ShellLibCollation() { return mCollation; }

INTN ShellLibStriColl(const CHAR16* First, const CHAR16* Second) {
  ASSERT(mCollation != nullptr);
  return mCollation->StriColl(mCollation, First, Second);
}
