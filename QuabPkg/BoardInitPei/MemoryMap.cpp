// The guest's address space as HOBs for the later phases, the reservations that keep firmware
// regions out of the operating system's way, and the cache types in the MTRRs.
#include <Guid/XenInfo.h>
#include <IndustryStandard/E820.h>
#include <Library/AllocationLib.h>
#include <Library/CmosLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemEncryptSevLib.h>
#include <Library/MemoryLib.h>
#include <Library/MtrrLib.h>
#include <Library/PeiServicesLib.h>
#include <Platform/Chipset.h>
#include <Platform/MemoryMap.h>
#include <Register/Msr.h>
#include <Settings.h>
#include <Support/ByteReader.h>

#include "Platform.h"

namespace {

// Turns the guest's memory layout into resource HOBs, which say what an address range is, and
// allocation HOBs, which say who holds a part of it. Two paths lead to the RAM: Xen's own E820
// table, or CMOS sizes together with the fw_cfg table under QEMU. The QEMU path then programs the
// MTRRs as a whole, while the Xen path sets write-back for one RAM entry at a time. The steps read
// mPlatform and do not fill it, so the TSEG size, the SMBASE and S3 fields and QemuUc32Base must
// be settled before they run.
constexpr UINT64 k4GiB = 4_GiB;
constexpr UINT64 kExtendedMemoryBase = 1_MiB;

constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kMmioAttributes =
    EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED |
    EFI_RESOURCE_ATTRIBUTE_TESTED | EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE;
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kRamAttributes =
    kMmioAttributes | EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE |
    EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE | EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE;
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kIoAttributes = kResourceUsable;
// Present, initialized and tested are 1 + 2 + 4, uncacheable adds 0x400, and the three cacheable
// bits add 0x3800. The test fixture repeats both sums as literals, so a change here has to be made
// there too.
static_assert(kRamAttributes == 0x3C07 && kMmioAttributes == 0x407);

// Port ranges that PCI devices may take.
constexpr MemoryRegion kQ35IoWindow{0x6000, 0xA000};
// Both windows end at 0x10000, the top of the port space: 0x6000 + 0xA000 and 0xC000 + 0x4000.
constexpr MemoryRegion kLegacyIoWindow{0xC000, 0x4000};
constexpr UINT64 kQ35PciBase = 0xC0000000;

// Xen describes the guest in a page at a fixed address.
constexpr UINT64 kXenInfoPage = 0x1000;
constexpr UINTN kXenInfoPageSize = 4_KiB;
// As an array it includes the terminating NUL, so the comparison by sizeof covers 11 bytes and a
// longer name with the same beginning does not match.
constexpr CHAR8 kXenInfoSignature[] = "XenHVMQUAB";
constexpr UINTN kXenE820TableOffset = 0x1C;
constexpr UINTN kXenE820CountOffset = 0x24;

constexpr UINTN kEmulatedVariableStorePages = 32;

void AddRamBaseSizeHob(UINT64 Base, UINT64 Size) {
  BuildResourceHob(EFI_RESOURCE_SYSTEM_MEMORY, kRamAttributes, Base, Size);
}

// The caller passes the attributes because a reserved range can be RAM, as TSEG is, or device
// space, as the PCI Express window is.
void AddReservedHob(UINT64 Base, UINT64 Size, EFI_RESOURCE_ATTRIBUTE_TYPE Attributes) {
  BuildResourceHob(EFI_RESOURCE_MEMORY_RESERVED, Attributes, Base, Size);
}

void AddMmioBaseSizeHob(UINT64 Base, UINT64 Size) {
  BuildResourceHob(EFI_RESOURCE_MEMORY_MAPPED_IO, kMmioAttributes, Base, Size);
}

void AddMmioHob(MemoryRegion Region) { AddMmioBaseSizeHob(Region.Base, Region.Size); }

// Claims a range for a memory type but does not describe what lies there; that takes a resource
// HOB as well.
void Reserve(MemoryRegion Region, EFI_MEMORY_TYPE Type) {
  BuildMemAllocHob(Region.Base, Region.Size, Type);
}

// Both boot paths publish the RAM below 640 KiB, where the processors' wake-up code goes.
void AddLowMemoryHobs() {
  // SMRAM at the default SMBASE splits the range in three, RAM, reserved, RAM, so that no two
  // resource HOBs overlap.
  if (!mPlatform.SmbaseRamPresent) {
    AddRamBaseSizeHob(kConventionalMemory.Base, kConventionalMemory.Size);
    return;
  }
  AddRamBaseSizeHob(0, kDefaultSmbaseRegion.Base);
  AddReservedHob(kDefaultSmbaseRegion.Base, kDefaultSmbaseRegion.Size, kRamAttributes);
  AddMemoryRangeHob(kDefaultSmbaseRegion.End(), kConventionalMemory.End());
}

UINT64 TsegSize() { return UINT64{mPlatform.TsegSizeMb} * 1_MiB; }

// Write-back everywhere, then uncached holes, starting from the processor's reset state.
void ProgramMtrrs() {
  if (!IsMtrrPresent()) return;
  MTRR_FULL_SETTINGS Settings;
  ReadMtrrSettings(&Settings);
  // The code below overwrites the whole MTRR state, so it insists on finding it off, with
  // uncacheable as the default type.
  ASSERT((Settings.MtrrDefType & kMtrrDefTypeEnable) == 0);
  ASSERT((Settings.MtrrDefType & kMtrrDefTypeFixedEnable) == 0);
  ASSERT((Settings.MtrrDefType & 0x7) == CacheUncacheable);

  // Each byte holds the type of one fixed sub-range, and 6 is write-back.
  constexpr UINT64 kAllWriteBack = 0x0606060606060606;
  for (UINT64& Fixed : Settings.Fixed) Fixed = kAllWriteBack;
  Settings.Variables = {};
  // OR is enough to set the type, since the assertion above has shown the type bits to be 0.
  Settings.MtrrDefType |= kMtrrDefTypeEnable | kMtrrDefTypeFixedEnable | CacheWriteBack;
  WriteMtrrSettings(&Settings);

  // The holes must come after WriteMtrrSettings, which replaces the fixed and variable registers
  // and would wipe them out.
  ASSERT_SUCCEEDS(
      SetMemoryAttributesInMtrrs(nullptr, kLegacyHole.Base, kLegacyHole.Size, CacheUncacheable));
  // The base decides how many variable registers this takes. From 0xB0000000 the hole is
  // 0x50000000 long, which is no power of two: 256 MiB up to 0xC0000000 and 1 GiB from there.
  ASSERT_SUCCEEDS(SetMemoryAttributesInMtrrs(nullptr, mPlatform.QemuUc32Base,
                                             k4GiB - mPlatform.QemuUc32Base, CacheUncacheable));
}

// On an S3 resume only the low memory is published, but the MTRRs are programmed on both paths.
void QemuInitializeRam() {
  WriteDebugMessage(DEBUG_INFO, "%a called\n", __func__);
  const UINT64 LowerMemorySize = CmosLowRamTop();
  const UINT64 UpperMemorySize = CmosHighRamSize();
  AddLowMemoryHobs();
  if (!IsS3Resume()) {
    // The second argument is an end, not a size. With 512 MiB of low RAM and 16 MiB of TSEG, RAM
    // ends at 0x1F000000 and the reserved range runs from there to 0x20000000.
    AddMemoryRangeHob(kExtendedMemoryBase, LowerMemorySize - TsegSize());
    if (kBuildHasSmram) {
      AddReservedHob(LowerMemorySize - TsegSize(), TsegSize(), kRamAttributes);
    }
    // The null pointer asks for HOBs instead of the highest address. CMOS counts only if the table
    // is missing or malformed; a good table without high RAM is final. The zero check avoids an
    // empty HOB.
    if (EFI_ERROR(ScanOrAdd64BitE820Ram(nullptr)) && UpperMemorySize != 0) {
      AddRamBaseSizeHob(k4GiB, UpperMemorySize);
    }
  }
  ProgramMtrrs();
}

// Xen leaves a page at 0x1000 that names its E820 table.
void XenInitializeRam() {
  WriteDebugMessage(DEBUG_INFO, "Using memory map provided by Xen\n");
  const ByteReader Page{AtPhysical(kXenInfoPage), kXenInfoPageSize};
  if (CompareMem(Page.Rest().data(), kXenInfoSignature, sizeof kXenInfoSignature) != 0) {
    ASSERT_EFI_ERROR(EFI_NOT_FOUND);
    return;
  }
  // Both fields end by offset 0x28, far inside the page, so the results are used unchecked. The
  // address at 0x1C is not 8-byte aligned, so a naturally aligned struct could not describe it.
  const UINT64 Table = *Page.ReadAt<UINT64>(kXenE820TableOffset);
  const UINT32 Count = *Page.ReadAt<UINT32>(kXenE820CountOffset);
  ASSERT(Table != UINT64_MAX);
  const ByteReader Entries{AtPhysical(Table), UINTN{Count} * sizeof(E820_ENTRY)};
  for (UINT32 Index = 0; Index < Count; ++Index) {
    const auto Entry = *Entries.ReadAt<E820_ENTRY>(Index * sizeof(E820_ENTRY));
    if (Entry.Type != kE820Ram) continue;
    AddMemoryRangeHob(Entry.Base, Entry.Base + Entry.Length);
    // ProgramMtrrs does not run on this path, so the RAM gets its cache type here.
    ASSERT_SUCCEEDS(SetMemoryAttributesInMtrrs(nullptr, Entry.Base, Entry.Length, CacheWriteBack));
  }
}

// The types decide what the operating system may reuse: ACPI NVS stays untouched for a later S3
// wake, while boot services data is free once the boot services end.
void ReserveFirmwareRegions() {
  const bool SevEs = MemEncryptSevEsIsEnabled();
  if (mPlatform.HostS3Enabled) {
    Reserve({mPlatform.S3ResumeAreaBase, mPlatform.S3ResumeAreaSize}, EfiACPIMemoryNVS);
    Reserve(kTemporaryRam, EfiACPIMemoryNVS);
    Reserve(kSecGdtPage, EfiACPIMemoryNVS);
    Reserve(kSecPageTables, EfiACPIMemoryNVS);
    if (SevEs) {
      Reserve(kSecGhcbPageTable, EfiACPIMemoryNVS);
      Reserve(kSecGhcb, EfiACPIMemoryNVS);
    }
  }
  const EFI_MEMORY_TYPE KeptType = mPlatform.HostS3Enabled ? EfiACPIMemoryNVS : EfiBootServicesData;
  if (kBuildHasSmram) {
    Reserve({CmosLowRamTop() - TsegSize(), TsegSize()}, EfiReservedMemoryType);
    if (mPlatform.SmbaseRamPresent) Reserve(kDefaultSmbaseRegion, EfiReservedMemoryType);
  } else {
    // The lock boxes of the S3 path live here; a stale table must not be taken for one.
    ZeroMem(AtPhysical(kLockBoxTablePage.Base), kLockBoxTablePage.Size);
    Reserve(kLockBoxTablePage, KeptType);
  }
  if (SevEs) Reserve(kSevEsJumpTablePage, KeptType);
}

}  // namespace

