// Takes the DXE foundation's place and reports what it was given: the HOB list, and whether the
// stack, the volume and the processor's state are as the HOBs say.
#include <Guid/PcdDatabase.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/HobLib.h>

namespace {

// Reads the HOB list passed to ModuleEntryPoint and compares it with the live processor: the
// current RSP is looked up among the memory allocation HOBs, and the interrupt flag and CR3 are
// read directly. Nothing is changed, and the processor halts after the last log line.
UINT64 StackPointer() {
  UINT64 Rsp;
  asm volatile("mov %%rsp, %0" : "=r"(Rsp));
  return Rsp;
}

bool StackIsNamed(const void* HobList) {
  const UINT64 Rsp = StackPointer();
  for (const auto& Hob : Hobs<EFI_HOB_MEMORY_ALLOCATION>{HobList}) {
    const auto& Memory = Hob.AllocDescriptor;
    // One unsigned comparison checks both ends: with base 0x7000 and length 0x2000, 0x8F00 gives
    // 0x1F00 and matches, while 0x6FF0 wraps to a huge value and does not.
    if (Rsp - Memory.MemoryBaseAddress < Memory.MemoryLength) {
      return Memory.Name == kHobMemoryAllocStackGuid;
    }
  }
  return false;
}

UINTN CountDatabaseHobs(const void* HobList) {
  UINTN Count = 0;
  // Each search resumes after the HOB just found; otherwise it would find the same one forever.
  for (auto* Hob = FindNextGuidHob(kPcdDatabaseHobGuid, HobList); Hob != nullptr;
       Hob = FindNextGuidHob(kPcdDatabaseHobGuid, GetHobAfter(Hob))) {
    ++Count;
  }
  return Count;
}

}  // namespace

extern "C" [[noreturn]] void EFIAPI ModuleEntryPoint(void* HobList) {
  const auto& HandOff = *static_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(HobList);
  WriteDebugMessage(DEBUG_INFO, "DxeHandOffProbe: HOB list at 0x%lx, type %d version %d\n", HobList,
                    HandOff.Header.HobType, HandOff.Version);
  WriteDebugMessage(DEBUG_INFO, "DxeHandOffProbe: stack named %a, interrupts %a\n",
                    StackIsNamed(HobList) ? "yes" : "no",
                    (ReadFlags() & RFLAGS_IF) != 0 ? "on" : "off");
  for (const auto& Volume : Hobs<EFI_HOB_FIRMWARE_VOLUME>{HobList}) {
    WriteDebugMessage(DEBUG_INFO, "DxeHandOffProbe: volume 0x%lx 0x%lx\n", Volume.BaseAddress,
                      Volume.Length);
  }
  WriteDebugMessage(DEBUG_INFO, "DxeHandOffProbe: %d database HOBs, CR3 0x%lx\n",
                    CountDatabaseHobs(HobList), ReadCr3());
  for (;;) HaltProcessor();
}
