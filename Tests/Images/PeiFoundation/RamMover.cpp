// Provides the temporary-RAM support PPI, which the firmware's own SEC does without.
#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/HobLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/TemporaryRam.h>

// Returns how far the stack went. SEC puts the stack above the heap; the copy has them the other
// way.
extern "C" [[gnu::used]] UINT64 EFIAPI CopyStackAndHeap(const EFI_PEI_SERVICES**, UINT64 Heap,
                                                        UINT64 Target, UINTN Size) {
  const UINT64 Stack = static_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(LocateHobList())->EfiMemoryTop;
  const UINTN StackSize = Heap + Size - Stack;
  WriteDebugMessage(DEBUG_INFO, "RamMover copies\n");
  CopyMem(ToPointer(Target), ToPointer(Stack), StackSize);
  CopyMem(ToPointer(Target + StackSize), ToPointer(Heap), Stack - Heap);
  const DESCRIPTOR_REGISTER Idtr = StoreIdtRegister();
  LoadIdtRegister({Idtr.Limit, Idtr.Base - Stack + Target});
  return Target - Stack;
}

namespace {

[[gnu::naked]] EFI_STATUS EFIAPI Migrate(const EFI_PEI_SERVICES**, EFI_PHYSICAL_ADDRESS,
                                         EFI_PHYSICAL_ADDRESS, UINTN) {
  asm("sub $40, %rsp\n"
      "call CopyStackAndHeap\n"
      "lea 40(%rsp, %rax), %rsp\n"
      "xor %eax, %eax\n"
      "ret");
}

constexpr EFI_TEMPORARY_RAM_SUPPORT_PPI kSupport{Migrate};
constexpr EFI_PEI_PPI_DESCRIPTOR kDescriptor{kLastPpi, &EFI_TEMPORARY_RAM_SUPPORT_PPI::kGuid,
                                             &kSupport};

EFI_STATUS Main(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  return PeiSvcInstallPpi(&kDescriptor);
}

}  // namespace

PEI_MODULE_ENTRY(Main)
