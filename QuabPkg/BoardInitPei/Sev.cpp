// AMD SEV: the encryption mask for the later phases, and with SEV-ES the pages through which each
// processor talks to the hypervisor.
#include <Library/AllocationLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemEncryptSevLib.h>
#include <Library/MemoryLib.h>
#include <Platform/MemoryMap.h>
#include <Register/Cpuid.h>
#include <Register/Msr.h>
#include <Settings.h>

#include "Platform.h"

namespace {

constexpr UINT32 kSevCBitMask = 0x3F;
constexpr UINT32 kSevPlatformPolicy = 4;  // The value that a consumer outside expects under SEV.

// Each processor has a pair of pages: the first shared with the hypervisor, the second private.
void PrepareGhcbPages() {
  const UINTN Pages = 2 * UINTN{mPlatform.MaxCpuCount};
  void* const GhcbBase = AllocPagesOfType(EfiReservedMemoryType, Pages);
  ASSERT_NOT_NULL(GhcbBase);
  for (UINTN Page = 0; Page < Pages; Page += 2) {
    const EFI_STATUS DecryptStatus = SetMemoryEncDec(0, ToAddress(GhcbBase) + PagesToSize(Page),
                                                     EFI_PAGE_SIZE, SevMode::Decrypt, true);
    ASSERT_RETURN_ERROR(DecryptStatus);
  }
  // Only now: the old contents were encrypted, and read back as noise where the bit is clear.
  ZeroMem(GhcbBase, PagesToSize(Pages));

  PcdSetOrAssert(PcdGhcbPagesBase, ToAddress(GhcbBase));
  PcdSetOrAssert(PcdGhcbPagesSize, PagesToSize(Pages));
  WriteDebugMessage(DEBUG_INFO, "SEV-ES is enabled, %lu GHCB pages allocated starting at 0x%p\n",
                    Pages, GhcbBase);
  WriteMsr(MSR_SEV_ES_GHCB, ToAddress(GhcbBase));
}

// SEC's table is in memory that the operating system will own.
void MoveGdtIntoRam() {
  const DESCRIPTOR_REGISTER Gdtr = StoreGdtRegister();
  const UINTN Size = UINTN{Gdtr.Limit} + 1;
  void* const Gdt = AllocPagesOfType(EfiBootServicesData, SizeToPages(Size));
  ASSERT_NOT_NULL(Gdt);
  CopyMem(Gdt, ToPointer(Gdtr.Base), Size);
  LoadGdtRegister({Gdtr.Limit, ToAddress(Gdt)});
}

}  // namespace

void InitializeSevPlatform() {
  const UINT64 Mask = Bit(Cpuid(CPUID_AMD_MEMORY_ENCRYPTION).Ebx & kSevCBitMask);
  PcdSetOrAssert(PcdEncryptionMask, Mask);
  WriteDebugMessage(DEBUG_INFO, "SEV is enabled (mask 0x%lx)\n", Mask);
  PcdSetOrAssert(PcdImageVerificationPolicy, kSevPlatformPolicy);

  // The initial save-state map of the default SMBASE, unless that range is reserved whole.
  if (kBuildHasSmram && !IsS3Resume() && !mPlatform.SmbaseRamPresent) {
    BuildMemAllocHob(kInitialSaveStatePage.Base, kInitialSaveStatePage.Size, EfiBootServicesData);
  }
  if (!MemEncryptSevEsIsEnabled()) return;

  PcdSetOrAssert(PcdSevEsActive, true);
  PrepareGhcbPages();
  MoveGdtIntoRam();
}
