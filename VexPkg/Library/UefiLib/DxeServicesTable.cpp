#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Pi/DxeServices.h>

EFI_DXE_SERVICES* gDS = nullptr;

static EFI_STATUS LocateDxeServices() {
  return LookupConfigurationTable(EFI_DXE_SERVICES::kGuid, reinterpret_cast<void**>(&gDS));
}
LIBRARY_CONSTRUCTOR(Tables, LocateDxeServices);
