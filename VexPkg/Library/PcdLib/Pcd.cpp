#include <Library/DebugLib.h>
#include <Library/PcdLib.h>

#include "Database.h"

UINT8 PcdGet8(UINTN TokenNumber) { return Database().Get8(TokenNumber); }
UINT16 PcdGet16(UINTN TokenNumber) { return Database().Get16(TokenNumber); }
UINT32 PcdGet32(UINTN TokenNumber) { return Database().Get32(TokenNumber); }
UINT64 PcdGet64(UINTN TokenNumber) { return Database().Get64(TokenNumber); }
bool PcdGetBool(UINTN TokenNumber) { return Database().GetBool(TokenNumber); }

EFI_STATUS PcdSet8(UINTN TokenNumber, UINT8 Value) { return Database().Set8(TokenNumber, Value); }
EFI_STATUS PcdSet16(UINTN TokenNumber, UINT16 Value) {
  return Database().Set16(TokenNumber, Value);
}
EFI_STATUS PcdSet32(UINTN TokenNumber, UINT32 Value) {
  return Database().Set32(TokenNumber, Value);
}
EFI_STATUS PcdSet64(UINTN TokenNumber, UINT64 Value) {
  return Database().Set64(TokenNumber, Value);
}
EFI_STATUS PcdSetBool(UINTN TokenNumber, bool Value) {
  return Database().SetBool(TokenNumber, Value);
}

void AssertPcdStatus(EFI_STATUS PcdStatus) { ASSERT_RETURN_ERROR(PcdStatus); }
