// The variable flash as PEI finds it after any earlier boot, crash or tampering: the store, the
// fault-tolerant-write journal and the spare area, read by SafeWritePei and NvReadPei. The input
// is the flash from its start; what it leaves out reads as erased.
#include <algorithm>
#include <cstring>

#include <Host/FakePeiServices.h>
#include <Platform/MemoryMap.h>

#include "../../VexModulePkg/Universal/SafeWritePei/SafeWritePei.h"
#include "../../VexModulePkg/Universal/Variable/Pei/NvReadPei.h"
#include "FuzzTarget.h"

namespace {

constexpr UINTN kMostVariables = 256;

// Every variable the PPI lists, and each one's data.
void ReadEverything(const EFI_PEI_READ_ONLY_VARIABLE2_PPI& Ppi) {
  CHAR16 Name[512] = {};
  EFI_GUID Guid{};
  static UINT8 Data[0x20000];
  for (UINTN Count = 0; Count < kMostVariables; ++Count) {
    UINTN NameSize = sizeof Name;
    if (Ppi.NextVariableName(&Ppi, &NameSize, Name, &Guid) != EFI_SUCCESS) return;
    UINTN Size = sizeof Data;
    UINT32 Attributes = 0;
    Ppi.GetVariable(&Ppi, Name, &Guid, &Attributes, &Size, Data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  StartFuzzInput();
  StartFakePei();
  static UINT8* const Flash = Machine().AddMemory(kVariableFlash.Base, kVariableFlash.Size);
  const UINTN Used = std::min<UINTN>(Size, kVariableFlash.Size);
  std::memcpy(Flash, Data, Used);
  std::memset(Flash + Used, 0xFF, kVariableFlash.Size - Used);
  if (SafeWritePeiImageEntry(nullptr, Pei().Services()) != EFI_SUCCESS) return 0;
  if (NvReadPeiImageEntry(nullptr, Pei().Services()) != EFI_SUCCESS) return 0;
  if (const auto* Ppi = Pei().Find<EFI_PEI_READ_ONLY_VARIABLE2_PPI>()) ReadEverything(*Ppi);
  return 0;
}
