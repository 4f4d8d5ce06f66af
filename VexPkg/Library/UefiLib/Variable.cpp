#include <Guid/GlobalVariable.h>
#include <Library/DebugLib.h>
#include <Library/UefiLib.h>

EFI_STATUS GetVariableAllocated(const CHAR16* Name, const EFI_GUID& Guid, PoolBytes& Value) {
  ASSERT_TEXT(Name != nullptr,
              "Name != ((void *) 0) && Guid != ((void *) 0) && Value != ((void *) 0)");
  Value = {};
  UINTN Size = 0;
  const EFI_STATUS Status = gRT->GetVariable(Name, &Guid, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;

  PoolBytes Data;
  const EFI_STATUS Allocated = Data.Resize(Size);
  ASSERT_TEXT(!EFI_ERROR(Allocated), "*Value != ((void *) 0)");
  RETURN_IF_ERROR(Allocated);
  RETURN_IF_ERROR(gRT->GetVariable(Name, &Guid, nullptr, &Size, Data.data()));
  Value = std::move(Data);
  return Value.Resize(Size);
}

EFI_STATUS GetGlobalVariableAllocated(const CHAR16* Name, PoolBytes& Value) {
  return GetVariableAllocated(Name, kGlobalVariableGuid, Value);
}
