// What the timer's routines share with the phase's way of finding it.
#pragma once

#include <Platform/Chipset.h>

// The phase defines this beside its constructor, so that using the timer links that constructor.
extern UINT16 gPmTimerPort;

// nullptr, after an assertion, for an unknown host bridge.
const Chipset* RequireChipset(UINT16 DeviceId);

void SetPmTimerPort(UINT32 PmBaseRegister);
