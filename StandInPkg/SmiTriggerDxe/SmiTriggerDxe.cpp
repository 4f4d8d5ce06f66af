// The SMM control protocol of a Q35 machine: a software MMI through the APM control port. At start
// it enables those MMIs in the chipset, and agrees with QEMU that an MMI reaches every processor
// and that hot-plugged processors are announced by one: without the first, each MMI waits for the
// others to time out, and a request made on an application processor is never served. The driver
// stays for the operating system, whose variable writes raise MMIs through Trigger.
#include <IndustryStandard/QemuFwCfg.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/IoLib.h>
#include <Library/PcdLib.h>
#include <Library/PciLib.h>
#include <Library/QemuFwCfgLib.h>
#include <Library/UefiLib.h>
#include <Platform/Chipset.h>
#include <Protocol/SmmControl2.h>
#include <Settings.h>

namespace {

constexpr UINT32 kSmiEnableGlobal = 1U << 0;
constexpr UINT32 kSmiEnableApm = 1U << 5;
constexpr UINT64 kSmiFeatureBroadcast = 1U << 0;
constexpr UINT64 kSmiFeatureCpuHotplug = 1U << 1;

EFI_STATUS EFIAPI Trigger(const EFI_SMM_CONTROL2_PROTOCOL*, UINT8* CommandPort, UINT8* DataPort,
                          BOOLEAN Periodic, UINTN) {
  if (Periodic) return EFI_DEVICE_ERROR;
  WritePort8(kApmStatusPort, DataPort != nullptr ? *DataPort : 0);
  WritePort8(kApmControlPort, CommandPort != nullptr ? *CommandPort : 0);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Clear(const EFI_SMM_CONTROL2_PROTOCOL*, BOOLEAN) { return EFI_UNSUPPORTED; }

constinit EFI_SMM_CONTROL2_PROTOCOL mControl{Trigger, Clear, 0};

EFI_STATUS EnableApmSmis() {
  const Chipset* const Chips = FindChipset(PcdGet(PcdHostBridgeDeviceId));
  if (Chips != &kQ35Chipset) {
    WriteDebugMessage(DEBUG_ERROR, "SmiTriggerDxe: MMIs need the Q35 chipset\n");
    return EFI_UNSUPPORTED;
  }
  const auto PmBase =
      static_cast<UINT16>(PciRead32(Chips->PmBaseRegister) & ~Chips->PmBaseKeptBits);
  const UINT16 SmiEnable = PmBase + kIch9SmiEnableOffset;
  WritePort32(SmiEnable, ReadPort32(SmiEnable) | kSmiEnableGlobal | kSmiEnableApm);
  return EFI_SUCCESS;
}

// The features that both sides offer, of broadcast and hot-plug. Others stay off: QEMU would
// otherwise expect MM to know about processor hot-unplug.
EFI_STATUS NegotiateSmiFeatures() {
  FwCfgProbe();
  const auto Supported = FwCfgReadFile<UINT64>("etc/smi/supported-features");
  UINT16 Requested = 0;
  UINTN Size = 0;
  if (!Supported || EFI_ERROR(FwCfgLookupFile("etc/smi/requested-features", &Requested, &Size))) {
    WriteDebugMessage(DEBUG_ERROR, "SmiTriggerDxe: QEMU offers no MMI features\n");
    return EFI_UNSUPPORTED;
  }
  const UINT64 Features = *Supported & (kSmiFeatureBroadcast | kSmiFeatureCpuHotplug);
  RETURN_IF_ERROR(FwCfgWrite(Requested, 0, sizeof Features, &Features));
  const auto Accepted = FwCfgReadFile<UINT8>("etc/smi/features-ok");
  if (!Accepted || *Accepted != 1) {
    WriteDebugMessage(DEBUG_ERROR, "SmiTriggerDxe: QEMU refused the MMI features 0x%lx\n",
                      Features);
    return EFI_UNSUPPORTED;
  }
  WriteDebugMessage(DEBUG_INFO, "SmiTriggerDxe: MMI features 0x%lx\n", Features);
  return (Features & kSmiFeatureBroadcast) != 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS SmiTriggerMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  RETURN_IF_ERROR(NegotiateSmiFeatures());
  RETURN_IF_ERROR(EnableApmSmis());
  EFI_HANDLE Handle = ImageHandle;
  return InstallProtocol(Handle, mControl);
}

}  // namespace

UEFI_IMAGE_ENTRY(SmiTriggerMain)
