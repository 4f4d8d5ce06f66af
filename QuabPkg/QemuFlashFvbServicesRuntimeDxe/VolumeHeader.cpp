// Volume headers: the check and the template.
#include "VolumeHeader.h"

#include <Guid/VariableStore.h>
#include <Library/DebugLib.h>
#include <Library/MathLib.h>

#include "QemuFlash.h"

namespace {

// Validates firmware volume headers and supplies the one that a variable volume is rebuilt from.
// The general check tests that a header is well formed; the stricter one builds on it and matches
// length and block size to this flash. The template starts without a checksum, which the first
// lookup fills in; later calls hand out the same static object.
constexpr UINT32 kVariableVolumeAttributes = EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS |
                                             EFI_FVB2_WRITE_ENABLED_CAP | EFI_FVB2_WRITE_STATUS |
                                             EFI_FVB2_MEMORY_MAPPED | EFI_FVB2_ERASE_POLARITY |
                                             EFI_FVB2_ALIGNMENT_16;

struct FVB_TEMPLATE {
  UINT64 Length;
  bool HasChecksum;
  VARIABLE_VOLUME_HEADER Header;
};

// The map must cover FvLength: 32 blocks of 0x1000 bytes make 0x20000.
FVB_TEMPLATE mTemplates[] = {{
    .Length = kVariableVolumeLength,
    .HasChecksum = false,
    .Header = {.Header = {.ZeroVector = {},
                          .FileSystemGuid = kSystemNvDataVolumeGuid,
                          .FvLength = kVariableVolumeLength,
                          .Signature = EFI_FVH_SIGNATURE,
                          .Attributes = kVariableVolumeAttributes,
                          .HeaderLength = sizeof(VARIABLE_VOLUME_HEADER),
                          .Checksum = 0,
                          .ExtHeaderOffset = 0,
                          .Reserved = 0,
                          .Revision = EFI_FVH_REVISION},
               .BlockMap = {{kVariableVolumeBlocks, kQemuFlashBlockSize}, {0, 0}}},
}};

}  // namespace

EFI_STATUS CheckFvHeader(const EFI_FIRMWARE_VOLUME_HEADER* Header) {
  // An odd length is refused before the sum, which runs over 16-bit words.
  if (Header->Revision != EFI_FVH_REVISION || Header->Signature != EFI_FVH_SIGNATURE ||
      Header->FvLength == UINT64_MAX || (Header->HeaderLength & 1) != 0) {
    return EFI_NOT_FOUND;
  }
  const UINT16 Sum = SumWords16(Header, Header->HeaderLength);
  if (Sum != 0) {
    // A sound header sums to 0, so taking the excess off the stored value gives the right one:
    // 0xFFFF stored with a sum of 0x141D gives 0xEBE2.
    WriteDebugMessage(DEBUG_INFO, "FV@%p Checksum is 0x%x, expected 0x%x\n", Header,
                      Header->Checksum, static_cast<UINT16>(Header->Checksum - Sum));
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CheckVariableVolumeHeader(const EFI_FIRMWARE_VOLUME_HEADER* Header) {
  const auto* Volume = reinterpret_cast<const VARIABLE_VOLUME_HEADER*>(Header);
  // Only the first run's block size is compared, so a map lacking its end entry still passes; code
  // that walks it must stop at HeaderLength.
  if (EFI_ERROR(CheckFvHeader(Header)) || Header->FvLength != kVariableVolumeLength ||
      Volume->BlockMap[0].Length != kQemuFlashBlockSize) {
    return EFI_VOLUME_CORRUPTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS GetFvbInfo(UINT64 Length, const EFI_FIRMWARE_VOLUME_HEADER** Header) {
  for (FVB_TEMPLATE& Template : mTemplates) {
    if (!Template.HasChecksum) {
      // The field lies inside the summed range, so it must be 0 first. The other words sum to
      // 0x141E, and 0 - 0x141E in 16 bits is 0xEBE2.
      Template.Header.Header.Checksum = 0;
      Template.Header.Header.Checksum = static_cast<UINT16>(
          0 - SumWords16(&Template.Header, Template.Header.Header.HeaderLength));
      Template.HasChecksum = true;
    }
    if (Template.Length == Length) {
      *Header = &Template.Header.Header;
      return EFI_SUCCESS;
    }
  }
  // The caller's pointer is left untouched here.
  return EFI_NOT_FOUND;
}
