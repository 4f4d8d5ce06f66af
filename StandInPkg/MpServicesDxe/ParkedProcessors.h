// How the driver learns the APIC IDs of the processors that it parks. Each one takes a place by
// counting itself in, and only then writes its APIC ID there; a busy host may stop it in between.
#pragma once

#include <span>

#include <Base/Status.h>

inline constexpr UINT32 kNoApicId = UINT32_MAX;  // A place that its processor has not filled in.

// Makes every place read as not yet filled in; before the processors are woken.
void MarkPlacesUnfilled(std::span<volatile UINT32> Places);

// Waits until Expected processors in all (the BSP among them) have counted themselves in and
// filled in their places, or until the arrival time has passed. Copies the IDs of the places that
// are filled in to Ids from index 1 on, and returns 1 + their number.
UINTN GatherApicIds(const volatile UINT32& Count, std::span<const volatile UINT32> Places,
                    UINTN Expected, std::span<UINT32> Ids);