// End is exclusive and must not lie below Start: the unsigned difference would wrap to a huge
// length.
void AddMemoryRangeHob(UINT64 Start, UINT64 End) { AddRamBaseSizeHob(Start, End - Start); }

void PublishRamRegions() {
  if (mPlatform.XenPresent) {
    XenInitializeRam();
  } else {
    QemuInitializeRam();
  }
  // On a resume the operating system already owns memory under the reservations of the first boot.
  if (!IsS3Resume()) ReserveFirmwareRegions();
}

void PublishXenInfo() {
  WriteDebugMessage(DEBUG_INFO, "Xen was detected\n");
  const UINT32 Leaf = mPlatform.XenCpuidBase;
  // This leaf gives the number of hypercall pages in EAX and, in EBX, the MSR that installs them.
  const CPUID_RESULT Hypercall = Cpuid(Leaf + 2);
  const UINTN Pages = Hypercall.Eax;
  if (void* const HyperPages = AllocPages(Pages); HyperPages != nullptr) {
    for (UINTN Index = 0; Index < Pages; ++Index) {
      // The low 12 bits of the page-aligned address carry the page's index: the second page is
      // written as base + 0x1000 + 1.
      WriteMsr(Hypercall.Ebx, ToAddress(HyperPages) + Index * EFI_PAGE_SIZE + Index);
    }
    const UINT32 Version = Cpuid(Leaf + 1).Eax;
    // The upper half is the major number, so 0x0004000B reads as 4.11.
    const XEN_INFO_HOB_DATA Info{.HyperPages = ToAddress(HyperPages),
                                 .VersionMajor = static_cast<UINT16>(Version >> 16),
                                 .VersionMinor = static_cast<UINT16>(Version)};
    WriteDebugMessage(DEBUG_ERROR, "Detected Xen version %d.%d\n", Info.VersionMajor,
                      Info.VersionMinor);
    CreateGuidHobWithData(kXenInfoGuid, &Info, sizeof Info);
  }
  AddReservedHob(kXenReservedWindow.Base, kXenReservedWindow.Size, kMmioAttributes);
  PcdSetOrAssert(PcdPciBusEnumerationDisabled, true);
}

