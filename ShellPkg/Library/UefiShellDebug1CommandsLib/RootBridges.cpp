// The root bridges of the debug commands.
#include "RootBridges.h"

#include <Library/UefiLib.h>

EFI_STATUS Debug1RootBridgeHandles(PoolPtr<EFI_HANDLE>& Handles, UINTN& Count) {
  Count = 0;
  return gBS->LocateHandleBuffer(ByProtocol, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL::kGuid, nullptr,
                                 &Count, Handles.Put());
}

EFI_STATUS Debug1RootBridgeResources(EFI_HANDLE Handle, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*& Bridge,
                                     const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR*& Descriptors) {
  Descriptors = nullptr;
  void* Interface = nullptr;
  RETURN_IF_ERROR(gBS->HandleProtocol(Handle, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL::kGuid, &Interface));
  Bridge = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*>(Interface);
  void* Resources = nullptr;
  const EFI_STATUS Status = Bridge->Configuration(Bridge, &Resources);
  if (Status == EFI_UNSUPPORTED) return EFI_SUCCESS;
  RETURN_IF_ERROR(Status);
  Descriptors = static_cast<const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR*>(Resources);
  return EFI_SUCCESS;
}
