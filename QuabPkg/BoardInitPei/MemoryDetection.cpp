// How much memory the guest has, how wide its addresses are, and where permanent PEI memory goes.
#include <algorithm>
#include <bit>

#include <IndustryStandard/E820.h>
#include <IndustryStandard/Q35Smram.h>
#include <Library/CmosLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/QemuFwCfgLib.h>
#include <Platform/MemoryMap.h>
#include <Settings.h>

#include "Platform.h"

namespace {

constexpr UINT64 k4GiB = 4_GiB;
constexpr UINT64 kMaxAperture = 0x1000000;  // MiB: 16 TiB.
constexpr UINT8 kMinAddressWidth = 36;
constexpr UINT8 kMaxAddressWidth = 48;  // What four-level paging covers.

// The S3 path keeps its own memory: 512 KiB and 32 KiB per possible processor.
constexpr UINT32 kS3ResumeAreaFixed = 0x80000;
constexpr UINT32 kS3ResumeAreaPerCpu = 0x8000;

// The room that DXE needs beyond its page tables.
constexpr UINT64 kPeiMemorySlack = 64_MiB;

UINT64 ReadAperture64Size() {
  UINT64 Size = PcdGet(PcdPci64Size);
  if (!IsFwCfgSupported()) return Size;
  UINT64 Megabytes = 0;
  const EFI_STATUS Status = FwCfgReadFileDecimal("opt/quab/X-PciMmio64Mb", &Megabytes);
  if (Status == EFI_NOT_FOUND || Status == EFI_UNSUPPORTED) return Size;
  if (EFI_ERROR(Status) || Megabytes > UINT32_MAX || Megabytes > kMaxAperture) {
    WriteDebugMessage(DEBUG_WARN,
                      "%a: ignoring malformed 64-bit PCI host aperture size from fw_cfg\n",
                      "GetFirstNonAddress");
    return Size;
  }
  return Megabytes << 20;
}

// The address space that the 64-bit page tables for DXE must cover, without 1 GiB pages.
UINT64 PeiMemoryCap() {
  const UINT8 Width = mPlatform.PhysMemAddressWidth;
  UINT64 Pml4Entries = 1;
  UINT64 PdpEntries = 512;
  if (Width <= 39) {
    PdpEntries = UINT64{1} << (Width - 30);
    ASSERT(PdpEntries <= 0x200);
  } else {
    Pml4Entries = UINT64{1} << (Width - 39);
    ASSERT(Pml4Entries <= 0x200);
  }
  const UINT64 TotalPages = (PdpEntries + 1) * Pml4Entries + 1;
  ASSERT(TotalPages <= 0x40201);
  return TotalPages * EFI_PAGE_SIZE + kPeiMemorySlack;
}

}  // namespace

EFI_STATUS ScanOrAdd64BitE820Ram(UINT64* MaxAddress) {
  UINT16 Item;
  UINTN Size;
  RETURN_IF_ERROR(FwCfgLookupFile("etc/e820", &Item, &Size));
  if (Size % sizeof(E820_ENTRY) != 0) return EFI_PROTOCOL_ERROR;
  if (MaxAddress != nullptr) *MaxAddress = k4GiB;

  FwCfgSelect(Item);
  for (UINTN Index = 0; Index < Size / sizeof(E820_ENTRY); ++Index) {
    const auto Entry = FwCfgReadValue<E820_ENTRY>();
    WriteDebugMessage(DEBUG_VERBOSE, "%a: Base=0x%Lx Length=0x%Lx Type=%u\n", __func__, Entry.Base,
                      Entry.Length, Entry.Type);
    // An entry that starts below 4 GiB is the CMOS's to describe, even where it ends above.
    if (Entry.Type != kE820Ram || Entry.Base < k4GiB) continue;
    const UINT64 End = Entry.Base + Entry.Length;
    if (MaxAddress != nullptr) {
      if (End > *MaxAddress) {
        *MaxAddress = End;
        WriteDebugMessage(DEBUG_VERBOSE, "%a: MaxAddress=0x%Lx\n", __func__, End);
      }
      continue;
    }
    const UINT64 Base = AlignUp(Entry.Base, EFI_PAGE_SIZE);
    const UINT64 RoundedEnd = AlignDown(End, EFI_PAGE_SIZE);
    if (Base < RoundedEnd) {
      AddMemoryRangeHob(Base, RoundedEnd);
      WriteDebugMessage(DEBUG_VERBOSE, "%a: AddMemoryRangeHob [0x%Lx, 0x%Lx)\n", __func__, Base,
                        RoundedEnd);
    }
  }
  return EFI_SUCCESS;
}

