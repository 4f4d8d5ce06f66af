// Delays and time-outs on the ACPI power-management timer, on any processor. A library constructor
// finds the timer; in a DXE or MM image it needs the PCD protocol.
#pragma once

#include <Base/Status.h>

inline constexpr UINT64 kPmTimerFrequency = 3'579'545;
inline constexpr UINT32 kPmTimerMask = 0xFFFFFF;

// Finds the timer in the chipset, and enables it if nobody has. This is the constructor of PEI
// modules; a core, which runs no constructors, calls it itself.
EFI_STATUS AcpiTimerLibConstructor();

// The counter. Its low 24 bits count up and wrap about every 4.7 seconds.
UINT32 ReadAcpiPmTimer();

// Busy waits, which return their length in microseconds.
UINTN PmTimerStall(UINTN Microseconds);
inline UINTN DelayTenMicroseconds() { return PmTimerStall(10); }

// Adds up the ticks since its construction. It must be read at least once between two wraps.
class Stopwatch {
 public:
  UINT64 ElapsedTicks() {
    const UINT32 Now = ReadAcpiPmTimer();
    mTotal += (Now - mPrevious) & kPmTimerMask;
    mPrevious = Now;
    return mTotal;
  }

 private:
  UINT32 mPrevious = ReadAcpiPmTimer();
  UINT64 mTotal = 0;
};
