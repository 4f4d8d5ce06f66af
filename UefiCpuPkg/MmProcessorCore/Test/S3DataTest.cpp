// The processors' S3 data: the copy into SMRAM, and the replay of register tables on a fake
// processor and, for the semaphores, on host threads.
#include <array>
#include <string>
#include <thread>
#include <vector>

#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Host/MmTest.h>
#include <Library/MtrrLib.h>

#include "S3Data.h"

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::Not;

CPU_REGISTER_TABLE_ENTRY MsrEntry(UINT32 Index, UINT8 Start, UINT8 Length, UINT64 Value,
                                  bool TestFirst = false) {
  return {Msr, Index, Start, Length, TestFirst, 0, 0, Value};
}

class S3DataTest : public MmTest {
 protected:
  S3DataTest() { Machine().Msrs[0x1B] = 0xFEE00800; }  // An enabled xAPIC.

  // Two processors in one package, whose second table holds Entries.
  void Describe(std::vector<CPU_REGISTER_TABLE_ENTRY> Entries) {
    mEntries = std::move(Entries);
    mTables[0] = {0, 0, 0, 1, 0};
    mTables[1] = {static_cast<UINT32>(mEntries.size()), 0,
                  static_cast<UINT32>(mEntries.size() * sizeof(CPU_REGISTER_TABLE_ENTRY)), 0,
                  ToAddress(mEntries.data())};
    mData = {.StartupVector = 0x8000,
             .GdtrProfile = ToAddress(&mGdtr),
             .IdtrProfile = ToAddress(&mIdtr),
             .StackAddress = 0,
             .StackSize = 0x1000,
             .NumberOfCpus = 2,
             .MtrrTable = ToAddress(&mMtrrs),
             .PreSmmInitRegisterTable = ToAddress(mTables.data()),
             .RegisterTable = ToAddress(mTables.data()),
             .ApMachineCheckHandlerBase = 0,
             .ApMachineCheckHandlerSize = 0,
             .Reserved = 0,
             .CpuStatus = {1, 2, 2, 0, ToAddress(&mValidCores)},
             .ApLocation = ToAddress(mLocations.data())};
  }

  std::vector<CPU_REGISTER_TABLE_ENTRY> mEntries;
  std::array<CPU_REGISTER_TABLE, 2> mTables{};
  std::array<EFI_CPU_PHYSICAL_LOCATION, 2> mLocations{{{0, 0, 1}, {0, 0, 0}}};
  UINT32 mValidCores = 2;
  UINT64 mGdt[4] = {0, 0x00CF9B000000FFFF, 0x00CF93000000FFFF, 0x00AF9B000000FFFF};
  UINT64 mIdt[2] = {0x1111, 0x2222};
  DESCRIPTOR_REGISTER mGdtr{sizeof mGdt - 1, ToAddress(mGdt)};
  DESCRIPTOR_REGISTER mIdtr{sizeof mIdt - 1, ToAddress(mIdt)};
  MTRR_FULL_SETTINGS mMtrrs{};
  ACPI_CPU_DATA mData{};
};

TEST_F(S3DataTest, TheCopyLeadsOnlyIntoItsOwnMemory) {
  Describe({MsrEntry(0x10, 0, 64, 7)});
  CopyS3CpuData(ToAddress(&mData));
  mEntries[0].Value = 9;
  mGdt[1] = 0;
  mIdt[0] = 0;

  const auto* const Tables = ToPointer<CPU_REGISTER_TABLE>(mAcpiCpuData.RegisterTable);
  ASSERT_NE(Tables, mTables.data());
  const auto* const Entries = ToPointer<CPU_REGISTER_TABLE_ENTRY>(Tables[1].RegisterTableEntry);
  ASSERT_NE(Entries, mEntries.data());
  EXPECT_EQ(Entries[0].Value, 7U);
  const DESCRIPTOR_REGISTER Gdtr = *ToPointer<DESCRIPTOR_REGISTER>(mAcpiCpuData.GdtrProfile);
  const DESCRIPTOR_REGISTER Idtr = *ToPointer<DESCRIPTOR_REGISTER>(mAcpiCpuData.IdtrProfile);
  const UINT64 GdtBase = Gdtr.Base, IdtBase = Idtr.Base;
  EXPECT_EQ(Gdtr.Limit + 0U, sizeof mGdt - 1);
  EXPECT_EQ(ToPointer<UINT64>(GdtBase)[1], 0x00CF9B000000FFFFU);
  EXPECT_EQ(IdtBase, GdtBase + sizeof mGdt) << "one block: the GDT, then the IDT";
  EXPECT_EQ(ToPointer<UINT64>(IdtBase)[0], 0x1111U);
  EXPECT_NE(mAcpiCpuData.ApLocation, ToAddress(mLocations.data()));
  EXPECT_NE(mCpuFlags.PackageSemaphoreCount, nullptr);

  CopyS3CpuData(0);
  EXPECT_EQ(mAcpiCpuData.NumberOfCpus, 0U);
}

