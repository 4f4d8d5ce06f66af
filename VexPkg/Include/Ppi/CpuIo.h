// Memory and port access through the CpuIo member of the PEI services table.
#pragma once

#include <Pi/PeiServices.h>

struct EFI_PEI_CPU_IO_PPI {
  using Access = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                     const EFI_PEI_CPU_IO_PPI* This, UINT32 Width, UINT64 Address,
                                     UINTN Count, void* Buffer);
  template <typename T>
  using Reader = T(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* This,
                            UINT64 Address);
  template <typename T>
  using Writer = void(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_CPU_IO_PPI* This,
                               UINT64 Address, T Data);

  struct {
    Access Read;
    Access Write;
  } Mem, Io;

  Reader<UINT8> IoRead8;
  Reader<UINT16> IoRead16;
  Reader<UINT32> IoRead32;
  Reader<UINT64> IoRead64;
  Writer<UINT8> IoWrite8;
  Writer<UINT16> IoWrite16;
  Writer<UINT32> IoWrite32;
  Writer<UINT64> IoWrite64;
  Reader<UINT8> MemRead8;
  Reader<UINT16> MemRead16;
  Reader<UINT32> MemRead32;
  Reader<UINT64> MemRead64;
  Writer<UINT8> MemWrite8;
  Writer<UINT16> MemWrite16;
  Writer<UINT32> MemWrite32;
  Writer<UINT64> MemWrite64;
};
static_assert(sizeof(EFI_PEI_CPU_IO_PPI) == 160);
