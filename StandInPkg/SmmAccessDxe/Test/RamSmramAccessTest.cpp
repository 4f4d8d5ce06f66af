// The SMM access protocol of the build without SMRAM: one block of runtime code, whose states
// follow the calls, and the variable flash listed for the operating system.
#include <vector>

#include <Host/DxeTest.h>
#include <Platform/MemoryMap.h>
#include <Protocol/SmmAccess2.h>

// Runs the driver's entry point in front of each test, with the two memory space services replaced
// by stubs that record their calls, and then works through the protocol it installed. One test
// follows the open, closed and locked states in the descriptor; the other compares the recorded
// calls.
EFI_STATUS RamSmramAccessMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {

struct SpaceCall {
  const char* Service;
  UINT64 Base, Length, Attributes;
  friend bool operator==(const SpaceCall&, const SpaceCall&) = default;
};
std::vector<SpaceCall> mSpaceCalls;

class RamSmramAccessTest : public DxeTest {
 protected:
  void SetUp() override {
    // A service pointer takes only a lambda without captures, so the stubs record into a variable
    // outside the fixture.
    DxeServices.AddMemorySpace = [](EFI_GCD_MEMORY_TYPE Type, EFI_PHYSICAL_ADDRESS Base,
                                    UINT64 Length, UINT64 Capabilities) EFIAPI {
      EXPECT_EQ(Type, EfiGcdMemoryTypeMemoryMappedIo);
      mSpaceCalls.push_back({"add", Base, Length, Capabilities});
      return EFI_SUCCESS;
    };
    DxeServices.SetMemorySpaceAttributes = [](EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                                              UINT64 Attributes) EFIAPI {
      mSpaceCalls.push_back({"set", Base, Length, Attributes});
      return EFI_SUCCESS;
    };
    // The entry point calls the services through gDS, so the stubs have to be in place first.
    gDS = &DxeServices;
    ASSERT_EQ(RamSmramAccessMain(gImageHandle, gST), EFI_SUCCESS);
    ASSERT_EQ(LocateProtocol(mAccess), EFI_SUCCESS);
  }

  // Offers room for two descriptors, so that the returned size shows that there is just one.
  EFI_SMRAM_DESCRIPTOR Block() {
    EFI_SMRAM_DESCRIPTOR Map[2]{};
    UINTN Size = sizeof Map;
    EXPECT_EQ(mAccess->GetCapabilities(mAccess, &Size, Map), EFI_SUCCESS);
    EXPECT_EQ(Size, sizeof Map[0]);
    return Map[0];
  }

  EFI_SMM_ACCESS2_PROTOCOL* mAccess = nullptr;
};

TEST_F(RamSmramAccessTest, MmGetsOneBlockOfRuntimeCode) {
  const EFI_SMRAM_DESCRIPTOR First = Block();
  EXPECT_EQ(First.CpuStart, First.PhysicalStart);
  EXPECT_EQ(First.PhysicalSize, 8_MiB);
  EXPECT_EQ(Memory.TypeOf(ToPointer(First.CpuStart)), EfiRuntimeServicesCode);
  EXPECT_EQ(First.RegionState, EFI_SMRAM_CLOSED | EFI_CACHEABLE);

  // One byte too few, and no buffer: the size is judged before the null pointer, which lets a
  // caller ask for the size first.
  UINTN Size = sizeof First - 1;
  EXPECT_EQ(mAccess->GetCapabilities(mAccess, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof First);

  // The states follow the calls, and a lock holds until the next boot.
  ASSERT_EQ(mAccess->Open(mAccess), EFI_SUCCESS);
  EXPECT_EQ(Block().RegionState, EFI_SMRAM_OPEN | EFI_CACHEABLE);
  // An open block cannot be locked; it has to be closed first.
  EXPECT_EQ(mAccess->Lock(mAccess), EFI_DEVICE_ERROR);
  ASSERT_EQ(mAccess->Close(mAccess), EFI_SUCCESS);
  ASSERT_EQ(mAccess->Lock(mAccess), EFI_SUCCESS);
  EXPECT_EQ(Block().RegionState, EFI_SMRAM_CLOSED | EFI_SMRAM_LOCKED | EFI_CACHEABLE);
  // The refused call must also leave OpenState false, which is checked below.
  EXPECT_EQ(mAccess->Open(mAccess), EFI_DEVICE_ERROR);
  EXPECT_TRUE(mAccess->LockState);
  EXPECT_FALSE(mAccess->OpenState);
  EXPECT_EQ(Block().PhysicalStart, First.PhysicalStart);
}

TEST_F(RamSmramAccessTest, TheVariableFlashIsListedAsRuntimeMmio) {
  constexpr UINT64 kRuntimeUc = EFI_MEMORY_UC | EFI_MEMORY_RUNTIME;
  // The order counts: the range must be added with these capabilities before the attributes can be
  // set on it.
  EXPECT_EQ(mSpaceCalls, (std::vector<SpaceCall>{{"add", 0xFFE00000, 0x20000, kRuntimeUc},
                                                 {"set", 0xFFE00000, 0x20000, kRuntimeUc}}));
}

}  // namespace
