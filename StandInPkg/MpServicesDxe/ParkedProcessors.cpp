/*
 * Collects the APIC IDs of parked processors: the places are first set to a marker value, and the
 * gathering then polls the count and the places until both are complete or the time is up.
 */
#include "ParkedProcessors.h"

#include <algorithm>

#include <Library/CpuLib.h>
#include <Library/TimerLib.h>

namespace {

constexpr UINT64 kArrivalMicroseconds = 100'000;

bool AllFilledIn(std::span<const volatile UINT32> Places, UINTN Arrived) {
  return std::ranges::none_of(Places.first(std::min(Arrived, Places.size())),
                              [](UINT32 Id) { return Id == kNoApicId; });
}

}  // namespace

void MarkPlacesUnfilled(std::span<volatile UINT32> Places) { std::ranges::fill(Places, kNoApicId); }

UINTN GatherApicIds(const volatile UINT32& Count, std::span<const volatile UINT32> Places,
                    UINTN Expected, std::span<UINT32> Ids) {
  // Count leaves out the BSP, hence the + 1: with Expected 4, three arrivals with their IDs
  // written end the wait.
  for (Stopwatch Waited; Count + 1 < Expected || !AllFilledIn(Places, Count);) {
    if (Waited.ElapsedTicks() > kArrivalMicroseconds * kPmTimerFrequency / 1'000'000) break;
    CpuPause();
  }
  UINTN Found = 1;
  for (const UINT32 Id : Places.first(std::min<UINTN>(Count, Places.size()))) {
    if (Id != kNoApicId && Found < Ids.size()) Ids[Found++] = Id;
  }
  return Found;
}
