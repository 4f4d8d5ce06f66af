// The HII database driver.
#include <Library/HiiDrivers.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>

#include "Database.h"

EFI_STATUS HiiDatabaseMain(EFI_HANDLE /*Image*/, EFI_SYSTEM_TABLE* /*System*/) {
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallMultipleProtocolInterfaces(
      &Handle, &EFI_HII_DATABASE_PROTOCOL::kGuid, &gDatabaseProtocol,
      &EFI_HII_STRING_PROTOCOL::kGuid, &gStringProtocol, &EFI_HII_CONFIG_ROUTING_PROTOCOL::kGuid,
      &gRoutingProtocol, nullptr);
}

UEFI_IMAGE_ENTRY(HiiDatabaseMain)
