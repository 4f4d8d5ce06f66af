// The serial port driver: the first serial port, which is always there, and the second when a UART
// answers at its address.
#include <Library/ImageEntry.h>
#include <Support/PoolPtr.h>

#include "Uart.h"

namespace {

EFI_STATUS InstallPort(UINT16 Base, UINT32 Uid) {
  auto Port = MakePool<Uart>(Base, Uid);
  if (!Port) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(Port->Install());
  Port.Release();
  return EFI_SUCCESS;
}

EFI_STATUS Main(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  RETURN_IF_ERROR(InstallPort(kCom1Base, 0));
  if (Uart::IsPresent(kCom2Base)) InstallPort(kCom2Base, 1);
  return EFI_SUCCESS;
}

}  // namespace

UEFI_IMAGE_ENTRY(Main)
