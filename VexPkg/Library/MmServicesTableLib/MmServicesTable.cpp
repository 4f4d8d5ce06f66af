// Finds the MM system table through the SMM base protocol of the boot services.
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/MmServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SmmBase2.h>

EFI_MM_SYSTEM_TABLE* gMmst = nullptr;

namespace {

EFI_STATUS FindMmst() {
  EFI_SMM_BASE2_PROTOCOL* Base = nullptr;
  ASSERT_SUCCEEDS(LocateProtocol(Base));
  ASSERT_NOT_NULL(Base);
  ASSERT_SUCCEEDS(Base->GetSmstLocation(Base, &gMmst));
  ASSERT_NOT_NULL(gMmst);
  return EFI_SUCCESS;
}

LIBRARY_CONSTRUCTOR(MmServices, FindMmst);

}  // namespace
