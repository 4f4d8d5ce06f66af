// Model-specific registers and their bits.
#pragma once

#include <Base/Address.h>

inline constexpr UINT32 MSR_IA32_APIC_BASE = 0x1B;
inline constexpr UINT64 kApicBaseBsp = Bit(8);
inline constexpr UINT64 kApicBaseX2ApicEnable = Bit(10);
inline constexpr UINT64 kApicBaseEnable = Bit(11);

inline constexpr UINT32 MSR_IA32_FEATURE_CONTROL = 0x3A;
inline constexpr UINT32 MSR_IA32_MISC_ENABLE = 0x1A0;

inline constexpr UINT32 MSR_IA32_MTRRCAP = 0xFE;
inline constexpr UINT64 kMtrrCapVariableCount = 0xFF;
inline constexpr UINT64 kMtrrCapFixed = Bit(8);

// Pair n lies 2n further on.
inline constexpr UINT32 MSR_IA32_MTRR_PHYSBASE0 = 0x200;
inline constexpr UINT32 MSR_IA32_MTRR_PHYSMASK0 = 0x201;
inline constexpr UINT64 kMtrrMaskValid = Bit(11);

inline constexpr UINT32 MSR_IA32_MTRR_DEF_TYPE = 0x2FF;
inline constexpr UINT64 kMtrrDefTypeFixedEnable = Bit(10);
inline constexpr UINT64 kMtrrDefTypeEnable = Bit(11);

inline constexpr UINT32 MSR_IA32_X2APIC_FIRST = 0x800;
inline constexpr UINT32 MSR_IA32_X2APIC_ICR = 0x830;

inline constexpr UINT32 MSR_IA32_EFER = 0xC0000080;
inline constexpr UINT64 kEferLongModeEnable = Bit(8);
inline constexpr UINT64 kEferNoExecuteEnable = Bit(11);

inline constexpr UINT32 MSR_SEV_ES_GHCB = 0xC0010130;
