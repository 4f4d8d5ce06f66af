/*
 * Builds a fake guest out of port handlers, CPUID and MSR values and a little memory, then runs
 * the module's real entry on it. Boot sets up the machine and Run starts the code, so a test makes
 * its changes between the two. The port handlers keep their state in the fixture: CMOS bytes, PCI
 * configuration bytes and the hot-plug selector. Afterwards the accessors read back settings,
 * registers and HOBs, and work out the cache type of an address from the MSRs.
 */
#include "BoardFixture.h"

#include <Base/Address.h>
#include <IndustryStandard/QemuCpuHotplug.h>
#include <IndustryStandard/QemuFwCfg.h>
#include <Library/CmosLib.h>
#include <Library/MemoryLib.h>
#include <Library/MtrrLib.h>
#include <Pi/FirmwareVolume.h>
#include <Ppi/Pcd.h>
#include <Register/Cpuid.h>
#include <Register/Msr.h>

namespace {

constexpr UINT16 kPciAddressPort = 0xCF8;
constexpr UINT16 kPciDataPort = 0xCFC;

// Rebuilds the register address from the value last written to 0xCF8 and the data port used. The
// address port selects a doubleword and the port supplies the byte in it: 0x80000050 with port
// 0xCFE is register 0x52 of device 0.
UINTN ConfigurationAddress(UINT32 Cf8, UINT16 Port) {
  const UINT32 Bus = (Cf8 >> 16) & 0xFF, Device = (Cf8 >> 11) & 0x1F, Function = (Cf8 >> 8) & 7;
  return PciAddress(Bus, Device, Function, (Cf8 & 0xFC) + (Port - kPciDataPort));
}

std::vector<UINT8> Entries(const std::vector<E820_ENTRY>& Table) {
  const auto* Bytes = reinterpret_cast<const UINT8*>(Table.data());
  return {Bytes, Bytes + Table.size() * sizeof(E820_ENTRY)};
}

}  // namespace

void BoardTest::Boot(const GuestConfig& Config) {
  mConfig = Config;
  AddCmos(Config);
  AddPci(Config);
  AddHotplug(Config);
  AddPcd();

  auto& Cpu = Machine().CpuidLeaves;
  Cpu[{CPUID_VERSION_INFO, 0}].Edx = kCpuidEdxMtrr;
  Cpu[{CPUID_EXTENDED_FUNCTION, 0}].Eax = CPUID_ADDRESS_SIZES;
  Cpu[{CPUID_ADDRESS_SIZES, 0}].Eax = 40;
  // Eight variable pairs; CacheType walks the same number, so the two must change together.
  Machine().Msrs[MSR_IA32_MTRRCAP] = kMtrrCapFixed | 8;

  // Only the header has memory behind it, not the 12 MiB that FvLength claims. That length puts
  // the end of the volume at 0x1500000, the lowest PEI memory base the memory tests expect.
  auto& Volume = *reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER*>(
      Machine().AddMemory(0x900000, sizeof(EFI_FIRMWARE_VOLUME_HEADER)));
  Volume.FileSystemGuid = kFirmwareFileSystem2Guid;
  Volume.FvLength = 0xC00000;
  Volume.Signature = EFI_FVH_SIGNATURE;
  Volume.Attributes = 4 << 16;  // 16-byte alignment.
  // A nonzero fill makes it visible whether the code cleared the page.
  std::fill_n(Machine().AddMemory(0x806000, 0x1000), 0x1000, 0xAA);

  // FwCfg then stays empty, and Run takes that as the sign to add no table.
  if (!Config.FwCfg) return;
  FwCfg.emplace();
  FwCfg->SetItem(kFwCfgItemBootCpuCount,
                 {static_cast<UINT8>(Config.BootCpus), static_cast<UINT8>(Config.BootCpus >> 8)});
  // The top bit of byte 3 says that S3 is offered.
  if (Config.S3Offered)
    FwCfg->AddFile("etc/system-states", std::vector<UINT8>{0, 0, 0, 0x80, 0, 0});
}

// The E820 file is added only here, so that SetE820 can still replace the default after Boot.
void BoardTest::Run() {
  if (FwCfg) {
    if (!mE820) {
      // Low RAM in the table stops at 0xB0000000 even if CMOS reports more, as with a LowRam of 3
      // GiB.
      std::vector<E820_ENTRY> Table{{0, std::min<UINT64>(mConfig.LowRam, 0xB0000000), kE820Ram}};
      if (mConfig.HighRam != 0) Table.push_back({4_GiB, mConfig.HighRam, kE820Ram});
      mE820 = Entries(Table);
    }
    FwCfg->AddFile("etc/e820", *mE820);
  }
  // A failed ASSERT_EQ leaves Run only; the test body that called it goes on.
  ASSERT_EQ(BoardInitPeiImageEntry(nullptr, Pei.Table()), EFI_SUCCESS);
}

void BoardTest::SetE820(const std::vector<E820_ENTRY>& Table) { mE820 = Entries(Table); }
void BoardTest::SetE820Bytes(std::vector<UINT8> Bytes) { mE820 = std::move(Bytes); }

