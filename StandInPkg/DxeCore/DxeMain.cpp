// The entry of the core: from the HOBs to the boot manager.
#include <IndustryStandard/PeImage.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/ImageLookupLib.h>
#include <Library/SwitchStackLib.h>
#include <Library/UefiLib.h>

#include "CoreStart.h"
#include "Dispatcher.h"
#include "Interrupts.h"
#include "MemoryMap.h"
#include "MemorySpace.h"
#include "Services.h"

namespace DxeCore {
namespace {

// Images run on the core's stack, and the shell wants 128 KiB of it.
constexpr UINT64 kStackPages = SizeToPages(512_KiB);

UINT64 SizeOfImageAt(UINTN Base) {
  const auto* const Dos = static_cast<const EFI_IMAGE_DOS_HEADER*>(ToPointer(Base));
  const auto* const Nt = AtOffset<EFI_IMAGE_NT_HEADERS64>(ToPointer(Base), Dos->e_lfanew);
  return Nt->OptionalHeader.SizeOfImage;
}

[[noreturn]] void Halt() {
  for (;;) HaltProcessor();
}

void EFIAPI RunOnCoreStack(void* HobList, void*) {
  const UINTN Base = FindImageBaseByAddress(ToAddress(&RunOnCoreStack));
  ASSERT_SUCCEEDS(StartCore(HobList, ToPointer(Base), SizeOfImageAt(Base)));
  RunLibraryConstructors();
  InstallInterruptTable();
  StartTimer();
  EnableInterrupts();
  WriteDebugMessage(DEBUG_INFO, "DxeCore: dispatching the drivers\n");

  const EFI_STATUS Status = Dispatch();
  WriteDebugMessage(DEBUG_INFO, "DxeCore: dispatch is done (%r)\n", Status);
  EnterBootManager();
  WriteDebugMessage(DEBUG_ERROR, "DxeCore: no boot manager is installed; halting\n");
  Halt();
}

}  // namespace
}  // namespace DxeCore

using namespace DxeCore;

extern "C" [[noreturn]] void EFIAPI ModuleEntryPoint(void* HobList) {
  WriteDebugMessage(DEBUG_INFO, "DxeCore: entered with the HOB list at 0x%p\n", HobList);
  // Interrupts stay off until the core's own table is in place.
  DisableInterrupts();
  ASSERT_SUCCEEDS(BuildMemoryMap(HobList));
  EFI_PHYSICAL_ADDRESS Stack = 0;
  ASSERT_SUCCEEDS(gMemoryMap.Allocate(AllocateAnyPages, EfiBootServicesData, kStackPages, Stack));
  SwitchStack(RunOnCoreStack, HobList, nullptr, ToPointer(Stack + PagesToSize(kStackPages)));
  Halt();
}
