// The lifetime of FrontDesk, in parts that its tests can run one by one.
#pragma once

#include <Base/Status.h>

namespace FrontDesk {

// The whole run: always EFI_SUCCESS, unless a reset ends it.
EFI_STATUS RunFrontDesk();

// What sets this build apart from the others, set up before the console modes are captured and
// taken down before every other page; defined once in each build.
void ApplyBuildChoices();
void WithdrawBuildChoices();

// Switches the console to the set-up mode or back to the boot mode.
EFI_STATUS FrontPageSetConsoleMode(bool SetupMode);

// "Configuration changed. Reset to apply it Now." until Enter, then a cold reset.
void ShowResetReminder();

}  // namespace FrontDesk
