// The CMOS clock behind a fake, and the change to virtual addresses.
#include <array>

#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Library/CmosLib.h>

#include "../RealTimeClock.h"
#include "../VirtualMap.h"

namespace {

using namespace Runtime;

// The CMOS: an index port and a data port over 128 registers.
class FakeCmos {
 public:
  explicit FakeCmos(UINT8 StatusB) {
    mRegisters[0x0B] = StatusB;
    mRegisters[0x0D] = 0x80;
    Machine().Ports.push_back({kCmosIndexPort, 2,
                               [this](UINT64 Port, UINTN) -> UINT64 {
                                 return Port == kCmosDataPort ? mRegisters[mIndex] : mIndex;
                               },
                               [this](UINT64 Port, UINTN, UINT64 Value) {
                                 if (Port == kCmosIndexPort) {
                                   mIndex = Value & 0x7F;
                                 } else {
                                   mRegisters[mIndex] = static_cast<UINT8>(Value);
                                 }
                               }});
  }
  UINT8& operator[](UINT8 Index) { return mRegisters[Index]; }

 private:
  std::array<UINT8, kCmosRegisterCount> mRegisters{};
  UINT8 mIndex = 0;
};

EFI_TIME Time(UINT16 Year, UINT8 Month, UINT8 Day, UINT8 Hour, UINT8 Minute, UINT8 Second) {
  return {Year, Month, Day, Hour, Minute, Second, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
}

bool SameClock(const EFI_TIME& A, const EFI_TIME& B) {
  return A.Year == B.Year && A.Month == B.Month && A.Day == B.Day && A.Hour == B.Hour &&
         A.Minute == B.Minute && A.Second == B.Second;
}

TEST(RealTimeClockTest, ReadsBcdAndTwelveHourClocks) {
  FakeCmos Cmos{0x00};  // BCD, 12 hours.
  Cmos[0x00] = 0x59;
  Cmos[0x02] = 0x07;
  Cmos[0x04] = 0x80 | 0x12;  // 12 PM is noon.
  Cmos[0x07] = 0x29;
  Cmos[0x08] = 0x02;
  Cmos[0x09] = 0x24;
  Cmos[0x32] = 0x20;
  EFI_TIME Read{};
  ASSERT_EQ(ReadClock(Read), EFI_SUCCESS);
  EXPECT_TRUE(SameClock(Read, Time(2024, 2, 29, 12, 7, 59)));
  Cmos[0x04] = 0x12;  // 12 AM is midnight.
  ASSERT_EQ(ReadClock(Read), EFI_SUCCESS);
  EXPECT_EQ(Read.Hour, 0);
}

// What is written reads back in every format, and the registers hold that format.
TEST(RealTimeClockTest, WritesInTheClocksOwnFormat) {
  for (const UINT8 StatusB : {0x02, 0x06, 0x00, 0x04}) {
    FakeCmos Cmos{StatusB};
    const EFI_TIME Evening = Time(2099, 12, 31, 23, 45, 6);
    ASSERT_EQ(WriteClock(Evening), EFI_SUCCESS);
    EFI_TIME Read{};
    ASSERT_EQ(ReadClock(Read), EFI_SUCCESS);
    EXPECT_TRUE(SameClock(Read, Evening)) << int{StatusB};
    EXPECT_EQ(Cmos[0x0B], StatusB);
    const bool IsBinary = (StatusB & 0x04) != 0;
    EXPECT_EQ(Cmos[0x02], IsBinary ? 45 : 0x45);
    EXPECT_EQ(Cmos[0x32], IsBinary ? 20 : 0x20);
  }
}

TEST(RealTimeClockTest, RefusesImpossibleTimesAndADeadClock) {
  FakeCmos Cmos{0x02};
  const EFI_TIME Bad[] = {Time(2023, 2, 29, 0, 0, 0), Time(1899, 1, 1, 0, 0, 0),
                          Time(2024, 13, 1, 0, 0, 0), Time(2024, 4, 31, 0, 0, 0),
                          Time(2024, 1, 1, 24, 0, 0), Time(2024, 1, 1, 0, 60, 0)};
  for (const EFI_TIME& Wrong : Bad) EXPECT_EQ(WriteClock(Wrong), EFI_INVALID_PARAMETER);
  EFI_TIME Zoned = Time(2000, 2, 29, 0, 0, 0);
  Zoned.TimeZone = 1441;
  EXPECT_FALSE(IsValidTime(Zoned));
  Zoned.TimeZone = -1440;
  EXPECT_TRUE(IsValidTime(Zoned));

  EFI_TIME Read{};
  Cmos[0x0D] = 0;  // The battery is flat.
  EXPECT_EQ(ReadClock(Read), EFI_DEVICE_ERROR);
  Cmos[0x0D] = 0x80;
  Cmos[0x0A] = 0x80;  // An update that never ends.
  EXPECT_EQ(ReadClock(Read), EFI_DEVICE_ERROR);
}

// Physical addresses in one runtime range at 0x10000, which moves to 0xFFFF800000010000.
class VirtualMapTest : public testing::Test {
 protected:
  static constexpr UINT64 kPhysical = 0x10000;
  static constexpr UINT64 kVirtual = 0xFFFF800000010000;

  static void EFIAPI Notify(EFI_EVENT, void* Context) {
    auto& Test = *static_cast<VirtualMapTest*>(Context);
    Test.mNotified = true;
    Test.mConverted = ToPointer(kPhysical + 0x20);
    Test.mConvertStatus = ConvertAddress(0, &Test.mConverted);
    void* Outside = ToPointer(0x900000);
    Test.mOutsideStatus = ConvertAddress(0, &Outside);
  }

  VirtualMapTest() {
    mRuntime.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, 0, sizeof mRuntime, 0, 0};
    mRuntime.GetTime = reinterpret_cast<decltype(mRuntime.GetTime)>(kPhysical + 0x100);
    mSystem.RuntimeServices = &mRuntime;
    mHandOff.Notifications = &mNotification;
    mHandOff.Images = &mImage;
    mMap[0] = {EfiRuntimeServicesCode, kPhysical, kVirtual, 16, EFI_MEMORY_RUNTIME};
    mMap[1] = {EfiConventionalMemory, 0x900000, 0, 16, 0};
  }

  EFI_STATUS Change(UINTN Version = EFI_MEMORY_DESCRIPTOR_VERSION) {
    return ChangeToVirtual(mHandOff, mSystem, sizeof mMap, sizeof mMap[0],
                           static_cast<UINT32>(Version), mMap, 0);
  }

  RUNTIME_NOTIFICATION mNotification{nullptr, Notify, nullptr, this};
  UINT64 mFixed[2] = {kPhysical + 8, 1234};  // The second was changed by its image.
  const RUNTIME_FIXUP mFixups[2] = {{&mFixed[0], kPhysical + 8}, {&mFixed[1], kPhysical + 16}};
  RUNTIME_IMAGE mImage{nullptr, kPhysical, mFixups};
  RUNTIME_HAND_OFF_PROTOCOL mHandOff{true, nullptr, nullptr};
  EFI_RUNTIME_SERVICES mRuntime{};
  EFI_SYSTEM_TABLE mSystem{};
  EFI_MEMORY_DESCRIPTOR mMap[2]{};

  bool mNotified = false;
  void* mConverted = nullptr;
  EFI_STATUS mConvertStatus = EFI_SUCCESS, mOutsideStatus = EFI_SUCCESS;
};

TEST_F(VirtualMapTest, NotifiesConvertsAndRelocatesOnce) {
  void* Early = ToPointer(kPhysical);
  EXPECT_EQ(ConvertAddress(0, &Early), EFI_UNSUPPORTED);
  ASSERT_EQ(Change(), EFI_SUCCESS);
  EXPECT_TRUE(mNotified);
  EXPECT_EQ(mConvertStatus, EFI_SUCCESS);
  EXPECT_EQ(ToAddress(mConverted), kVirtual + 0x20);
  EXPECT_EQ(mOutsideStatus, EFI_NOT_FOUND);
  EXPECT_EQ(ToAddress(reinterpret_cast<void*>(mRuntime.GetTime)), kVirtual + 0x100);
  EXPECT_EQ(mRuntime.SetTime, nullptr);
  EXPECT_EQ(ToAddress(mSystem.RuntimeServices), ToAddress(&mRuntime));  // Not in the map.
  EXPECT_EQ(mFixed[0], kVirtual + 8);
  EXPECT_EQ(mFixed[1], 1234u);
  EXPECT_EQ(Change(), EFI_UNSUPPORTED);
  EXPECT_EQ(ConvertAddress(0, &Early), EFI_UNSUPPORTED);
}

TEST_F(VirtualMapTest, RefusesToChangeBeforeRuntimeOrWithABadMap) {
  mHandOff.AtRuntime = false;
  EXPECT_EQ(Change(), EFI_UNSUPPORTED);
  mHandOff.AtRuntime = true;
  EXPECT_EQ(Change(2), EFI_INVALID_PARAMETER);
  mMap[0].Attribute = 0;  // The image's range is not marked for runtime.
  EXPECT_EQ(Change(), EFI_NO_MAPPING);
  EXPECT_FALSE(mNotified);
  EXPECT_EQ(mFixed[0], kPhysical + 8);
}

}  // namespace
