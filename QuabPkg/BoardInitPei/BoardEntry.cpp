// The platform's start: hypervisor, boot mode, processor counts and chipset, around the memory
// steps of the other files.
#include <array>
#include <string_view>

#include <IndustryStandard/QemuCpuHotplug.h>
#include <Library/CmosLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/IoLib.h>
#include <Library/MemEncryptSevLib.h>
#include <Library/MemoryLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/QemuFwCfgLib.h>
#include <Platform/Chipset.h>
#include <Platform/MemoryMap.h>
#include <Ppi/MasterBootMode.h>
#include <Settings.h>

#include "Platform.h"

PLATFORM_STATE mPlatform;

namespace {

constexpr UINT32 kXenFirstLeaf = 0x40000000;
constexpr UINT32 kXenLastLeaf = 0x4000FF00;
constexpr UINT32 kXenLeafStride = 0x100;

constexpr UINTN kS3StatesSize = 6;
constexpr UINTN kS3StateByte = 3;
constexpr UINT8 kS3StateOffered = 0x80;

constexpr UINT8 kIoSpaceWidth = 16;  // Bits of a port number.

constexpr UINT16 kSystemControlPortA = 0x92;
constexpr UINT8 kFastA20Gate = 0x02;

constexpr EFI_PEI_PPI_DESCRIPTOR kMasterBootModePpi{kLastPpi, &EFI_PEI_MASTER_BOOT_MODE_PPI::kGuid,
                                                    nullptr};

// Only the log reads them.
void DumpCmos() {
  if (!IsDebugPortPresent()) return;
  constexpr UINT8 kPerLine = 16;
  WriteDebugMessage(DEBUG_INFO, "CMOS:\n");
  for (UINT8 Index = 0; Index < kCmosRegisterCount; ++Index) {
    if (Index % kPerLine == 0) WriteDebugMessage(DEBUG_INFO, "%02x:", Index);
    WriteDebugMessage(DEBUG_INFO, " %02x", CmosRead(Index));
    if (Index % kPerLine == kPerLine - 1) WriteDebugMessage(DEBUG_INFO, "\n");
  }
}

void ProbeXenLeaf() {
  if (mPlatform.XenCpuidBase != 0) return;
  for (UINT32 Leaf = kXenFirstLeaf; Leaf <= kXenLastLeaf; Leaf += kXenLeafStride) {
    const CPUID_RESULT Result = Cpuid(Leaf);
    CHAR8 Signature[13] = {};
    CopyMem(Signature, &Result.Ebx, 4);
    CopyMem(Signature + 4, &Result.Ecx, 4);
    CopyMem(Signature + 8, &Result.Edx, 4);
    if (std::string_view{Signature} == "XenVMMXenVMM") {
      mPlatform.XenCpuidBase = Leaf;
      mPlatform.XenPresent = true;
      return;
    }
  }
}

void ProbeHostS3() {
  const auto States = FwCfgReadFile<std::array<UINT8, kS3StatesSize>>("etc/system-states");
  if (!States || ((*States)[kS3StateByte] & kS3StateOffered) == 0) return;
  WriteDebugMessage(DEBUG_INFO, "S3 support was detected on QEMU\n");
  mPlatform.HostS3Enabled = true;
  PcdSetOrAssert(PcdS3Enabled, true);
}

// The S3 path of this build cannot enter MM from 64-bit PEI.
void S3Verification() {
  if (!mPlatform.HostS3Enabled) return;
  WriteDebugMessage(DEBUG_ERROR, "%a: WakePathPei doesn't support X64 PEI + SMM yet.\n", __func__);
  WriteDebugMessage(DEBUG_ERROR,
                    "%a: Please disable S3 on the QEMU command line (see the README),\n", __func__);
  WriteDebugMessage(DEBUG_ERROR, "%a: or build QUAB with \"QuabPkgIa32X64.dsc\".\n", __func__);
  ASSERT_UNREACHABLE();
  SpinForever();
}

void DecideBootMode() {
  mPlatform.BootMode = CmosRead(kCmosShutdownStatus) == kCmosShutdownS3
                           ? BOOT_ON_S3_RESUME
                           : BOOT_WITH_FULL_CONFIGURATION;
  CmosWrite(kCmosShutdownStatus, 0);
  ASSERT_SUCCEEDS(CallPeiService<&EFI_PEI_SERVICES::SetBootMode>(mPlatform.BootMode));
  ASSERT_SUCCEEDS(PeiSvcInstallPpi(&kMasterBootModePpi));
}

// Counts the possible processors with QEMU's hot-plug registers: each selector up to the first that
// the block does not take.
UINT32 CountPossibleCpus(UINT16 Base, UINT16& Present) {
  using namespace CpuHotplug;
  WritePort32(Base + kSelector, 0);
  Present = 0;
  UINT32 Possible = 0;
  UINT32 Selected;
  do {
    if ((ReadPort8(Base + kStatus) & kStatusEnabled) != 0) ++Present;
    ++Possible;
    WritePort32(Base + kSelector, Possible);
    Selected = ReadPort32(Base + kCommandData);
    ASSERT(Selected == Possible || Selected == 0);
  } while (Selected != 0);
  return Possible;
}

void MaxCpuCountInitialization() {
  using namespace CpuHotplug;
  FwCfgSelect(kFwCfgItemBootCpuCount);
  UINT16 BootCpuCount = FwCfgReadValue<UINT16>();

  if (BootCpuCount == 0) {
    WriteDebugMessage(DEBUG_WARN, "%a: boot CPU count unavailable\n", __func__);
    mPlatform.MaxCpuCount = PcdGet(PcdMaxCpuCount);
  } else {
    const Chipset* const Chips = FindChipset(mPlatform.HostBridgeDevId);
    ASSERT_NOT_NULL(Chips);
    const UINT16 Base = Chips->CpuHotplugPort;
    // The first write of 0 moves a legacy block to the modern interface.
    WritePort32(Base + kSelector, 0);
    WritePort32(Base + kSelector, 0);
    WritePort8(Base + kCommand, kCommandGetPending);
    const UINT32 CmdData2 = ReadPort32(Base + kCommandData2);
    WriteDebugMessage(DEBUG_VERBOSE, "%a: CmdData2=0x%x\n", __func__, CmdData2);
    if (CmdData2 != 0) {
      WriteDebugMessage(DEBUG_WARN, "%a: modern CPU hotplug interface unavailable\n", __func__);
      mPlatform.MaxCpuCount = BootCpuCount;
    } else {
      UINT16 Present;
      mPlatform.MaxCpuCount = CountPossibleCpus(Base, Present);
      if (BootCpuCount != Present) {
        WriteDebugMessage(DEBUG_WARN, "%a: QEMU v2.7 reset bug: BootCpuCount=%d Present=%u\n",
                          __func__, BootCpuCount, Present);
        BootCpuCount = Present;
      }
    }
  }
  WriteDebugMessage(DEBUG_INFO, "%a: BootCpuCount=%d mMaxCpuCount=%u\n", __func__, BootCpuCount,
                    mPlatform.MaxCpuCount);
  ASSERT_TEXT(BootCpuCount <= mPlatform.MaxCpuCount, "BootCpuCount <= mMaxCpuCount");
  PcdSetOrAssert(PcdBootCpuCount, BootCpuCount);
  PcdSetOrAssert(PcdMaxCpuCount, mPlatform.MaxCpuCount);
}

void Q35BoardVerification() {
  if (mPlatform.HostBridgeDevId == kQ35DeviceId) return;
  WriteDebugMessage(DEBUG_ERROR,
                    "%a: no TSEG (SMRAM) on host bridge DID=0x%04x; only DID=0x%04x (Q35) is "
                    "supported\n",
                    __func__, mPlatform.HostBridgeDevId, kQ35DeviceId);
  ASSERT_UNREACHABLE();
  SpinForever();
}

void ApplyNxForStackKnob() {
  BOOLEAN Value;
  if (!EFI_ERROR(FwCfgParseBoolean("opt/quab/PcdSetNxForStack", &Value))) {
    PcdSetOrAssert(PcdSetNxForStack, Value);
  }
}

void MiscInitialization() {
  WritePort8(kSystemControlPortA, ReadPort8(kSystemControlPortA) | kFastA20Gate);
  BuildCpuHob(mPlatform.PhysMemAddressWidth, kIoSpaceWidth);

  const Chipset* const Chips = FindChipset(mPlatform.HostBridgeDevId);
  if (Chips == nullptr) {
    WriteDebugMessage(DEBUG_ERROR, "%a: Unknown Host Bridge Device ID: 0x%04x\n", __func__,
                      mPlatform.HostBridgeDevId);
    ASSERT_UNREACHABLE();
    SpinForever();
    return;
  }
  PcdSetOrAssert(PcdHostBridgeDeviceId, mPlatform.HostBridgeDevId);
  EnablePowerManagementBlock(*Chips);
  if (Chips->DeviceId == kQ35DeviceId) {
    PciCf8Write32(kIch9RootComplexBase, kRootComplexWindow.Base | kIch9RootComplexEnable);
    PciCf8Write32(kQ35PciExpressBaseLow, 0);
    PciCf8Write32(kQ35PciExpressBaseHigh, 0);
    PciCf8Write32(kQ35PciExpressBaseLow, kPciExpressWindow.Base | kQ35PciExpressEnable);
  }
}

}  // namespace