void BoardTest::AddCmos(const GuestConfig& Config) {
  // CMOS counts 64 KiB units above 16 MiB: 512 MiB gives 0x1F00, stored as 0x00 and 0x1F. LowRam
  // must be at least 16 MiB, or the subtraction wraps.
  const UINT64 Low = (Config.LowRam - 16_MiB) / 64_KiB;
  const UINT64 High = Config.HighRam / 64_KiB;
  mCmos[kCmosRamAbove16MiB] = static_cast<UINT8>(Low);
  mCmos[kCmosRamAbove16MiB + 1] = static_cast<UINT8>(Low >> 8);
  // Three bytes of 64 KiB units, low byte first: 1 GiB is 0x4000, stored as 0x00, 0x40, 0x00.
  for (UINT8 Byte = 0; Byte < 3; ++Byte) {
    mCmos[kCmosRamAbove4GiB + Byte] = static_cast<UINT8>(High >> (8 * Byte));
  }
  mCmos[kCmosShutdownStatus] = Config.Waking ? kCmosShutdownS3 : 0;
  Machine().Ports.push_back({kCmosIndexPort, 2,
                             [this](UINT64 Port, UINTN) -> UINT64 {
                               return Port == kCmosDataPort ? mCmos[mCmosIndex] : mCmosIndex;
                             },
                             [this](UINT64 Port, UINTN, UINT64 Value) {
                               if (Port == kCmosIndexPort) {
                                 // The top bit of the index port is not part of the index;
                                 // dropping it also keeps the index inside the 128 bytes.
                                 mCmosIndex = Value & 0x7F;
                               } else {
                                 mCmos[mCmosIndex] = static_cast<UINT8>(Value);
                               }
                             }});
}

void BoardTest::AddPci(const GuestConfig& Config) {
  const auto Put = [this](UINTN Address, UINT32 Value, UINTN Width) {
    // One byte per map entry, lowest first, so a register can be written in one width and read in
    // another.
    for (UINTN Byte = 0; Byte < Width; ++Byte) mPci[Address + Byte] = Value >> (8 * Byte);
  };
  Put(kHostBridgeDeviceIdRegister, Config.HostBridge, 2);
  const Chipset& Chips = Config.HostBridge == kQ35DeviceId ? kQ35Chipset : kI440FxChipset;
  Put(Chips.PmBaseRegister, 1, 4);

  Machine().Ports.push_back(
      {kPciAddressPort, 4, [this](UINT64, UINTN) -> UINT64 { return mPciAddress; },
       [this](UINT64, UINTN, UINT64 Value) { mPciAddress = static_cast<UINT32>(Value); }});
  // The handlers run long after Boot has returned, and its argument may be a temporary, so the
  // write handler holds Config by value.
  Machine().Ports.push_back(
      {kPciDataPort, 4,
       [this](UINT64 Port, UINTN Width) -> UINT64 {
         const UINTN Address = ConfigurationAddress(mPciAddress, static_cast<UINT16>(Port));
         UINT64 Value = 0;
         // A register nobody has written reads as zero, because the map's operator creates the
         // missing byte.
         for (UINTN Byte = 0; Byte < Width; ++Byte)
           Value |= UINT64{mPci[Address + Byte]} << (8 * Byte);
         return Value;
       },
       [this, Config, Put](UINT64 Port, UINTN Width, UINT64 Value) {
         const UINTN Address = ConfigurationAddress(mPciAddress, static_cast<UINT16>(Port));
         if (Config.HostBridge == kQ35DeviceId && Address == HostBridgeRegister(0x50)) {
           // Whatever the code writes, the register takes the size on offer in MiB, or 0xFFFF for
           // none. The code can thus probe with a write and read the answer back.
           Value = Config.ExtendedTsegMb != 0 ? Config.ExtendedTsegMb : 0xFFFF;
         } else if (Config.HostBridge == kQ35DeviceId && Address == HostBridgeRegister(0x9C)) {
           // The same scheme: 0x01 says that SMRAM at the default SMBASE exists, 0xFF that it does
           // not.
           Value = Config.SmramAtDefaultSmbase ? 0x01 : 0xFF;
         }
         Put(Address, static_cast<UINT32>(Value), Width);
       }});
}

// The modern interface: a selector names a processor, whose status and number can be read.
void BoardTest::AddHotplug(const GuestConfig& Config) {
  using namespace CpuHotplug;
  const UINT16 Base =
      (Config.HostBridge == kQ35DeviceId ? kQ35Chipset : kI440FxChipset).CpuHotplugPort;
  Machine().Ports.push_back(
      {Base, 12,
       [this, Base, Config](UINT64 Port, UINTN) -> UINT64 {
         const bool Valid = mHotplugSelector < Config.PossibleCpus;
         switch (Port - Base) {
           case kCommandData2:
             // Until a selector has been written, the block shows the old interface, a bitmap of
             // present processors: two give 0b11. With LegacyHotplug it never switches over. The
             // shift needs BootCpus below 32.
             return mModernHotplug && !Config.LegacyHotplug ? 0 : (1U << Config.BootCpus) - 1;
           case kStatus:
             return Valid && mHotplugSelector <
                                 (Config.EnabledCpus != 0 ? Config.EnabledCpus : Config.BootCpus)
                        ? kStatusEnabled
                        : 0;
           case kCommandData:
             // A selector past the last possible processor reads back as 0, which shows a scan
             // counting upwards that it has reached the end.
             return Valid ? mHotplugSelector : 0;
         }
         return 0;
       },
       [this, Base](UINT64 Port, UINTN, UINT64 Value) {
         if (Port - Base == kSelector) {
           mHotplugSelector = static_cast<UINT32>(Value);
           mModernHotplug = true;
         }
       }});
}

