// SmramGatePei: TSEG and the SMRAM access PPI.
#include "SmramGatePei.h"

#include <Guid/AcpiS3Context.h>
#include <IndustryStandard/Q35Smram.h>
#include <Library/CmosLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/ImageEntry.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/Q35SmramLib.h>
#include <Settings.h>

namespace {

constinit EFI_PEI_MM_ACCESS_PPI mAccess{.Open = SmramGateOpen,
                                        .Close = SmramGateClose,
                                        .Lock = SmramGateLock,
                                        .GetCapabilities = SmramGateGetCapabilities};
constexpr EFI_PEI_PPI_DESCRIPTOR kAccessDescriptor{kLastPpi, &EFI_PEI_MM_ACCESS_PPI::kGuid,
                                                   &mAccess};

bool IsKnownRegion(UINTN DescriptorIndex) { return DescriptorIndex < kSmramDescriptorCount; }

[[noreturn]] void Halt() {
  ASSERT_UNREACHABLE();
  for (;;) SpinForever();
}

void CheckHostBridge() {
  const UINT16 DeviceId = PciCf8Read16(kHostBridgeDeviceIdRegister);
  if (DeviceId != kQ35DeviceId) {
    WriteDebugMessage(DEBUG_ERROR,
                      "%a: no SMRAM with host bridge DID=0x%04x; only DID=0x%04x (Q35) is "
                      "supported\n",
                      "SmramGatePeiEntryPoint", DeviceId, kQ35DeviceId);
    Halt();
  }
  if ((PciCf8Read8(kQ35ExtendedSmramControl) & kQ35SmramPresentBits) != kQ35SmramPresentBits) {
    WriteDebugMessage(DEBUG_ERROR, "%a: this Q35 implementation lacks SMRAM\n",
                      "SmramGatePeiEntryPoint");
    Halt();
  }
}

// Graphics takes no stolen memory, and TSEG ends where low RAM does.
void PlaceTseg(UINT16 TsegSizeMb) {
  const UINT32 TopOfLowRam = CmosLowRamTop();
  ASSERT_TEXT(IsAligned(TopOfLowRam, 1_MiB), "(TopOfLowRam & (0x00100000 - 1)) == 0");
  const UINT32 TopOfLowRamMb = TopOfLowRam >> 20;
  PciCf8Write16(kQ35GraphicsControl, kQ35GraphicsDisabled);
  PciCf8Write16(kQ35TopOfLowDram, static_cast<UINT16>(TopOfLowRamMb << kQ35TopOfLowDramShift));
  PciCf8Write32(kQ35GraphicsStolenBase, TopOfLowRam);
  PciCf8Write32(kQ35GttStolenBase, TopOfLowRam);
  PciCf8Write32(kQ35TsegBase, (TopOfLowRamMb - TsegSizeMb) << 20);

  UINT8 SizeCode = kQ35TsegSizeExtended;
  if (TsegSizeMb == 8) SizeCode = kQ35TsegSize8MiB;
  if (TsegSizeMb == 2) SizeCode = kQ35TsegSize2MiB;
  if (TsegSizeMb == 1) SizeCode = kQ35TsegSize1MiB;
  const UINT8 Control = PciCf8Read8(kQ35ExtendedSmramControl) & ~kQ35TsegSizeMask;
  PciCf8Write8(kQ35ExtendedSmramControl, Control | SizeCode | kQ35TsegEnable);

  // Enabled and unlocked, in one write.
  const UINT8 SmramControl = PciCf8Read8(kQ35SmramControl) & ~kQ35SmramLock;
  PciCf8Write8(kQ35SmramControl, SmramControl | kQ35SmramEnable);
}

void LogMap(const EFI_SMRAM_DESCRIPTOR (&Map)[kSmramDescriptorCount]) {
  WriteDebugMessage(DEBUG_VERBOSE, "%a: SMRAM map follows, %d entries\n", "SmramGatePeiEntryPoint",
                    kSmramDescriptorCount);
  WriteDebugMessage(DEBUG_VERBOSE, "% 20a % 20a % 20a % 20a\n", "PhysicalStart(0x)",
                    "PhysicalSize(0x)", "CpuStart(0x)", "RegionState(0x)");
  for (const EFI_SMRAM_DESCRIPTOR& Range : Map) {
    WriteDebugMessage(DEBUG_VERBOSE, "% 20Lx % 20Lx % 20Lx % 20Lx\n", Range.PhysicalStart,
                      Range.PhysicalSize, Range.CpuStart, Range.RegionState);
  }
}

}  // namespace

EFI_STATUS EFIAPI SmramGateOpen(EFI_PEI_SERVICES**, EFI_PEI_MM_ACCESS_PPI* This,
                                UINTN DescriptorIndex) {
  if (!IsKnownRegion(DescriptorIndex)) return EFI_INVALID_PARAMETER;
  return Q35SmramOpen(This->LockState, This->OpenState);
}

EFI_STATUS EFIAPI SmramGateClose(EFI_PEI_SERVICES**, EFI_PEI_MM_ACCESS_PPI* This,
                                 UINTN DescriptorIndex) {
  if (!IsKnownRegion(DescriptorIndex)) return EFI_INVALID_PARAMETER;
  return Q35SmramClose(This->LockState, This->OpenState);
}

EFI_STATUS EFIAPI SmramGateLock(EFI_PEI_SERVICES**, EFI_PEI_MM_ACCESS_PPI* This,
                                UINTN DescriptorIndex) {
  if (!IsKnownRegion(DescriptorIndex)) return EFI_INVALID_PARAMETER;
  return Q35SmramLock(This->LockState, This->OpenState);
}

EFI_STATUS EFIAPI SmramGateGetCapabilities(EFI_PEI_SERVICES**, EFI_PEI_MM_ACCESS_PPI* This,
                                           UINTN* SmramMapSize, EFI_SMRAM_DESCRIPTOR* SmramMap) {
  return SmramGateBuildMap(This->LockState, This->OpenState, SmramMapSize, SmramMap);
}

EFI_STATUS SmramGatePeiEntryPoint(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  CheckHostBridge();
  Q35SmramReadSettings();
  PlaceTseg(PcdGet(PcdQ35TsegMbytes));
  SmramGateReadStates(mAccess.LockState, mAccess.OpenState);

  EFI_SMRAM_DESCRIPTOR Map[kSmramDescriptorCount];
  UINTN MapSize = sizeof Map;
  if (EFI_ERROR(SmramGateBuildMap(mAccess.LockState, mAccess.OpenState, &MapSize, Map))) Halt();
  LogMap(Map);

  if (CreateGuidHobWithData(kAcpiVariableGuid, &Map[0], sizeof Map[0]) == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  return PeiSvcInstallPpi(&kAccessDescriptor);
}

PEI_MODULE_ENTRY(SmramGatePeiEntryPoint)
