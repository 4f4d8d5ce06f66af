// BoardInitPei's state and steps. The entry (BoardEntry.cpp) runs the steps once, in order; the
// callbacks read the state afterwards.
#pragma once

#include <Pi/BootMode.h>
#include <Pi/PeiServices.h>
#include <Platform/MemoryMap.h>

// Defined by each of the two images: whether this build supports SMRAM (and so Q35 only, no S3).
extern const bool kBuildHasSmram;

struct PLATFORM_STATE {
  UINT32 XenCpuidBase;  // Of the Xen leaves; 0 without Xen.
  bool XenPresent;
  bool HostS3Enabled;
  EFI_BOOT_MODE BootMode;
  UINT16 HostBridgeDevId;
  UINT8 PhysMemAddressWidth;
  UINT32 MaxCpuCount;
  UINT16 TsegSizeMb;
  bool SmbaseRamPresent;  // 128 KiB of SMRAM at the default SMBASE.
  UINT32 S3ResumeAreaBase;
  UINT32 S3ResumeAreaSize;
  UINT32 QemuUc32Base;  // Everything from here to 4 GiB is uncached.
  UINT64 FeatureControlValue;
};

extern PLATFORM_STATE mPlatform;

inline bool IsS3Resume() { return mPlatform.BootMode == BOOT_ON_S3_RESUME; }

// Whether the area above the DXE volume is kept from the operating system and from PEI memory.
inline bool KeepsAboveDxeVolume() { return kBuildHasSmram && mPlatform.HostS3Enabled; }

EFI_STATUS BoardInitPeiImageEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                  const EFI_PEI_SERVICES** PeiServices);

// Memory detection. GetFirstNonAddress returns the end of what the address space must cover:
// RAM, the hot-plug area and the 64-bit PCI aperture.
UINT64 GetFirstNonAddress();
void ComputePhysAddressWidth(UINT64 FirstNonAddress);
void Q35TsegMbytesInitialization();
void Q35SmramAtDefaultSmbaseInitialization();
void PublishPeiMemory();
void QemuUc32BaseInitialization();

// With MaxAddress, the highest end of RAM above 4 GiB (at least 4 GiB); without, that RAM as HOBs.
// Fails as FwCfgLookupFile, or with EFI_PROTOCOL_ERROR for a file that holds no whole entries.
EFI_STATUS ScanOrAdd64BitE820Ram(UINT64* MaxAddress);

// The memory map for the later phases.
void AddMemoryRangeHob(UINT64 Start, UINT64 End);
void PublishRamRegions();
void PublishXenInfo();
void ReserveEmulatedVariableStore();
void PublishFirmwareVolumes();
void PublishPlatformWindows();

// Notifications on PPIs that later modules install.
void InstallClearCacheCallback();
void InstallFeatureControlCallback();
void MemTypeInfoInitialization();

void InitializeSevPlatform();
