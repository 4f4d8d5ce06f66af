// The local APIC of the running processor, in xAPIC and x2APIC mode. Misuse is an assertion.
#pragma once

#include <Register/LocalApic.h>

enum LOCAL_APIC_MODE : UINT32 { LOCAL_APIC_MODE_XAPIC = 1, LOCAL_APIC_MODE_X2APIC = 2 };

// False on processors of family 4 and 5.
bool HasApicBaseMsr();
UINT64 ReadLocalApicBase();
LOCAL_APIC_MODE GetLocalApicMode();

// There is no way back from x2APIC mode, so only that request has an effect.
void SwitchLocalApicMode(LOCAL_APIC_MODE Mode);
inline void EnableX2ApicMode() { SwitchLocalApicMode(LOCAL_APIC_MODE_X2APIC); }

// In x2APIC mode the interrupt command is reached through SendApicIpi only.
UINT32 ReadLocalApicReg(UINTN MmioOffset);
void WriteLocalApicReg(UINTN MmioOffset, UINT32 Value);

UINT32 ReadApicId();
UINT32 ReadInitialApicId();

// By the running processor's topology. Package and Core may be null.
void SplitApicIdLocation(UINT32 ApicId, UINT32* Package, UINT32* Core, UINT32* Thread);

bool CpuVendorIsAmd();

// Command is the low word of the interrupt command. In xAPIC mode, returns once it is delivered.
void SendApicIpi(UINT32 Command, UINT32 ApicId);
inline void SendSmiIpi(UINT32 ApicId) { SendApicIpi(kApicLevelAssert | kApicDeliverSmi, ApicId); }

// Starts one processor, or all others, in real mode at a page below 1 MiB.
void SendInitStartupSequence(UINT32 ApicId, UINT32 StartupRoutine);
void BroadcastInitStartupSequence(UINT32 StartupRoutine);

// Enables the APIC, with the 8259 on LINT0 and NMI on LINT1.
void EnableApicVirtualWire();
void MaskApicLintEntries();
void MaskApicTimer();

struct ApicTimerState {
  UINTN Divisor;
  UINT32 CurrentCount;
  bool Periodic;
  bool Masked;
  UINT8 Vector;
};

// The APIC must be enabled.
ApicTimerState ReadApicTimerState();

// Enables the APIC and unmasks the timer. DivideValue is a power of two up to 128; 0 keeps it.
void ProgramApicTimer(UINTN DivideValue, UINT32 InitialCount, bool Periodic, UINT8 Vector);
