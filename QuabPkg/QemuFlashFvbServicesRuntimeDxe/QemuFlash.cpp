// The flash device primitives.
#include "QemuFlash.h"

#include <algorithm>
#include <optional>

#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/IoLib.h>
#include <Library/MemEncryptSevLib.h>
#include <Library/MemoryLib.h>

#include "VolumeHeader.h"

namespace {

constexpr UINT8 kProgramByte = 0x10;
constexpr UINT8 kBlockEraseSetup = 0x20;
constexpr UINT8 kBlockEraseConfirm = 0xD0;
constexpr UINT8 kClearStatus = 0x50;
constexpr UINT8 kReadStatus = 0x70;
constexpr UINT8 kReadArray = 0xFF;
constexpr UINTN kCompareChunk = 256;

// The first byte that cannot be mistaken for a status value or a command that RAM would echo. It
// is looked for in the whole variable volume: a damaged one may begin with blocks of zeros, and is
// still flash to be repaired.
std::optional<UINT64> FindProbeLocation() {
  for (UINT64 Address = kQemuFlashBase; Address < kQemuFlashBase + kVariableVolumeLength;
       ++Address) {
    const UINT8 Value = ReadMmio8(Address);
    if (Value != 0 && (Value & 0xDF) != kClearStatus) return Address;
  }
  return std::nullopt;
}

// Whether the device that answered at the probe byte also lies at the base, where the volume must
// begin: a file shorter than the volume leaves the base with nothing there. A command reaches the
// whole device, so a status read asked for at the base shows at the probe byte, which is not 0.
bool ReachesTheBase(UINT64 Probe) {
  if (Probe < kQemuFlashBase + kQemuFlashBlockSize) return true;
  WriteMmio8(kQemuFlashBase, kClearStatus);
  WriteMmio8(kQemuFlashBase, kReadStatus);
  const bool Reaches = ReadMmio8(Probe) == 0;
  WriteMmio8(kQemuFlashBase, kReadArray);
  return Reaches;
}

}  // namespace

UINT64 QemuFlashAddress(EFI_LBA Lba, UINTN Offset) {
  return kQemuFlashBase + Lba * kQemuFlashBlockSize + Offset;
}

bool QemuFlashDetected() {
  const auto Probe = FindProbeLocation();
  if (!Probe) {
    WriteDebugMessage(DEBUG_INFO, "QEMU Flash: Failed to find probe location\n");
    return false;
  }
  WriteDebugMessage(DEBUG_INFO, "QEMU Flash: Attempting flash detection at %p\n", *Probe);
  // The commands would take a #VC exception that the hypervisor cannot emulate.
  if (MemEncryptSevEsIsEnabled()) {
    WriteDebugMessage(DEBUG_INFO, "QEMU Flash: SEV-ES enabled, assuming FD behaves as FLASH\n");
    return true;
  }

  const UINT8 Original = ReadMmio8(*Probe);
  bool Detected = false;
  WriteMmio8(*Probe, kClearStatus);
  if (Original != kClearStatus && ReadMmio8(*Probe) == kClearStatus) {
    WriteDebugMessage(DEBUG_INFO, "QemuFlashDetected => FD behaves as RAM\n");
    WriteMmio8(*Probe, Original);
  } else {
    WriteMmio8(*Probe, kReadStatus);
    const UINT8 Status = ReadMmio8(*Probe);
    if (Status == Original) {
      WriteDebugMessage(DEBUG_INFO, "QemuFlashDetected => FD behaves as ROM\n");
    } else if (Status == kReadStatus) {
      WriteDebugMessage(DEBUG_INFO, "QemuFlashDetected => FD behaves as RAM\n");
      WriteMmio8(*Probe, Original);
    } else if (Status == 0) {
      WriteDebugMessage(DEBUG_INFO, "QemuFlashDetected => FD behaves as FLASH\n");
      WriteMmio8(*Probe, kReadArray);
      Detected = ReachesTheBase(*Probe);
    }
  }
  WriteDebugMessage(DEBUG_INFO, "QemuFlashDetected => %a\n", Detected ? "Yes" : "No");
  return Detected;
}

EFI_STATUS QemuFlashWrite(EFI_LBA Lba, UINTN Offset, UINTN NumBytes, const UINT8* Buffer) {
  if (Lba >= kQemuFlashBlockCount) return EFI_INVALID_PARAMETER;
  UINT64 Address = QemuFlashAddress(Lba, Offset);
  while (NumBytes != 0) {
    // The old bytes are read while the device shows its array: after a program it shows its status
    // until the read-array command.
    const UINTN Chunk = std::min<UINTN>(NumBytes, kCompareChunk);
    UINT8 Old[kCompareChunk];
    CopyMem(Old, AtPhysical(Address), Chunk);
    bool Programmed = false;
    for (UINTN Index = 0; Index < Chunk; ++Index) {
      // Programming a byte with its own value leaves the same cells, and takes time.
      if (Old[Index] == Buffer[Index]) continue;
      WriteMmio8(Address + Index, kProgramByte);
      WriteMmio8(Address + Index, Buffer[Index]);
      Programmed = true;
    }
    if (Programmed) WriteMmio8(Address + Chunk - 1, kReadArray);
    Address += Chunk;
    Buffer += Chunk;
    NumBytes -= Chunk;
  }
  return EFI_SUCCESS;
}

EFI_STATUS QemuFlashEraseBlock(EFI_LBA Lba) {
  if (Lba >= kQemuFlashBlockCount) return EFI_INVALID_PARAMETER;
  const UINT64 Address = QemuFlashAddress(Lba, 0);
  WriteMmio8(Address, kBlockEraseSetup);
  WriteMmio8(Address, kBlockEraseConfirm);
  // Without this the whole device reads its status, 0x80, in place of the erased block.
  WriteMmio8(Address, kReadArray);
  return EFI_SUCCESS;
}

EFI_STATUS QemuFlashRead(EFI_LBA Lba, UINTN Offset, UINTN NumBytes, void* Buffer) {
  if (Lba >= kQemuFlashBlockCount) return EFI_INVALID_PARAMETER;
  CopyMem(Buffer, AtPhysical(QemuFlashAddress(Lba, Offset)), NumBytes);
  return EFI_SUCCESS;
}
