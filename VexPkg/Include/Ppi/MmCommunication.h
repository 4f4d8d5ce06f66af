// The PI MM communication PPI: a message from PEI to the MMI handler of a GUID.
#pragma once

#include <Base/Status.h>
#include <Protocol/MmCommunication.h>

struct EFI_PEI_MM_COMMUNICATION_PPI {
  static constexpr EFI_GUID kGuid = "AE933E1C-CC47-4E38-8F0E-E2F61D2605DF"_guid;

  // CommBuffer begins with an EFI_MM_COMMUNICATE_HEADER; *CommSize includes that header.
  // EFI_NOT_STARTED  MM cannot be reached yet.
  EFI_STATUS(EFIAPI* Communicate)(const EFI_PEI_MM_COMMUNICATION_PPI* This, void* CommBuffer,
                                  UINTN* CommSize);
};