EFI_STATUS BoardInitPeiImageEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  FwCfgProbe();
  WriteDebugMessage(DEBUG_INFO, "Platform PEIM Loaded\n");
  DumpCmos();
  ProbeXenLeaf();
  ProbeHostS3();
  if (kBuildHasSmram) S3Verification();
  DecideBootMode();

  ComputePhysAddressWidth(GetFirstNonAddress());
  mPlatform.HostBridgeDevId = PciCf8Read16(kHostBridgeDeviceIdRegister);
  MaxCpuCountInitialization();
  if (kBuildHasSmram) {
    Q35BoardVerification();
    Q35TsegMbytesInitialization();
    Q35SmramAtDefaultSmbaseInitialization();
  }
  PublishPeiMemory();
  if (!mPlatform.XenPresent) QemuUc32BaseInitialization();

  PublishRamRegions();
  if (mPlatform.XenPresent) PublishXenInfo();
  if (!IsS3Resume()) {
    if (!kBuildHasSmram) ReserveEmulatedVariableStore();
    PublishFirmwareVolumes();
    MemTypeInfoInitialization();
    PublishPlatformWindows();
    ApplyNxForStackKnob();
  }
  InstallClearCacheCallback();
  if (MemEncryptSevIsEnabled()) InitializeSevPlatform();
  MiscInitialization();
  InstallFeatureControlCallback();
  return EFI_SUCCESS;
}
