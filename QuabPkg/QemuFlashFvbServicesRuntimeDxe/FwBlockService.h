// The firmware volume block service over the variable volume of the flash.
#pragma once

#include <Protocol/DevicePath.h>
#include <Protocol/MmFirmwareVolumeBlock.h>
#include <Uefi/SystemTable.h>

// Probes the flash, makes sure the variable volume and its store have valid headers (see
// SelectVolumeHeader), and installs the protocol and a device path on a new MM handle. Without a
// flash it says so on the console as well as in the log, and stops at the assertion.
// EFI_WRITE_PROTECTED  There is no flash, or its header cannot be made valid.
EFI_STATUS EFIAPI FlashFvbInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// The members, by which the tests reach the instance too.
EFI_STATUS EFIAPI FlashFvbGetAttributes(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This,
                                        UINT32* Attributes);
EFI_STATUS EFIAPI FlashFvbSetAttributes(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This,
                                        UINT32* Attributes);
EFI_STATUS EFIAPI FlashFvbEraseBlocks(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This, ...);
