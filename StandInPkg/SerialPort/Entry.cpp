// The serial port driver: the first serial port, which is always there.
#include <Library/ImageEntry.h>
#include <Support/PoolPtr.h>

#include "Uart.h"

namespace {

EFI_STATUS Main(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  auto Port = MakePool<Uart>(kCom1Base);
  if (!Port) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(Port->Install());
  Port.Release();
  return EFI_SUCCESS;
}

}  // namespace

UEFI_IMAGE_ENTRY(Main)
