// The registers of the local APIC, by their xAPIC offsets.
#pragma once

#include <Base/Types.h>

inline constexpr UINT64 kDefaultLocalApicBase = 0xFEE00000;

inline constexpr UINTN XAPIC_ID_OFFSET = 0x20;
inline constexpr UINTN XAPIC_EOI_OFFSET = 0xB0;
inline constexpr UINTN XAPIC_DESTINATION_FORMAT_OFFSET = 0xE0;
inline constexpr UINTN XAPIC_SPURIOUS_VECTOR_OFFSET = 0xF0;
inline constexpr UINTN XAPIC_ICR_LOW_OFFSET = 0x300;
inline constexpr UINTN XAPIC_ICR_HIGH_OFFSET = 0x310;
inline constexpr UINTN XAPIC_LVT_TIMER_OFFSET = 0x320;
inline constexpr UINTN XAPIC_LVT_LINT0_OFFSET = 0x350;
inline constexpr UINTN XAPIC_LVT_LINT1_OFFSET = 0x360;
inline constexpr UINTN XAPIC_TIMER_INIT_COUNT_OFFSET = 0x380;
inline constexpr UINTN XAPIC_TIMER_CURRENT_COUNT_OFFSET = 0x390;
inline constexpr UINTN XAPIC_TIMER_DIVIDE_OFFSET = 0x3E0;

// In the spurious-interrupt register.
inline constexpr UINT32 kApicSoftwareEnable = 1U << 8;

// In local vector entries and the interrupt command.
inline constexpr UINT32 kApicVectorMask = 0xFF;
inline constexpr UINT32 kApicDeliveryModeMask = 7U << 8;
inline constexpr UINT32 kApicDeliverSmi = 2U << 8;
inline constexpr UINT32 kApicDeliverNmi = 4U << 8;
inline constexpr UINT32 kApicDeliverInit = 5U << 8;
inline constexpr UINT32 kApicDeliverStartup = 6U << 8;
inline constexpr UINT32 kApicDeliverExtInt = 7U << 8;
inline constexpr UINT32 kApicDeliveryPending = 1U << 12;
inline constexpr UINT32 kApicActiveLow = 1U << 13;
inline constexpr UINT32 kApicLevelAssert = 1U << 14;
inline constexpr UINT32 kApicLevelTriggered = 1U << 15;
inline constexpr UINT32 kApicMasked = 1U << 16;
inline constexpr UINT32 kApicTimerPeriodic = 1U << 17;
inline constexpr UINT32 kApicAllButSelf = 3U << 18;
