// Programs the local APIC for virtual wire and gives memory types by MTRRs, then logs the MTRRs.
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/ImageEntry.h>
#include <Library/LocalApicLib.h>
#include <Library/MtrrLib.h>
#include <Register/Msr.h>

namespace {

struct Request {
  UINT64 Base;
  UINT64 Length;
  MTRR_MEMORY_CACHE_TYPE Type;
};

// Low memory and RAM write-back, and the 32-bit PCI hole of a 2 GiB q35 guest uncacheable.
constexpr Request kRequests[] = {
    {0, 0xA0000, CacheWriteBack},
    {0x100000, 2_GiB - 0x100000, CacheWriteBack},
    {4_GiB, 2_GiB, CacheWriteBack},
    {0xB0000000, 256_MiB, CacheUncacheable},
};

EFI_STATUS Main(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  EnableApicVirtualWire();
  for (const Request& Each : kRequests) {
    const EFI_STATUS Status =
        SetMemoryAttributesInMtrrs(nullptr, Each.Base, Each.Length, Each.Type);
    WriteDebugMessage(DEBUG_INFO, "ProcessorProbe: [%lx, %lx) type %d: %r\n", Each.Base,
                      Each.Base + Each.Length, Each.Type, Status);
  }
  MTRR_FULL_SETTINGS Settings{};
  ReadMtrrSettings(&Settings);
  WriteDebugMessage(DEBUG_INFO, "ProcessorProbe: default %lx\n", Settings.MtrrDefType);
  for (UINTN Index = 0; Index < kFixedMtrrCount; ++Index) {
    WriteDebugMessage(DEBUG_INFO, "ProcessorProbe: fixed %d %lx\n", Index, Settings.Fixed[Index]);
  }
  for (UINT32 Index = 0; Index < CountVariableMtrrs(); ++Index) {
    const MTRR_VARIABLE_PAIR& Pair = Settings.Variables.Mtrr[Index];
    WriteDebugMessage(DEBUG_INFO, "ProcessorProbe: variable %d %lx %lx\n", Index, Pair.Base,
                      Pair.Mask);
  }
  WriteDebugMessage(DEBUG_INFO, "ProcessorProbe: done\n");
  return EFI_SUCCESS;
}

}  // namespace

PEI_MODULE_ENTRY(Main)
