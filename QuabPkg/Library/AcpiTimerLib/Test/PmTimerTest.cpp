// Delays on a scripted ACPI timer, which wraps at 24 bits.
#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Library/TimerLib.h>

namespace {

// A timer that advances by Step ticks on every read, as seen at port 0 (no chipset was set up).
struct SteppingTimer {
  explicit SteppingTimer(UINT32 Step) {
    Machine().Ports.push_back({0,
                               4,
                               [this, Step](UINT64, UINTN) -> UINT64 {
                                 ++Reads;
                                 return Now = (Now + Step) & kPmTimerMask;
                               },
                               {}});
  }
  UINT32 Now = 0xFFFF00;  // Close to a wrap
  UINT64 Reads = 0;
};

TEST(PmTimerTest, AStallCountsAcrossWraps) {
  SteppingTimer Timer{0x1000};
  EXPECT_EQ(PmTimerStall(2'000'000), 2'000'000U);
  const UINT64 Ticks = 2 * kPmTimerFrequency;
  EXPECT_GE(Timer.Reads * 0x1000, Ticks);
  EXPECT_LE(Timer.Reads * 0x1000, Ticks + 2 * 0x1000);
}

// More ticks than 32 bits hold: about 1,200 seconds.
TEST(PmTimerTest, ALongStallDoesNotEndEarly) {
  SteppingTimer Timer{0x7FFFFF};
  constexpr UINTN kSeconds = 1300;
  PmTimerStall(kSeconds * 1'000'000);
  EXPECT_GE(Timer.Reads * 0x7FFFFF, kSeconds * kPmTimerFrequency);
}

}  // namespace