TEST_F(S3DataTest, RegistersChangeOnlyInTheirFields) {
  Machine().Msrs[0x123] = 0xF0;
  Machine().Cr4 = 0;
  Machine().Mmio.push_back({0xFED00000, 0x1000, [](UINT64, UINTN) { return UINT64{0xFF00}; },
                            [](UINT64 Address, UINTN, UINT64 Value) {
                              Machine().Log.push_back("mmio " + std::to_string(Address) + " " +
                                                      std::to_string(Value));
                            }});
  Describe({MsrEntry(0x123, 4, 4, 0xF, true),
            MsrEntry(0x123, 0, 4, 5),
            MsrEntry(0x200, 0, 64, 0x1234567890, true),
            {ControlRegister, 8, 0, 1, false, 0, 0, 1},
            {ControlRegister, 4, 9, 1, false, 0, 0, 1},
            {MemoryMapped, 0xFED00010, 4, 4, false, 0, 0, 0xA},
            {static_cast<REGISTER_TYPE>(9), 0, 0, 0, false, 0, 0, 0}});
  CopyS3CpuData(ToAddress(&mData));
  Machine().Log.clear();
  ReplayRegisterTable(false);
  EXPECT_THAT(Machine().Log,
              ElementsAre("wrmsr 123 f5", "wrmsr 200 1234567890", "cr4 200",
                          "mmio " + std::to_string(0xFED00010) + " " + std::to_string(0xFFA0)));
}

TEST_F(S3DataTest, OnlyTheEntriesThatATableAllocatedAreReplayed) {
  Machine().Msrs[0x10] = 0;
  Machine().Msrs[0x11] = 0;
  Describe({MsrEntry(0x10, 0, 64, 7), MsrEntry(0x11, 0, 64, 8)});
  struct Case {
    const char* Name;
    UINT32 Count;
    UINT32 AllocatedSize;
    std::vector<std::string> Writes;
  };
  for (const Case& Each : {
           Case{"more entries than bytes", 5, sizeof(CPU_REGISTER_TABLE_ENTRY), {"wrmsr 10 7"}},
           Case{"a part of an entry", 2, sizeof(CPU_REGISTER_TABLE_ENTRY) + 8, {"wrmsr 10 7"}},
           Case{"nothing allocated", 2, 0, {}},
       }) {
    SCOPED_TRACE(Each.Name);
    mTables[1].TableLength = Each.Count;
    mTables[1].AllocatedSize = Each.AllocatedSize;
    CopyS3CpuData(ToAddress(&mData));
    Machine().Log.clear();
    ReplayRegisterTable(false);
    EXPECT_EQ(Machine().Log, Each.Writes);
  }
}

TEST_F(S3DataTest, APackageSemaphoreWaitsForEveryThreadOfItsValidCores) {
  Describe({{Semaphore, 0, 0, 0, false, 0, 0, kPackageDependsOnThreads}});
  CopyS3CpuData(ToAddress(&mData));
  // Three arrivals of the other threads are there already: the fourth wait is the own increment.
  mCpuFlags.PackageSemaphoreCount[0] = 3;
  ReplayRegisterTable(false);
  EXPECT_THAT(
      std::vector<UINT32>(mCpuFlags.PackageSemaphoreCount, mCpuFlags.PackageSemaphoreCount + 4),
      ElementsAre(0U, 1U, 1U, 1U));
}

TEST_F(S3DataTest, TheThreadsOfACoreMeetAndGoOnTogether) {
  Describe({});
  CopyS3CpuData(ToAddress(&mData));
  const CPU_REGISTER_TABLE_ENTRY Entries[] = {
      {Semaphore, 0, 0, 0, false, 0, 0, kCoreDependsOnThreads},
      {Semaphore, 0, 0, 0, false, 0, 0, kPackageDependsOnThreads}};
  const CPU_REGISTER_TABLE Table{2, 0, sizeof Entries, 0, ToAddress(Entries)};
  std::vector<std::thread> Threads;
  for (UINT32 Core = 0; Core < 2; ++Core) {
    for (UINT32 Thread = 0; Thread < 2; ++Thread) {
      Threads.emplace_back([&, Core, Thread] {
        const EFI_CPU_PHYSICAL_LOCATION Location{0, Core, Thread};
        ProgramProcessorRegister(Table, &Location);
      });
    }
  }
  for (std::thread& Each : Threads) Each.join();
  for (UINTN Index = 0; Index < 4; ++Index) {
    EXPECT_EQ(mCpuFlags.CoreSemaphoreCount[Index], 0U);
    EXPECT_EQ(mCpuFlags.PackageSemaphoreCount[Index], 0U);
  }
}

}  // namespace
