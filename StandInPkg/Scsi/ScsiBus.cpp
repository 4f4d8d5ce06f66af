// Units are found once, when the channel is started.
#include "ScsiBus.h"

#include <Library/MemoryLib.h>

bool ScsiBus::Supports(Consumed& PassThru) {
  return PassThru.Mode != nullptr &&
         (PassThru.Mode->Attributes & EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_LOGICAL) != 0;
}

EFI_STATUS ScsiBus::AddUnit(const UINT8 (&Target)[TARGET_MAX_BYTES], UINT64 Lun) {
  auto Disk = MakePool<ScsiDisk>(*mPassThru, Target, Lun);
  if (!Disk) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(Disk->Probe());
  EFI_DEVICE_PATH_PROTOCOL* Node = nullptr;
  RETURN_IF_ERROR(mPassThru->BuildDevicePath(mPassThru, Disk->Target, Lun, &Node));
  const PoolDevicePath Owned{Node};
  RETURN_IF_ERROR(AddChild(Disk->Child, u"SCSI Disk", {Node}));
  Disk->Child.Protocols.Add(Disk->BlockIo);
  mDisks.PushBack(*Disk.Release());
  return EFI_SUCCESS;
}

// A unit that cannot be used is left out; the others still are offered.
EFI_STATUS ScsiBus::Start(Consumed& PassThru, const EFI_DEVICE_PATH_PROTOCOL*) {
  mPassThru = &PassThru;
  UINT8 Id[TARGET_MAX_BYTES];
  SetMem(Id, sizeof Id, 0xFF);
  UINT8* Target = Id;
  UINT64 Lun = 0;
  for (UINTN Count = 0; Count < kMaxUnits; ++Count) {
    if (EFI_ERROR(PassThru.GetNextTargetLun(&PassThru, &Target, &Lun)) || Target == nullptr) break;
    UINT8 Unit[TARGET_MAX_BYTES];
    CopyMem(Unit, Target, sizeof Unit);
    if (AddUnit(Unit, Lun) == EFI_OUT_OF_RESOURCES) return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// Runs after the children were taken off, or after Start failed.
ScsiBus::~ScsiBus() {
  while (ScsiDisk* const Disk = mDisks.First()) {
    mDisks.Remove(*Disk);
    PoolPtr<ScsiDisk>{Disk}.Reset();
  }
}
