// SmramGatePei puts TSEG at the top of low RAM on a Q35 machine, with the size that BoardInitPei
// settled, and installs the SMRAM access PPI. It names the first SMRAM range, which holds the S3
// state of MM, in a HOB for the S3 resume path. Other host bridges, or a Q35 without SMRAM, halt.
#pragma once

#include <Ppi/MmAccess.h>

// DescriptorIndex is 0 or 1: both ranges share one control.
//
// EFI_INVALID_PARAMETER  Another index.
// EFI_DEVICE_ERROR       The chipset refused, or for Lock, SMRAM is open. The record mirrors the
//                        hardware all the same.
EFI_STATUS EFIAPI SmramGateOpen(EFI_PEI_SERVICES** PeiServices, EFI_PEI_MM_ACCESS_PPI* This,
                                UINTN DescriptorIndex);
EFI_STATUS EFIAPI SmramGateClose(EFI_PEI_SERVICES** PeiServices, EFI_PEI_MM_ACCESS_PPI* This,
                                 UINTN DescriptorIndex);
EFI_STATUS EFIAPI SmramGateLock(EFI_PEI_SERVICES** PeiServices, EFI_PEI_MM_ACCESS_PPI* This,
                                UINTN DescriptorIndex);

// The two ranges, with the states of the record.
//
// EFI_BUFFER_TOO_SMALL  *SmramMapSize now holds the 64 bytes needed.
EFI_STATUS EFIAPI SmramGateGetCapabilities(EFI_PEI_SERVICES** PeiServices,
                                           EFI_PEI_MM_ACCESS_PPI* This, UINTN* SmramMapSize,
                                           EFI_SMRAM_DESCRIPTOR* SmramMap);

// The status of installing the PPI; EFI_OUT_OF_RESOURCES when the HOB cannot be built.
EFI_STATUS SmramGatePeiEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                  const EFI_PEI_SERVICES** PeiServices);