void ReserveEmulatedVariableStore() {
  // Runtime services data stays reserved after the operating system takes over. The 32 pages make
  // 128 KiB.
  void* const Store = AllocPagesOfType(EfiRuntimeServicesData, kEmulatedVariableStorePages);
  ASSERT_NOT_NULL(Store);
  WriteDebugMessage(DEBUG_INFO, "Reserved variable store memory: 0x%lX; size: %dkb\n", Store,
                    PagesToSize(kEmulatedVariableStorePages) / 1_KiB);
  PcdSetOrAssert(PcdReservedVariableStoreAddress, ToAddress(Store));
}

void PublishFirmwareVolumes() {
  WriteDebugMessage(DEBUG_INFO, "Platform PEI Firmware Volume Initialization\n");
  const EFI_MEMORY_TYPE KeptType = mPlatform.HostS3Enabled ? EfiACPIMemoryNVS : EfiBootServicesData;
  Reserve(kPeiVolume, KeptType);

  auto* const Volume = AtPhysical<EFI_FIRMWARE_VOLUME_HEADER>(kDxeVolume.Base);
  if ((Volume->Attributes & EFI_FVB2_WEAK_ALIGNMENT) == 0) {
    // The field holds an exponent: 4 means 1 << 4, 16 bytes. Anything below 8 is raised to 8, and
    // a volume marked as weakly aligned skips the check.
    const UINT64 Alignment =
        std::max<UINT64>(8, Bit((Volume->Attributes & EFI_FVB2_ALIGNMENT) >> 16));
    if (!IsAligned(kDxeVolume.Base, Alignment)) {
      WriteDebugMessage(DEBUG_ERROR,
                        "Unaligned FvImage found at 0x%lx:0x%lx, the required alignment is 0x%x\n",
                        kDxeVolume.Base, kDxeVolume.Size, Alignment);
      ASSERT_UNREACHABLE();
      return;
    }
  }
  // The DXE foundation finds its volumes by these HOBs.
  BuildFvHob(kDxeVolume.Base, kDxeVolume.Size);
  // ACPI NVS applies only with both SMRAM and S3; otherwise the operating system gets this memory
  // back.
  Reserve(kDxeVolume, kBuildHasSmram ? KeptType : EfiBootServicesData);
  if (KeepsAboveDxeVolume()) Reserve(kAboveDxeVolume, EfiACPIMemoryNVS);

  // The PPI below names this file system outright, so the header has to agree.
  ASSERT(Volume->FileSystemGuid == kFirmwareFileSystem2Guid);
  PeiSvcInstallFvInfoPpi(true, kFirmwareFileSystem2Guid, Volume,
                         static_cast<UINT32>(kDxeVolume.Size), nullptr, nullptr, 0);
}

