// The checks of communication buffers, over a host firmware with a scripted MM table and SMRAM.
#include <cstdlib>
#include <cstring>
#include <map>

#include <Guid/MemoryAttributesTable.h>
#include <Host/DxeTest.h>
#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Library/ImageEntry.h>
#include <Library/MmServicesTableLib.h>
#include <Library/SmmMemLib.h>
#include <Protocol/MmEndOfDxe.h>
#include <Protocol/MmReadyToLock.h>
#include <Protocol/SmmAccess2.h>
#include <Protocol/SmmBase2.h>

namespace {

using testing::HasSubstr;

std::string AsciiText(const CHAR8* Format, const auto&... Values) {
  CHAR8 Buffer[256];
  AsciiFormat(Buffer, sizeof Buffer, Format, Values...);
  return Buffer;
}

// SMRAM is a host buffer, and MM pool is cut from it.
alignas(EFI_PAGE_SIZE) UINT8 mSmram[64 * 1024];
UINTN mSmramUsed = 0;
UINTN mMmFrees = 0;
// By the protocols' first words, which differ for the two of them.
std::map<UINT32, EFI_MM_NOTIFY_FN> mNotifications;

const UINT64 kSmramBase = ToAddress(mSmram);
const UINT64 kSmramSize = sizeof mSmram;

EFI_STATUS EFIAPI MmAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, void** Buffer) {
  EXPECT_EQ(Type, EfiRuntimeServicesData);
  if (mSmramUsed + Size > sizeof mSmram) return EFI_OUT_OF_RESOURCES;
  *Buffer = &mSmram[mSmramUsed];
  mSmramUsed += AlignUp(Size, 16);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI MmFreePool(void* Buffer) {
  EXPECT_LT(ToAddress(Buffer) - kSmramBase, kSmramSize);
  ++mMmFrees;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI MmRegisterProtocolNotify(const EFI_GUID* Protocol, EFI_MM_NOTIFY_FN Function,
                                           void** Registration) {
  *Registration = &mNotifications;
  mNotifications[Protocol->Data1] = Function;
  return EFI_SUCCESS;
}

EFI_MM_SYSTEM_TABLE mMmst{.MmAllocatePool = MmAllocatePool,
                          .MmFreePool = MmFreePool,
                          .MmRegisterProtocolNotify = MmRegisterProtocolNotify};

EFI_STATUS EFIAPI GetSmstLocation(const EFI_SMM_BASE2_PROTOCOL*, EFI_MM_SYSTEM_TABLE** Smst) {
  *Smst = &mMmst;
  return EFI_SUCCESS;
}
const EFI_SMM_BASE2_PROTOCOL mBase{.GetSmstLocation = GetSmstLocation};

EFI_STATUS EFIAPI GetCapabilities(const EFI_SMM_ACCESS2_PROTOCOL*, UINTN* Size,
                                  EFI_SMRAM_DESCRIPTOR* Map) {
  const UINTN Needed = sizeof(EFI_SMRAM_DESCRIPTOR);
  if (std::exchange(*Size, Needed) < Needed) return EFI_BUFFER_TOO_SMALL;
  *Map = {kSmramBase, kSmramBase, kSmramSize, EFI_SMRAM_CLOSED};
  return EFI_SUCCESS;
}
EFI_SMM_ACCESS2_PROTOCOL mAccess{.GetCapabilities = GetCapabilities};

constexpr UINT64 kRuntimeData = 0x7F000000;
constexpr UINT64 kUntested = 0x7E000000;

EFI_STATUS EFIAPI GetMemorySpaceMap(UINTN* Count, EFI_GCD_MEMORY_SPACE_DESCRIPTOR** Map) {
  const EFI_GCD_MEMORY_SPACE_DESCRIPTOR Descriptors[] = {
      {kUntested, 0x100000, 3ULL << 56, 0, EfiGcdMemoryTypeReserved, nullptr, nullptr},
      {kRuntimeData, 0x100000, 7ULL << 56, 0, EfiGcdMemoryTypeReserved, nullptr, nullptr},
  };
  *Count = std::size(Descriptors);
  gBS->AllocatePool(EfiBootServicesData, sizeof Descriptors, reinterpret_cast<void**>(Map));
  std::memcpy(*Map, Descriptors, sizeof Descriptors);
  return EFI_SUCCESS;
}

class SmmMemLibTest : public DxeTest {
 protected:
  void SetUp() override {
    gMmst = &mMmst;  // The host firmware's own records come from pool too.
    Install(mBase);
    Install(mAccess);
    constexpr UINT32 kMaximumExtendedLeaf = 0x80000000, kAddressSizes = 0x80000008;
    Machine().CpuidLeaves[{kMaximumExtendedLeaf, 0}] = {kAddressSizes, 0, 0, 0};
    Machine().CpuidLeaves[{kAddressSizes, 0}] = {AddressBits(), 0, 0, 0};
    Memory.Map = {{EfiRuntimeServicesData, kRuntimeData, 0, 16, EFI_MEMORY_RUNTIME},
                  {EfiUnusableMemory, kUntested, 0, 256, 0},
                  {EfiReservedMemoryType, kUntested + 0x80000, 0, 16, 0}};
    RunLibraryConstructors();
  }

  // Wide enough for the host's addresses.
  virtual UINT32 AddressBits() const { return 48; }

  void Notify(const EFI_GUID& Protocol) {
    ASSERT_NE(mNotifications[Protocol.Data1], nullptr);
    mNotifications[Protocol.Data1](&Protocol, nullptr, nullptr);
  }
  void Lock() {
    Notify(kMmEndOfDxeProtocolGuid);
    Notify(kMmReadyToLockProtocolGuid);
  }
  bool Accepts(UINT64 Buffer, UINT64 Length) {
    Machine().DebugLog.clear();
    return SmmIsBufferOutsideSmmValid(Buffer, Length);
  }
};

TEST_F(SmmMemLibTest, RefusesWhatTouchesSmram) {
  EXPECT_TRUE(Accepts(kSmramBase - 0x100, 0x100));
  EXPECT_FALSE(Accepts(kSmramBase - 0x100, 0x101));
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr(AsciiText("SmmIsBufferOutsideSmmValid: Overlap: Buffer (0x%lx) - Length "
                                  "(0x101), CpuStart (0x%lx) - PhysicalSize (0x10000)\r\n",
                                  kSmramBase - 0x100, kSmramBase)));
  EXPECT_FALSE(Accepts(kSmramBase + kSmramSize - 1, 0));
  EXPECT_TRUE(Accepts(kSmramBase - 1, 0));
  EXPECT_TRUE(Accepts(kSmramBase + kSmramSize, 0x10));
}

class NarrowAddressTest : public SmmMemLibTest {
  UINT32 AddressBits() const override { return 39; }
};

TEST_F(NarrowAddressTest, RefusesWhatPassesTheAddressWidth) {
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("mSmmMemLibInternalMaximumSupportAddress = 0x7FFFFFFFFF"));
  EXPECT_FALSE(Accepts(0x7FFFFFFF00, 0x200));
  EXPECT_THAT(Machine().DebugLog, HasSubstr("Overflow: Buffer (0x7FFFFFFF00) - Length (0x200), "
                                            "MaximumSupportAddress (0x7FFFFFFFFF)"));
  EXPECT_TRUE(Accepts(0x7FFFFFFF00, 0x100));
  EXPECT_FALSE(Accepts(0, ~0ULL));
}

