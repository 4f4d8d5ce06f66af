#include <Library/DebugLib.h>
#include <Library/HobLib.h>

void* FindNextHobOfType(UINT16 Type, const void* HobStart) {
  ASSERT_NOT_NULL(HobStart);
  for (void* Hob = const_cast<void*>(HobStart);; Hob = GetHobAfter(Hob)) {
    const UINT16 HobType = static_cast<EFI_HOB_GENERIC_HEADER*>(Hob)->HobType;
    if (HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return nullptr;
    if (HobType == Type) return Hob;
  }
}

EFI_HOB_GUID_TYPE* FindNextGuidHob(const EFI_GUID& Guid, const void* HobStart) {
  for (EFI_HOB_GUID_TYPE& Hob : Hobs<EFI_HOB_GUID_TYPE>{HobStart}) {
    if (Hob.Name == Guid) return &Hob;
  }
  return nullptr;
}
