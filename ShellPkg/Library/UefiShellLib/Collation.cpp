// The collation of the shell's case rules.
#include <Library/DebugLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>

namespace {

EFI_UNICODE_COLLATION_PROTOCOL* mCollation;

}  // namespace

EFI_STATUS ShellLibInitCollation() {
  if (mCollation != nullptr) return EFI_SUCCESS;
  mCollation = LocateProtocolOrNull<EFI_UNICODE_COLLATION_PROTOCOL>();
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
