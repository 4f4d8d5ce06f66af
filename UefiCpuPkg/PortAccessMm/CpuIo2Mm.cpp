// PortAccessMm: CPU I/O for MM drivers.
#include "CpuIo2Mm.h"

#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/MmServicesTableLib.h>

namespace {

EFI_MM_CPU_IO_PROTOCOL mMmCpuIo{{MmCpuMemRead, MmCpuMemWrite}, {MmCpuIoRead, MmCpuIoWrite}};

}  // namespace

EFI_STATUS EFIAPI CpuIo2MmInitialize(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  gMmst->MmIo = mMmCpuIo;
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status = gMmst->MmInstallProtocolInterface(
      &Handle, &EFI_MM_CPU_IO_PROTOCOL::kGuid, EFI_NATIVE_INTERFACE, &mMmCpuIo);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

UEFI_IMAGE_ENTRY(CpuIo2MmInitialize)
