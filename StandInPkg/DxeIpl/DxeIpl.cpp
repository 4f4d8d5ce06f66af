// The end of PEI: loads the DXE foundation, gives it a stack, a GDT and page tables of its own, and
// starts it with the HOB list. On an S3 wake it hands over to the resume PPI instead.
#include <Base/Address.h>
#include <Library/AllocationLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/SwitchStackLib.h>
#include <Ppi/DxeIpl.h>
#include <Ppi/EndOfPei.h>
#include <Ppi/LoadFile.h>
#include <Ppi/S3Resume2.h>
#include <Register/Cpuid.h>
#include <Register/Msr.h>
#include <Settings.h>

#include "IdentityMap.h"

namespace {

constexpr UINTN kStackPages = 32;  // 128 KiB.

constexpr EFI_PEI_PPI_DESCRIPTOR kEndOfPeiPpi{kLastPpi, &EFI_PEI_END_OF_PEI_PHASE_PPI::kGuid,
                                              nullptr};

struct LOADED_CORE {
  EFI_PHYSICAL_ADDRESS Base;
  UINT64 Size;
  EFI_PHYSICAL_ADDRESS EntryPoint;
};

EFI_STATUS FindDxeCore(EFI_PEI_FV_HANDLE& Volume, EFI_PEI_FILE_HANDLE& File) {
  for (UINTN Instance = 0;; ++Instance) {
    RETURN_IF_ERROR(CallPeiService<&EFI_PEI_SERVICES::FfsFindNextVolume>(Instance, &Volume));
    File = nullptr;
    if (!EFI_ERROR(CallPeiService<&EFI_PEI_SERVICES::FfsFindNextFile>(
            static_cast<EFI_FV_FILETYPE>(EFI_FV_FILETYPE_DXE_CORE), Volume, &File))) {
      return EFI_SUCCESS;
    }
  }
}

// The foundation finds its volumes by HOB; the platform normally describes this one already.
void DescribeVolume(EFI_PEI_FV_HANDLE Volume) {
  const UINT64 Base = ToAddress(Volume);
  for (const EFI_HOB_FIRMWARE_VOLUME& Hob : Hobs<EFI_HOB_FIRMWARE_VOLUME>{}) {
    if (Hob.BaseAddress == Base) return;
  }
  BuildFvHob(Base, static_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(Volume)->FvLength);
}

EFI_STATUS LoadDxeCore(EFI_PEI_FILE_HANDLE File, LOADED_CORE& Core) {
  for (UINTN Instance = 0;; ++Instance) {
    EFI_PEI_LOAD_FILE_PPI* Loader = nullptr;
    RETURN_IF_ERROR(LocatePpi(Loader, Instance));
    UINT32 AuthenticationState = 0;
    if (!EFI_ERROR(Loader->LoadFile(Loader, File, &Core.Base, &Core.Size, &Core.EntryPoint,
                                    &AuthenticationState))) {
      return EFI_SUCCESS;
    }
  }
}

// Gives the allocation of these pages the name by which the foundation knows its stack.
void NameStack(EFI_PHYSICAL_ADDRESS Base) {
  for (EFI_HOB_MEMORY_ALLOCATION& Hob : Hobs<EFI_HOB_MEMORY_ALLOCATION>{}) {
    if (Hob.AllocDescriptor.MemoryBaseAddress == Base) {
      Hob.AllocDescriptor.Name = kHobMemoryAllocStackGuid;
      return;
    }
  }
  ASSERT_UNREACHABLE();
}

UINT8 AddressWidth() {
  const auto* const Cpu = static_cast<const EFI_HOB_CPU*>(FindFirstHobOfType(EFI_HOB_TYPE_CPU));
  const UINT8 Processor = ReadPhysicalAddressBits();
  return Cpu == nullptr ? Processor : std::min(Cpu->SizeOfMemorySpace, Processor);
}

bool HasExtendedFeature(UINT32 Bit) {
  return Cpuid(CPUID_EXTENDED_FUNCTION).Eax >= CPUID_EXTENDED_FEATURES &&
         (Cpuid(CPUID_EXTENDED_FEATURES).Edx & Bit) != 0;
}

// Returns the root for CR3. The stack gets no-execute when the platform asks for it and the
// processor can; the caller then turns no-execute on.
UINT64 BuildPageTables(UINT64 StackBase, UINT64 StackSize, bool& NoExecuteStack) {
  NoExecuteStack = PcdGet(PcdSetNxForStack) && HasExtendedFeature(kCpuidEdxNoExecute);
  IDENTITY_MAP_LAYOUT Layout{.AddressWidth = AddressWidth(),
                             .Use1GiBPages = HasExtendedFeature(kCpuidEdxPages1G),
                             .EncryptionMask = PcdGet(PcdEncryptionMask)};
  if (NoExecuteStack) Layout.NoExecute = ADDRESS_RANGE{StackBase, StackBase + StackSize};
  void* const Pages = AllocPages(IdentityMapPages(Layout));
  ASSERT_NOT_NULL(Pages);
  return BuildIdentityMap(Layout, Pages);
}

// SEC's table lies in memory that DXE may give away; the selectors stay the same.
void MoveGdt() {
  const DESCRIPTOR_REGISTER Gdtr = StoreGdtRegister();
  void* const Gdt = AllocPages(SizeToPages(UINTN{Gdtr.Limit} + 1));
  ASSERT_NOT_NULL(Gdt);
  CopyMem(Gdt, ToPointer(Gdtr.Base), UINTN{Gdtr.Limit} + 1);
  LoadGdtRegister({Gdtr.Limit, ToAddress(Gdt)});
}

[[noreturn]] void StartDxeCore(const LOADED_CORE& Core, EFI_HOB_HANDOFF_INFO_TABLE* HobList) {
  void* const Stack = AllocPages(kStackPages);
  ASSERT_NOT_NULL(Stack);
  NameStack(ToAddress(Stack));
  bool NoExecuteStack = false;
  const UINT64 Root = BuildPageTables(ToAddress(Stack), PagesToSize(kStackPages), NoExecuteStack);
  MoveGdt();

  // Modules may still add HOBs when they hear of the end; nothing is allocated after it.
  ASSERT_SUCCEEDS(PeiSvcInstallPpi(&kEndOfPeiPpi));
  WriteDebugMessage(DEBUG_INFO, "Loading DXE CORE at 0x%11p EntryPoint=0x%11p\n", Core.Base,
                    Core.EntryPoint);

  DisableInterrupts();
  if (NoExecuteStack) WriteMsr(MSR_IA32_EFER, ReadMsr(MSR_IA32_EFER) | kEferNoExecuteEnable);
  WriteCr3(Root);
  SwitchStack(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(Core.EntryPoint), HobList, nullptr,
              AtOffset(Stack, PagesToSize(kStackPages)));
  ASSERT_UNREACHABLE();
  for (;;) SpinForever();
}

EFI_STATUS ResumeFromS3() {
  EFI_PEI_S3_RESUME2_PPI* Resume = nullptr;
  const EFI_STATUS Status = LocatePpi(Resume);
  ASSERT_EFI_ERROR(Status);
  RETURN_IF_ERROR(Status);
  return Resume->S3RestoreConfig2(Resume);
}

EFI_STATUS EFIAPI DxeIplEntry(const EFI_DXE_IPL_PPI*, const EFI_PEI_SERVICES**,
                              EFI_HOB_HANDOFF_INFO_TABLE* HobList) {
  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
  ASSERT_SUCCEEDS(CallPeiService<&EFI_PEI_SERVICES::GetBootMode>(&BootMode));
  if (BootMode == BOOT_ON_S3_RESUME) return ResumeFromS3();

  EFI_PEI_FV_HANDLE Volume = nullptr;
  EFI_PEI_FILE_HANDLE File = nullptr;
  EFI_STATUS Status = FindDxeCore(Volume, File);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "DXE IPL: no DXE foundation in any volume\n");
    return Status;
  }
  DescribeVolume(Volume);
  LOADED_CORE Core{};
  Status = LoadDxeCore(File, Core);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "DXE IPL: the DXE foundation does not load: %r\n", Status);
    return Status;
  }
  StartDxeCore(Core, HobList);
}

constexpr EFI_DXE_IPL_PPI kDxeIpl{DxeIplEntry};
constexpr EFI_PEI_PPI_DESCRIPTOR kDxeIplPpi{kLastPpi, &EFI_DXE_IPL_PPI::kGuid, &kDxeIpl};

EFI_STATUS DxeIplImageEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  return PeiSvcInstallPpi(&kDxeIplPpi);
}

}  // namespace

PEI_MODULE_ENTRY(DxeIplImageEntry)