TEST_F(SmmMemLibTest, AfterReadyToLockOnlyCommunicationMemoryIsAccepted) {
  DxeServices.GetMemorySpaceMap = GetMemorySpaceMap;
  void* Ordinary = nullptr;
  ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 64, &Ordinary), EFI_SUCCESS);
  EXPECT_TRUE(Accepts(ToAddress(Ordinary), 64));
  Lock();
  EXPECT_FALSE(Accepts(ToAddress(Ordinary), 64));
  EXPECT_THAT(Machine().DebugLog, HasSubstr("Not in ValidCommunicationRegion"));

  EXPECT_TRUE(Accepts(kRuntimeData, 0x10000));
  EXPECT_FALSE(Accepts(kRuntimeData + 0x8000, 0x9000));  // Runs past the descriptor
  // Reserved memory, but untested.
  EXPECT_FALSE(Accepts(kUntested + 0x80000, 0x1000));
  EXPECT_THAT(Machine().DebugLog, HasSubstr("In Untested Memory Region"));
  gBS->FreePool(Ordinary);
}

TEST_F(SmmMemLibTest, ReadOnlyRuntimeMemoryIsRefused) {
  struct {
    EFI_MEMORY_ATTRIBUTES_TABLE Header;
    EFI_MEMORY_DESCRIPTOR Entries[1];
  } Table{{EFI_MEMORY_ATTRIBUTES_TABLE_VERSION, 1, sizeof(EFI_MEMORY_DESCRIPTOR), 0},
          {{EfiRuntimeServicesData, kRuntimeData + 0x8000, 0, 1, EFI_MEMORY_RO}}};
  gBS->InstallConfigurationTable(&EFI_MEMORY_ATTRIBUTES_TABLE::kGuid, &Table);
  Lock();
  EXPECT_TRUE(Accepts(kRuntimeData, 0x8000));
  EXPECT_FALSE(Accepts(kRuntimeData + 0x7000, 0x1001));
  EXPECT_THAT(Machine().DebugLog, HasSubstr("In RuntimeCode Region"));
}

TEST_F(SmmMemLibTest, PoolGoesBackWhereItCameFrom) {
  void* const InSmram = AllocPool(32);
  EXPECT_LT(ToAddress(InSmram) - kSmramBase, kSmramSize);
  const UINTN Before = mMmFrees;
  ReleasePool(InSmram);
  EXPECT_EQ(mMmFrees, Before + 1);

  void* Boot = nullptr;
  ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 32, &Boot), EFI_SUCCESS);
  const UINTN Live = Memory.LiveCount();
  ReleasePool(Boot);
  EXPECT_EQ(Memory.LiveCount(), Live - 1);
  EXPECT_EQ(mMmFrees, Before + 1);
}

TEST_F(SmmMemLibTest, TheDestructorCancelsTheNotifications) {
  RunLibraryDestructors();
  EXPECT_EQ(mNotifications[kMmEndOfDxeProtocolGuid.Data1], nullptr);
  EXPECT_EQ(mNotifications[kMmReadyToLockProtocolGuid.Data1], nullptr);
}

}  // namespace
