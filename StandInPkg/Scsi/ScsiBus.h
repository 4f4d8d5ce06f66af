// The logical units of an extended SCSI pass-thru channel. Each unit that is a direct-access
// block device becomes a child with the block I/O protocol; other units (a target's controller
// LUN, say) are left alone.
#pragma once

#include <Library/DeviceDriverLib.h>
#include <Protocol/ExtScsiPassThru.h>
#include <Support/List.h>

#include "ScsiDisk.h"

class ScsiBus : public ManagedDevice {
 public:
  using Consumed = EFI_EXT_SCSI_PASS_THRU_PROTOCOL;
  static constexpr const CHAR16* kDriverName = u"SCSI Bus Driver";
  static constexpr const CHAR16* kControllerName = u"SCSI Channel";
  // A channel lists at most this many units; a pass-thru that lists more is not believed.
  static constexpr UINTN kMaxUnits = 64;

  static bool Supports(Consumed& PassThru);
  EFI_STATUS Start(Consumed& PassThru, const EFI_DEVICE_PATH_PROTOCOL* Remaining);
  ~ScsiBus();

 private:
  EFI_STATUS AddUnit(const UINT8 (&Target)[TARGET_MAX_BYTES], UINT64 Lun);

  EFI_EXT_SCSI_PASS_THRU_PROTOCOL* mPassThru = nullptr;
  List<&ScsiDisk::Link> mDisks;
};
