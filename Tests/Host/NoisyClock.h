// A power-management timer that steps on each read and a time-stamp counter that wanders with
// it, so that the entropy source sees jitter on the host.
#pragma once

#include <Host/FakeHardware.h>

inline void InstallNoisyClock() {
  Machine().Ports.push_back(
      {0,
       4,
       [Now = UINT32{0}, Step = UINT64{0x9E3779B97F4A7C15}](UINT64, UINTN) mutable -> UINT64 {
         Step = Step * 6364136223846793005ull + 1442695040888963407ull;
         Machine().Tsc += 100 + (Step >> 59);
         return Now = (Now + 7) & 0xFFFFFF;
       },
       {}});
}
