// What an S3 wake needs of this boot. The wake path in PEI finds it through the lock-box table at
// 0x806000, hands control to the executor saved here, which returns into it, and then enters the
// operating system's waking vector through the executor's transfer routine.
#pragma once

#include <Base/Status.h>

// Puts into one block of ACPI NVS below 4 GiB the executor's code and stack, the ACPI S3 context,
// the executor variable and the saved copies of the lock boxes; the context names the FACS that
// the FADT of the published ACPI tables names, which is where the operating system writes its
// waking vector. Then writes the four lock-box entries and the empty one that ends them.
//   EFI_NOT_FOUND          No ACPI tables, or no valid FACS below 4 GiB behind their FADT.
//   EFI_OUT_OF_RESOURCES   No room below 4 GiB.
// The lock-box table is changed only on success.
EFI_STATUS SaveS3WakeState();
