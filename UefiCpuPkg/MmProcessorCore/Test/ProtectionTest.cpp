// The protection that the first MMI after ready-to-lock applies, on page tables in host pages.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <Base/Address.h>
#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Host/MmTest.h>
#include <Register/Paging.h>
#include <Uefi/Memory.h>

#include "CpuPrivate.h"
#include "Protection.h"
#include "Rendezvous.h"

namespace {

using testing::HasSubstr;

std::vector<void*> mArena;
void* ArenaPages(UINTN Pages) {
  void* const Memory = std::aligned_alloc(EFI_PAGE_SIZE, Pages * EFI_PAGE_SIZE);
  std::memset(Memory, 0, Pages * EFI_PAGE_SIZE);
  mArena.push_back(Memory);
  return Memory;
}

constexpr SMRR_RANGE kSmrr{0xF000000, 0x1000000};
constexpr EFI_SMRAM_DESCRIPTOR kSmram[] = {{0xF000000, 0xF000000, 0x1000000, EFI_SMRAM_CLOSED}};
constexpr UINT64 kSmBase[] = {0xF0F8000, 0xF0FA000};

class ProtectionTest : public MmTest {
 protected:
  ProtectionTest() {
    const MM_PAGING Paging{.PhysicalAddressBits = 48,
                           .FiveLevel = false,
                           .Has1GiBPages = true,
                           .EncryptionMask = 0,
                           .Stacks = 0xF200000,
                           .StackSize = 0x6000,
                           .CpuCount = 2,
                           .Allocate = ArenaPages};
    mProtection = {.Tables = {.Root = BuildMmPageTables(Paging),
                              .FiveLevel = false,
                              .EncryptionMask = 0,
                              .XdSupported = true,
                              .PhysicalAddressBits = 48,
                              .Allocate = ArenaPages},
                   .Smrr = kSmrr,
                   .Smram = kSmram,
                   .Tiles = TILE_GEOMETRY::ForTemplate(0x291),
                   .SmBase = kSmBase,
                   .Slots = 2,
                   .GdtBase = 0xF300000,
                   .GdtSize = 2 * 184,
                   .IdtBase = 0xF301000,
                   .IdtSize = 512};
    Machine().Cr0 |= CR0_WP;
    Memory.Map = {{EfiBootServicesData, 0x100000, 0, 16, EFI_MEMORY_WB},
                  {EfiConventionalMemory, 0x110000, 0, 16, EFI_MEMORY_WB},
                  {EfiRuntimeServicesData, 0x200000, 0, 1, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME}};
    std::swap(Memory.Map[0], Memory.Map[1]);  // The capture sorts them.
  }
  ~ProtectionTest() override {
    for (void* Page : mArena) std::free(Page);
    mArena.clear();
  }

  UINT64 AttributesOf(UINT64 Address) {
    UINT64 Attributes = 0;
    EXPECT_EQ(GetPageAttributes(mProtection.Tables, Address, EFI_PAGE_SIZE, &Attributes),
              EFI_SUCCESS)
        << std::hex << Address;
    return Attributes;
  }

  // The page of the table that holds the entry mapping Address.
  UINT64 TablePageOf(UINT64 Address) {
    UINTN Level = 0;
    return AlignDown(ToAddress(LookupPageEntry(mProtection.Tables, Address, Level)), EFI_PAGE_SIZE);
  }
};

TEST_F(ProtectionTest, TheFirstMmiAfterReadyToLockProtectsMemory) {
  CaptureUefiMemoryMaps();
  mSmmReadyToLock = true;
  ProtectAfterReadyToLock();
  EXPECT_FALSE(mSmmReadyToLock);
  EXPECT_TRUE(mNxForNewMappings);

  EXPECT_EQ(AttributesOf(0x100000), EFI_MEMORY_RP | EFI_MEMORY_XP);
  EXPECT_EQ(AttributesOf(0x11F000), EFI_MEMORY_RP | EFI_MEMORY_XP) << "merged with its neighbour";
  EXPECT_EQ(AttributesOf(0x200000), EFI_MEMORY_XP);
  EXPECT_EQ(AttributesOf(0xF100000), 0U) << "SMRAM stays executable";
  EXPECT_EQ(AttributesOf(0xEFFF000), EFI_MEMORY_XP) << "the page below SMRAM, split to 4 KiB";
  EXPECT_EQ(AttributesOf(mProtection.Tables.Root), EFI_MEMORY_RO | EFI_MEMORY_XP);
  EXPECT_EQ(AttributesOf(TablePageOf(0xF100000)), EFI_MEMORY_RO | EFI_MEMORY_XP);

  EXPECT_TRUE(IsForbiddenAccess(0x108000));
  EXPECT_FALSE(IsForbiddenAccess(0x200000));
  EXPECT_THAT(Machine().DebugLog, HasSubstr("MemoryAttributesTable - NULL"));
  EXPECT_THAT(Machine().DebugLog, HasSubstr("UefiMemory protection: 0x100000 - 0x120000 Success"));
  EXPECT_EQ(Machine().Cr0 & CR0_WP, CR0_WP);
}

TEST_F(ProtectionTest, ChangesAfterTheLockLowerWriteProtectionAndProtectNewTables) {
  mSmmReadyToLock = true;
  ProtectAfterReadyToLock();
  Machine().Log.clear();

  const UINT64 Page = 8_GiB + 5 * EFI_PAGE_SIZE;
  ASSERT_EQ(SetPageAttributes(Page, EFI_PAGE_SIZE, EFI_MEMORY_RP), EFI_SUCCESS);
  EXPECT_EQ(AttributesOf(Page), EFI_MEMORY_RP | EFI_MEMORY_XP);
  EXPECT_EQ(AttributesOf(TablePageOf(Page)), EFI_MEMORY_RO | EFI_MEMORY_XP)
      << "the table made for the split is read-only too";
  ASSERT_FALSE(Machine().Log.empty());
  EXPECT_EQ(Machine().Log.front(), "cr0 80000001") << "write protection off for the edit";
  EXPECT_EQ(Machine().Cr0 & CR0_WP, CR0_WP) << "and on again";
}

}  // namespace