UINT64 GetFirstNonAddress() {
  UINT64 FirstNonAddress = 0;
  if (EFI_ERROR(ScanOrAdd64BitE820Ram(&FirstNonAddress))) {
    FirstNonAddress = k4GiB + CmosHighRamSize();
  }

  UINT64 Pci64Size = ReadAperture64Size();
  if (Pci64Size == 0) {
    if (!IsS3Resume()) {
      WriteDebugMessage(DEBUG_INFO, "%a: disabling 64-bit PCI host aperture\n", __func__);
      PcdSetOrAssert(PcdPci64Size, 0);
    }
    return FirstNonAddress;
  }

  if (const auto HotPlugMemoryEnd = FwCfgReadFile<UINT64>("etc/reserved-memory-end")) {
    WriteDebugMessage(DEBUG_VERBOSE, "%a: HotPlugMemoryEnd=0x%Lx\n", __func__, *HotPlugMemoryEnd);
    ASSERT(*HotPlugMemoryEnd >= FirstNonAddress);
    FirstNonAddress = *HotPlugMemoryEnd;
  }

  // The aperture is aligned to the largest power of two in its size.
  Pci64Size = AlignUp(Pci64Size, 1_GiB);
  const UINT64 Pci64Base = AlignUp(AlignUp(FirstNonAddress, 1_GiB), std::bit_floor(Pci64Size));
  if (!IsS3Resume()) {
    PcdSetOrAssert(PcdPci64Base, Pci64Base);
    PcdSetOrAssert(PcdPci64Size, Pci64Size);
    WriteDebugMessage(DEBUG_INFO, "%a: Pci64Base=0x%Lx Pci64Size=0x%Lx\n", __func__, Pci64Base,
                      Pci64Size);
  }
  return Pci64Base + Pci64Size;
}

void ComputePhysAddressWidth(UINT64 FirstNonAddress) {
  UINT8 Width = static_cast<UINT8>(std::bit_width(FirstNonAddress) - 1);
  if (!std::has_single_bit(FirstNonAddress)) ++Width;
  Width = std::max(Width, kMinAddressWidth);
  mPlatform.PhysMemAddressWidth = Width;
  ASSERT_TEXT(Width <= kMaxAddressWidth, "mPhysMemAddressWidth <= 48");
}

void Q35TsegMbytesInitialization() {
  ASSERT(mPlatform.HostBridgeDevId == kQ35DeviceId);
  PciCf8Write16(kQ35ExtendedTsegMbytes, kQ35ExtendedTsegQuery);
  const UINT16 ExtendedTsegMbytes = PciCf8Read16(kQ35ExtendedTsegMbytes);
  if (ExtendedTsegMbytes == kQ35ExtendedTsegQuery) {
    mPlatform.TsegSizeMb = PcdGet(PcdQ35TsegMbytes);
    return;
  }
  WriteDebugMessage(DEBUG_INFO, "%a: QEMU offers an extended TSEG (%d MB)\n", __func__,
                    ExtendedTsegMbytes);
  PcdSetOrAssert(PcdQ35TsegMbytes, ExtendedTsegMbytes);
  mPlatform.TsegSizeMb = ExtendedTsegMbytes;
}

