// The variable unit of QEMU's pflash, driven with the CFI commands that QEMU implements. The device
// completes each command before the next access, so nothing polls the status register.
#pragma once

#include <Base/Status.h>
#include <Platform/MemoryMap.h>

inline constexpr UINT64 kQemuFlashBase = kFlash.Base;
inline constexpr UINTN kQemuFlashBlockSize = kFlashBlockSize;
inline constexpr UINT64 kQemuFlashBlockCount = kFlash.Size / kFlashBlockSize;

// Whether the device at the base behaves as programmable flash, rather than RAM or ROM. It writes
// the probe byte back where it had to change it. Logs its verdict.
bool QemuFlashDetected();

// Programs NumBytes bytes from Buffer at (Lba, Offset); the range may run into the next blocks. A
// byte that already holds its value is not programmed again.
// EFI_INVALID_PARAMETER  Lba lies past the device.
EFI_STATUS QemuFlashWrite(EFI_LBA Lba, UINTN Offset, UINTN NumBytes, const UINT8* Buffer);

// Erases one block, after which it reads all ones.
// EFI_INVALID_PARAMETER  Lba lies past the device.
EFI_STATUS QemuFlashEraseBlock(EFI_LBA Lba);

// A plain copy out of the flash's mapping.
// EFI_INVALID_PARAMETER  Lba lies past the device.
EFI_STATUS QemuFlashRead(EFI_LBA Lba, UINTN Offset, UINTN NumBytes, void* Buffer);

UINT64 QemuFlashAddress(EFI_LBA Lba, UINTN Offset);
