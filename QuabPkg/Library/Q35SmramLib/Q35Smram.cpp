// TSEG of the Q35 host bridge, as the SMRAM access PPI and protocol see it.
#include <Base/Address.h>
#include <IndustryStandard/Q35Smram.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/Q35SmramLib.h>
#include <Settings.h>

namespace {

UINT16 mTsegSizeMb;
bool mSmbaseRamPresent;

// The first page of TSEG holds the S3 state of MM.
constexpr UINT64 kS3StatePageSize = 0x1000;

UINT64 TsegSize() {
  switch (PciCf8Read8(kQ35ExtendedSmramControl) & kQ35TsegSizeMask) {
    case kQ35TsegSize1MiB:
      return 1_MiB;
    case kQ35TsegSize2MiB:
      return 2_MiB;
    case kQ35TsegSize8MiB:
      return 8_MiB;
    default:
      return UINT64{mTsegSizeMb} * 1_MiB;
  }
}

void WriteTsegEnable(bool Enable) {
  const UINT8 Control = PciCf8Read8(kQ35ExtendedSmramControl);
  const UINT8 Enabled = Control | kQ35TsegEnable;
  PciCf8Write8(kQ35ExtendedSmramControl, Enable ? Enabled : Enabled ^ kQ35TsegEnable);
}

}  // namespace

void Q35SmramReadSettings() {
  mTsegSizeMb = PcdGet(PcdQ35TsegMbytes);
  mSmbaseRamPresent = PcdGet(PcdQ35SmramAtDefaultSmbase);
}

void SmramGateReadStates(BOOLEAN& LockState, BOOLEAN& OpenState) {
  LockState = (PciCf8Read8(kQ35SmramControl) & kQ35SmramLock) != 0;
  OpenState = (PciCf8Read8(kQ35ExtendedSmramControl) & kQ35TsegEnable) == 0;
}

EFI_STATUS Q35SmramOpen(BOOLEAN& LockState, BOOLEAN& OpenState) {
  // A locked chipset ignores this.
  WriteTsegEnable(false);
  SmramGateReadStates(LockState, OpenState);
  return OpenState ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS Q35SmramClose(BOOLEAN& LockState, BOOLEAN& OpenState) {
  WriteTsegEnable(true);
  SmramGateReadStates(LockState, OpenState);
  return OpenState ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS Q35SmramLock(BOOLEAN& LockState, BOOLEAN& OpenState) {
  if (OpenState) return EFI_DEVICE_ERROR;
  WriteTsegEnable(true);
  PciCf8Or8(kQ35SmramControl, kQ35SmramLock);
  if (mSmbaseRamPresent) PciCf8Write8(kQ35DefaultSmbaseControl, kQ35DefaultSmbaseLock);
  SmramGateReadStates(LockState, OpenState);
  return !OpenState && LockState ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS SmramGateBuildMap(bool LockState, bool OpenState, UINTN* SmramMapSize,
                             EFI_SMRAM_DESCRIPTOR* SmramMap) {
  constexpr UINTN kMapSize = kSmramDescriptorCount * sizeof(EFI_SMRAM_DESCRIPTOR);
  const UINTN Capacity = *SmramMapSize;
  *SmramMapSize = kMapSize;
  if (Capacity < kMapSize) return EFI_BUFFER_TOO_SMALL;

  const UINT64 State = (OpenState ? EFI_SMRAM_OPEN : EFI_SMRAM_CLOSED) |
                       (LockState ? EFI_SMRAM_LOCKED : 0) | EFI_CACHEABLE;
  const UINT64 Base = PciCf8Read32(kQ35TsegBase) & kQ35TsegBaseMask;
  SmramMap[0] = {Base, Base, kS3StatePageSize, State | EFI_ALLOCATED};
  SmramMap[1] = {Base + kS3StatePageSize, Base + kS3StatePageSize, TsegSize() - kS3StatePageSize,
                 State};
  return EFI_SUCCESS;
}