void BoardTest::AddPcd() {
  mSettings.Values[PcdMaxCpuCount.Number] = 64;
  mSettings.Values[PcdPci64Size.Number] = 32_GiB;
  mSettings.Values[PcdQ35TsegMbytes.Number] = 8;
  Pei.Install(PCD_PPI::kGuid, &mSettings.Ppi());
}

// An unset value and a stored zero both give 0; WasSet tells whether the code wrote it.
UINT64 BoardTest::Setting(UINTN Token) const {
  const auto Found = mSettings.Values.find(Token);
  return Found == mSettings.Values.end() ? 0 : Found->second;
}

// Uses find, since this const method cannot let the map create missing bytes.
UINT32 BoardTest::PciRegister32(UINTN Address) const {
  UINT32 Value = 0;
  for (UINTN Byte = 0; Byte < 4; ++Byte) {
    const auto Found = mPci.find(Address + Byte);
    Value |= UINT32{Found == mPci.end() ? UINT8{0} : Found->second} << (8 * Byte);
  }
  return Value;
}

std::vector<BoardTest::Resource> BoardTest::Resources() const {
  std::vector<Resource> Found;
  for (const auto* Hob : Pei.HobsOfType(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR)) {
    const auto& Resource = *reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR*>(Hob);
    Found.push_back({Resource.ResourceType, Resource.ResourceAttribute, Resource.PhysicalStart,
                     Resource.ResourceLength});
  }
  return Found;
}

std::vector<BoardTest::Allocation> BoardTest::Allocations() const {
  std::vector<Allocation> Found;
  for (const auto* Hob : Pei.HobsOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION)) {
    const auto& Memory = reinterpret_cast<const EFI_HOB_MEMORY_ALLOCATION*>(Hob)->AllocDescriptor;
    Found.push_back(
        {Memory.MemoryBaseAddress, Memory.MemoryLength, static_cast<UINT32>(Memory.MemoryType)});
  }
  return Found;
}

// Repeats the processor's lookup: uncached while the MTRRs are off, then the fixed ranges below 1
// MiB if they are on, then the variable pairs, and last the default type.
UINT8 BoardTest::CacheType(UINT64 Address) const {
  auto& Msrs = Machine().Msrs;
  const UINT64 Default = Msrs[MSR_IA32_MTRR_DEF_TYPE];
  if ((Default & kMtrrDefTypeEnable) == 0) return CacheUncacheable;
  if (Address < 1_MiB && (Default & kMtrrDefTypeFixedEnable) != 0) {
    constexpr UINT32 k64KiB = 0x250, k16KiB = 0x258, k4KiB = 0x268;
    const auto Byte = [&](UINT32 Msr, UINT64 Index) {
      return static_cast<UINT8>(Msrs[Msr] >> (8 * Index));
    };
    if (Address < 0x80000) return Byte(k64KiB, Address / 64_KiB);
    if (Address < 0xC0000) {
      // For 0xA0000 the unit is 8, which is byte 0 of the second register, 0x259.
      const UINT64 Unit = (Address - 0x80000) / 16_KiB;
      return Byte(k16KiB + static_cast<UINT32>(Unit / 8), Unit % 8);
    }
    // For 0xFFFFF the unit is 63, which is byte 7 of register 0x26F.
    const UINT64 Unit = (Address - 0xC0000) / 4_KiB;
    return Byte(k4KiB + static_cast<UINT32>(Unit / 8), Unit % 8);
  }
  std::optional<UINT8> Type;
  for (UINT32 Pair = 0; Pair < 8; ++Pair) {
    const UINT64 Base = Msrs[MSR_IA32_MTRR_PHYSBASE0 + 2 * Pair];
    const UINT64 Mask = Msrs[MSR_IA32_MTRR_PHYSMASK0 + 2 * Pair];
    if ((Mask & kMtrrMaskValid) == 0) continue;
    // Drops the valid flag and the other low bits, leaving the address bits that must match the
    // base.
    const UINT64 Bits = Mask & ~UINT64{0xFFF};
    if ((Address & Bits) != (Base & Bits)) continue;
    const UINT8 PairType = Base & 0xFF;
    // Where pairs overlap, uncacheable wins whichever comes first; otherwise the later pair
    // counts.
    Type = Type && *Type == CacheUncacheable ? *Type : PairType;
  }
  return Type.value_or(static_cast<UINT8>(Default & 0xFF));
}
