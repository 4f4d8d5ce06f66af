// Save-state access over the maps of two present processors, one of each layout, and one absent.
#include <array>
#include <cstring>

#include <Host/HostTest.h>
#include <Library/SmmCpuFeaturesLib.h>

#include "SaveState.h"

namespace {

using enum EFI_MM_SAVE_STATE_REGISTER;

class SaveStateTest : public testing::Test {
 protected:
  SaveStateTest() {
    const UINT32 Revision64 = 0x00020064;
    std::memcpy(mMaps[1].data() + kSaveStateRevisionOffset, &Revision64, sizeof Revision64);
  }

  template <typename T>
  void Put(UINTN Cpu, UINTN Offset, T Value) {
    std::memcpy(mMaps[Cpu].data() + Offset, &Value, sizeof Value);
  }
  template <typename T>
  T Get(UINTN Cpu, UINTN Offset) {
    T Value;
    std::memcpy(&Value, mMaps[Cpu].data() + Offset, sizeof Value);
    return Value;
  }

  std::array<std::array<UINT8, 0x400>, 3> mMaps{};
  void* mStates[3] = {mMaps[0].data(), mMaps[1].data(), mMaps[2].data()};
  EFI_PROCESSOR_INFORMATION mInfo[3] = {{.ProcessorId = 0}, {.ProcessorId = 1}, {.ProcessorId = 2}};
  static bool IsPresent(UINTN Slot) { return Slot < 2; }  // The third did not arrive.
  SAVE_STATE_VIEW mView{3, mStates, mInfo, IsPresent};
};

TEST_F(SaveStateTest, ReadsBothHalvesOfA64BitRegister) {
  Put<UINT32>(1, 0x3F8, 0x11223344);
  Put<UINT32>(1, 0x3FC, 0x55667788);
  UINT64 Value = 0;
  ASSERT_EQ(ReadCpuSaveState(mView, 4, EFI_MM_SAVE_STATE_REGISTER_RAX, 1, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x11223344U);
  ASSERT_EQ(ReadCpuSaveState(mView, 8, EFI_MM_SAVE_STATE_REGISTER_RAX, 1, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x5566778811223344U);
  UINT8 Wide[16];
  EXPECT_EQ(ReadCpuSaveState(mView, 16, EFI_MM_SAVE_STATE_REGISTER_RAX, 1, Wide),
            EFI_INVALID_PARAMETER);
}

TEST_F(SaveStateTest, RefusesWhatALayoutOrProcessorLacks) {
  struct Case {
    UINTN Width;
    EFI_MM_SAVE_STATE_REGISTER Register;
    UINTN Cpu;
    EFI_STATUS Read;
    EFI_STATUS Write;
  };
  const Case Cases[] = {
      {8, EFI_MM_SAVE_STATE_REGISTER_R8, 0, EFI_NOT_FOUND, EFI_NOT_FOUND},
      {4, EFI_MM_SAVE_STATE_REGISTER_GDTLIMIT, 1, EFI_NOT_FOUND, EFI_UNSUPPORTED},
      {4, EFI_MM_SAVE_STATE_REGISTER_CS, 1, EFI_SUCCESS, EFI_UNSUPPORTED},
      {4, static_cast<EFI_MM_SAVE_STATE_REGISTER>(47), 1, EFI_NOT_FOUND, EFI_NOT_FOUND},
      {4, EFI_MM_SAVE_STATE_REGISTER_IO, 1, EFI_NOT_FOUND, EFI_NOT_FOUND},
      {4, EFI_MM_SAVE_STATE_REGISTER_RAX, 2, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
      {4, EFI_MM_SAVE_STATE_REGISTER_RAX, 3, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
      {4, EFI_MM_SAVE_STATE_REGISTER_PROCESSOR_ID, 1, EFI_INVALID_PARAMETER, EFI_SUCCESS},
      {8, EFI_MM_SAVE_STATE_REGISTER_PROCESSOR_ID, 2, EFI_NOT_FOUND, EFI_SUCCESS},
      {2, EFI_MM_SAVE_STATE_REGISTER_LMA, 1, EFI_INVALID_PARAMETER, EFI_SUCCESS},
  };
  for (const Case& Each : Cases) {
    UINT64 Value = 0;
    EXPECT_EQ(ReadCpuSaveState(mView, Each.Width, Each.Register, Each.Cpu, &Value), Each.Read)
        << Each.Register << " of " << Each.Cpu;
    EXPECT_EQ(WriteCpuSaveState(mView, Each.Width, Each.Register, Each.Cpu, &Value), Each.Write)
        << Each.Register << " of " << Each.Cpu;
  }
  EXPECT_EQ(ReadCpuSaveState(mView, 4, EFI_MM_SAVE_STATE_REGISTER_RAX, 0, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(SaveStateTest, WritesWhereEachLayoutKeepsTheRegister) {
  const UINT64 Rip = 0xFFFFFFFF80001234;
  ASSERT_EQ(WriteCpuSaveState(mView, 8, EFI_MM_SAVE_STATE_REGISTER_RIP, 1, &Rip), EFI_SUCCESS);
  EXPECT_EQ(Get<UINT64>(1, 0x378), Rip);
  ASSERT_EQ(WriteCpuSaveState(mView, 4, EFI_MM_SAVE_STATE_REGISTER_RIP, 0, &Rip), EFI_SUCCESS);
  EXPECT_EQ(Get<UINT32>(0, 0x3F0), 0x80001234U);
  EXPECT_EQ(WriteCpuSaveState(mView, 8, EFI_MM_SAVE_STATE_REGISTER_RIP, 0, &Rip),
            EFI_INVALID_PARAMETER)
      << "the 32-bit map keeps four bytes";

  UINT8 Mode = 0;
  ASSERT_EQ(ReadCpuSaveState(mView, 1, EFI_MM_SAVE_STATE_REGISTER_LMA, 1, &Mode), EFI_SUCCESS);
  EXPECT_EQ(Mode, 64);
  ASSERT_EQ(ReadCpuSaveState(mView, 1, EFI_MM_SAVE_STATE_REGISTER_LMA, 0, &Mode), EFI_SUCCESS);
  EXPECT_EQ(Mode, 32);
  UINT64 Id = 0;
  ASSERT_EQ(ReadCpuSaveState(mView, 8, EFI_MM_SAVE_STATE_REGISTER_PROCESSOR_ID, 1, &Id),
            EFI_SUCCESS);
  EXPECT_EQ(Id, 1U);
}

}  // namespace