void Q35SmramAtDefaultSmbaseInitialization() {
  ASSERT(mPlatform.HostBridgeDevId == kQ35DeviceId);
  PciCf8Write8(kQ35DefaultSmbaseControl, kQ35DefaultSmbaseQuery);
  mPlatform.SmbaseRamPresent = PciCf8Read8(kQ35DefaultSmbaseControl) == kQ35DefaultSmbaseInRam;
  WriteDebugMessage(DEBUG_INFO, "%a: SMRAM at default SMBASE %a\n", __func__,
                    mPlatform.SmbaseRamPresent ? "found" : "not found");
  PcdSetOrAssert(PcdQ35SmramAtDefaultSmbase, mPlatform.SmbaseRamPresent);
}

void PublishPeiMemory() {
  // In 64 bits: low RAM may end below the base, which the size check below then stops.
  UINT64 LowerMemorySize = CmosLowRamTop() - UINT64{mPlatform.TsegSizeMb} * 1_MiB;
  if (mPlatform.HostS3Enabled) {
    mPlatform.S3ResumeAreaSize = kS3ResumeAreaFixed + mPlatform.MaxCpuCount * kS3ResumeAreaPerCpu;
    LowerMemorySize -= mPlatform.S3ResumeAreaSize;
    mPlatform.S3ResumeAreaBase = static_cast<UINT32>(LowerMemorySize);
  }

  UINT64 MemoryBase = 0;
  UINT64 MemorySize = 0;
  if (IsS3Resume()) {
    MemoryBase = mPlatform.S3ResumeAreaBase;
    MemorySize = mPlatform.S3ResumeAreaSize;
  } else {
    const UINT64 Cap = PeiMemoryCap();
    WriteDebugMessage(DEBUG_INFO, "%a: mPhysMemAddressWidth=%d PeiMemoryCap=%u KB\n", __func__,
                      mPlatform.PhysMemAddressWidth, Cap >> 10);
    MemoryBase = KeepsAboveDxeVolume() ? kAboveDxeVolume.End() : kDxeVolume.End();
    MemorySize = LowerMemorySize > MemoryBase ? LowerMemorySize - MemoryBase : 0;
    if (MemorySize > Cap) {
      MemoryBase = LowerMemorySize - Cap;
      MemorySize = Cap;
    }
  }

  if (mPlatform.SmbaseRamPresent) {
    ASSERT_TEXT(kDefaultSmbaseRegion.End() <= MemoryBase, "0x30000 + 0x00020000 <= MemoryBase");
  }
  ASSERT(MemorySize > 0);
  ASSERT(MemoryBase + MemorySize >= MemoryBase);
  ASSERT_SUCCEEDS(CallPeiService<&EFI_PEI_SERVICES::InstallPeiMemory>(MemoryBase, MemorySize));
}

void QemuUc32BaseInitialization() {
  if (mPlatform.HostBridgeDevId == kQ35DeviceId) {
    mPlatform.QemuUc32Base = kPciExpressWindow.Base;
    return;
  }
  ASSERT(mPlatform.HostBridgeDevId == kI440FxDeviceId);
  const UINT32 LowRamTop = CmosLowRamTop();
  const UINT64 Uc32Size = std::bit_floor(k4GiB - LowRamTop);
  mPlatform.QemuUc32Base = static_cast<UINT32>(k4GiB - Uc32Size);
  ASSERT(mPlatform.QemuUc32Base >= 0x80000000);
  if (mPlatform.QemuUc32Base != LowRamTop) {
    WriteDebugMessage(DEBUG_VERBOSE,
                      "%a: rounded UC32 base from 0x%x up to 0x%x, for an UC32 size of 0x%x\n",
                      __func__, LowRamTop, mPlatform.QemuUc32Base, Uc32Size);
  }
}
