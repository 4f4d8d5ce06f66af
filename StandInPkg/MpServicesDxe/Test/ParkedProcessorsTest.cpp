// The APIC IDs of parked processors, gathered while host threads play the processors: each counts
// itself in and writes its ID afterwards, as the start-up code does.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <Host/FakeHardware.h>
#include <Host/HostTest.h>

#include "../ParkedProcessors.h"

namespace {

using testing::ElementsAre;

constexpr UINT16 kUnfoundTimerPort = 0;  // The timer library has looked for no port on the host.

class ParkedProcessorsTest : public testing::Test {
 protected:
  ParkedProcessorsTest() {
    // The power-management timer runs on the host's clock, so that the time-out is real time.
    Machine().Ports.push_back({kUnfoundTimerPort,
                               4,
                               [](UINT64, UINTN) {
                                 const auto Micro =
                                     std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch());
                                 return static_cast<UINT64>(Micro.count()) * 3579545 / 1000000;
                               },
                               {}});
    MarkPlacesUnfilled(mPlaces);
  }

  // A processor that takes a place, is held up for Delay, then writes its ID there.
  void Arrive(UINT32 ApicId, std::chrono::milliseconds Delay) {
    mThreads.emplace_back([this, ApicId, Delay] {
      const UINT32 Place = __atomic_fetch_add(&mCount, 1, __ATOMIC_SEQ_CST);
      std::this_thread::sleep_for(Delay);
      __atomic_store_n(&mPlaces[Place], ApicId, __ATOMIC_SEQ_CST);
    });
  }

  std::vector<UINT32> Gather(UINTN Expected) {
    std::vector<UINT32> Ids(8, 0);
    Ids.resize(GatherApicIds(mCount, mPlaces, Expected, Ids));
    for (std::thread& Thread : mThreads) Thread.join();
    return {Ids.begin() + 1, Ids.end()};
  }

  volatile UINT32 mCount = 0;
  volatile UINT32 mPlaces[7] = {};
  std::vector<std::thread> mThreads;
};

// The fault this guards against: the last processor counted itself in, was stopped before it
// wrote its ID, and the BSP took the empty place for APIC ID 0, its own, and later sent that
// processor's MMIs to itself.
TEST_F(ParkedProcessorsTest, AnIdIsTakenOnlyOnceItsProcessorHasWrittenIt) {
  Arrive(2, std::chrono::milliseconds(0));
  Arrive(1, std::chrono::milliseconds(5));
  Arrive(3, std::chrono::milliseconds(0));
  std::vector<UINT32> Ids = Gather(4);
  std::ranges::sort(Ids);
  EXPECT_THAT(Ids, ElementsAre(1U, 2U, 3U));
}

TEST_F(ParkedProcessorsTest, AProcessorThatNeverComesIsLeftOutAfterTheArrivalTime) {
  Arrive(5, std::chrono::milliseconds(0));
  EXPECT_THAT(Gather(3), ElementsAre(5U));
}

TEST_F(ParkedProcessorsTest, APlaceNeverFilledInIsLeftOut) {
  mCount = 2;  // Two processors counted in; one of them stopped for good before writing.
  mPlaces[1] = 7;
  EXPECT_THAT(Gather(3), ElementsAre(7U));
}

}  // namespace