void PublishPlatformWindows() {
  AddMmioHob(kLegacyHole);
  const bool IsQ35 = mPlatform.HostBridgeDevId == kQ35DeviceId;
  if (!mPlatform.XenPresent) {
    const UINT64 PciBase = IsQ35 ? kQ35PciBase : mPlatform.QemuUc32Base;
    // RAM must end before the device space begins, or the two kinds of resource HOB would overlap.
    ASSERT(CmosLowRamTop() <= (IsQ35 ? kPciExpressWindow.Base : mPlatform.QemuUc32Base));
    AddMmioBaseSizeHob(PciBase, kPci32WindowEnd - PciBase);
    PcdSetOrAssert(PcdPci32WindowBase, PciBase);
    PcdSetOrAssert(PcdPci32WindowSize, kPci32WindowEnd - PciBase);
    AddMmioHob(kIoApicWindow);
    AddMmioHob(kHpetWindow);
    if (IsQ35) {
      AddMmioHob(kRootComplexWindow);
      // Described as reserved and also claimed by an allocation, unlike the plain MMIO windows
      // around it.
      AddReservedHob(kPciExpressWindow.Base, kPciExpressWindow.Size, kMmioAttributes);
      Reserve(kPciExpressWindow, EfiReservedMemoryType);
    }
    AddMmioHob(kLocalApicWindow);
  }
  // Under Xen the smaller window applies even if the host bridge reports Q35.
  const MemoryRegion Io = IsQ35 && !mPlatform.XenPresent ? kQ35IoWindow : kLegacyIoWindow;
  BuildResourceHob(EFI_RESOURCE_IO, kIoAttributes, Io.Base, Io.Size);
  PcdSetOrAssert(PcdPciIoWindowBase, Io.Base);
  PcdSetOrAssert(PcdPciIoWindowSize, Io.Size);
}
