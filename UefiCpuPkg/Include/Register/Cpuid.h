// CPUID leaves and their feature bits.
#pragma once

#include <Base/Types.h>

inline constexpr UINT32 CPUID_SIGNATURE = 0x00;
inline constexpr UINT32 CPUID_VERSION_INFO = 0x01;
inline constexpr UINT32 CPUID_CACHE_PARAMS = 0x04;
inline constexpr UINT32 CPUID_STRUCTURED_FEATURES = 0x07;
inline constexpr UINT32 CPUID_EXTENDED_TOPOLOGY = 0x0B;
inline constexpr UINT32 CPUID_EXTENDED_STATE = 0x0D;
inline constexpr UINT32 CPUID_EXTENDED_FUNCTION = 0x80000000;
inline constexpr UINT32 CPUID_EXTENDED_FEATURES = 0x80000001;
inline constexpr UINT32 CPUID_ADDRESS_SIZES = 0x80000008;
inline constexpr UINT32 CPUID_AMD_PROCESSOR_TOPOLOGY = 0x8000001E;
inline constexpr UINT32 CPUID_AMD_MEMORY_ENCRYPTION = 0x8000001F;

// CPUID_VERSION_INFO
inline constexpr UINT32 kCpuidEcxMonitor = 1U << 3;
inline constexpr UINT32 kCpuidEcxX2Apic = 1U << 21;
inline constexpr UINT32 kCpuidEdxPae = 1U << 6;
inline constexpr UINT32 kCpuidEdxMtrr = 1U << 12;
inline constexpr UINT32 kCpuidEdxMachineCheckArchitecture = 1U << 14;
inline constexpr UINT32 kCpuidEdxClflush = 1U << 19;
inline constexpr UINT32 kCpuidEdxMultiThreading = 1U << 28;

// CPUID_STRUCTURED_FEATURES
inline constexpr UINT32 kCpuidEcxFiveLevelPaging = 1U << 16;

// CPUID_EXTENDED_FEATURES
inline constexpr UINT32 kCpuidEcxTopologyExtensions = 1U << 22;
inline constexpr UINT32 kCpuidEdxNoExecute = 1U << 20;
inline constexpr UINT32 kCpuidEdxPages1G = 1U << 26;
inline constexpr UINT32 kCpuidEdxLongMode = 1U << 29;
