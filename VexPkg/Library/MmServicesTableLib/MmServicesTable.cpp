// An MM driver asks the SMM base protocol of the boot services for the MM system table.
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/MmServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SmmBase2.h>

EFI_MM_SYSTEM_TABLE* gMmst = nullptr;

namespace {

EFI_STATUS LocateMmServicesTable() {
  EFI_SMM_BASE2_PROTOCOL* Base = nullptr;
  RETURN_IF_ERROR(LocateProtocol(Base));
  RETURN_IF_ERROR(Base->GetSmstLocation(Base, &gMmst));
  ASSERT_NOT_NULL(gMmst);
  return EFI_SUCCESS;
}
LIBRARY_CONSTRUCTOR(MmServices, LocateMmServicesTable);

}  // namespace
