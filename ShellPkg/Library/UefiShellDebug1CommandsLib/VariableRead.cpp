// Variables and GUID text of setvar and dmpstore.
#include "VariableRead.h"

#include <Library/ConvertLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>

namespace {

constexpr UINTN kRegistryFormatLength = 36;

}  // namespace

EFI_STATUS Debug1ReadVariable(const CHAR16* Name, const EFI_GUID& Guid, Debug1Variable& Variable) {
  Variable = {};
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, &Guid, &Variable.Attributes, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
  // One byte more, so that an empty variable has a buffer too.
  Variable.Data = PoolPtr<UINT8>::Zeroed(Size + 1);
  if (!Variable.Data) return EFI_OUT_OF_RESOURCES;
  Status = gRT->GetVariable(Name, &Guid, &Variable.Attributes, &Size, Variable.Data.Get());
  Variable.Size = Size;
  return Status;
}

bool Debug1ReadGuid(const CHAR16* Text, EFI_GUID& Guid) {
  return StrLen(Text) == kRegistryFormatLength && !EFI_ERROR(StrToGuid(Text, &Guid));
}
