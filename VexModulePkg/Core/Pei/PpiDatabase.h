// The installed PPIs, and the notifications that wait for them.
#pragma once

#include "Instance.h"

EFI_STATUS EFIAPI PeiInstallPpi(const EFI_PEI_SERVICES** PeiServices,
                                const EFI_PEI_PPI_DESCRIPTOR* PpiList);
EFI_STATUS EFIAPI PeiReInstallPpi(const EFI_PEI_SERVICES** PeiServices,
                                  const EFI_PEI_PPI_DESCRIPTOR* OldPpi,
                                  const EFI_PEI_PPI_DESCRIPTOR* NewPpi);
EFI_STATUS EFIAPI PeiLocatePpi(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid,
                               UINTN Instance, const EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor,
                               void** Ppi);
EFI_STATUS EFIAPI PeiNotifyPpi(const EFI_PEI_SERVICES** PeiServices,
                               const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);

// Takes in a list that mixes PPIs and notifications.
void InstallSecPpiList(PEI_FOUNDATION_INSTANCE& Core, const EFI_PEI_PPI_DESCRIPTOR* PpiList);

// Calls each dispatch notification once for every PPI of its GUID that it has not seen.
void RunDispatchNotifications(PEI_FOUNDATION_INSTANCE& Core);

const EFI_PEI_PPI_DESCRIPTOR* FindPpiDescriptor(const PEI_FOUNDATION_INSTANCE& Core,
                                                const EFI_GUID& Guid, UINTN Instance = 0);

template <typename T>
const T* FindPpi(const PEI_FOUNDATION_INSTANCE& Core, const EFI_GUID& Guid = T::kGuid) {
  const EFI_PEI_PPI_DESCRIPTOR* const Descriptor = FindPpiDescriptor(Core, Guid);
  return Descriptor != nullptr ? static_cast<const T*>(Descriptor->Ppi) : nullptr;
}
