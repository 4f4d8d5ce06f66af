// The explanation of a function's PCI Express capability structure and of its extended
// capabilities.
#pragma once

#include <Base/Types.h>

inline constexpr UINTN kPciConfigSize = 0x100;
inline constexpr UINTN kPciExtendedStart = 0x100;
inline constexpr UINTN kPciExtendedSize = 0xF00;
inline constexpr UINT16 kPciAllExtendedCapabilities = 0xFFFF;

// Config is the 256-byte configuration space, CapabilityOffset that of the PCI Express capability
// in it, Extended the copy of registers 0x100-0xFFF. Only the extended capability ExtendedId is
// explained, unless it is kPciAllExtendedCapabilities. Nothing is read outside the two copies.
void PcieExplainCapability(const UINT8* Config, UINTN CapabilityOffset, const UINT8* Extended,
                           UINT16 ExtendedId);
