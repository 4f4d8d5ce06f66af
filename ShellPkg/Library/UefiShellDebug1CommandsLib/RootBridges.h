// The PCI root bridges as the debug commands find them, and the address-space descriptors that
// their Configuration member gives.
#pragma once

#include <IndustryStandard/AcpiResource.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Support/PoolPtr.h>

// The handles that carry the root bridge protocol, in the database's order.
//   EFI_OUT_OF_RESOURCES  the buffer could not grow.
//   Or the status of LocateHandle (EFI_NOT_FOUND when there is none).
EFI_STATUS Debug1RootBridgeHandles(PoolPtr<EFI_HANDLE>& Handles, UINTN& Count);

// The bridge on Handle and its descriptors (null when Configuration is unsupported).
EFI_STATUS Debug1RootBridgeResources(EFI_HANDLE Handle, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*& Bridge,
                                     const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR*& Descriptors);

// Calls Visit for each descriptor up to the end tag. Descriptors may be null.
template <typename Visitor>
void Debug1ForEachDescriptor(const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR* Descriptors, Visitor Visit) {
  if (Descriptors == nullptr) return;
  for (const auto* Each = Descriptors; Each->Desc == ACPI_ADDRESS_SPACE_DESCRIPTOR; ++Each) {
    Visit(*Each);
  }
}
