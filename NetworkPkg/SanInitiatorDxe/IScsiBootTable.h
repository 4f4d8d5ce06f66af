// The iBFT: the initiator and each published attempt's interface and target, for the operating
// system to log in to the same targets again.
#pragma once

#include <Base/Status.h>

#include "IScsiDriver.h"

inline constexpr UINTN kIScsiBootTableSize = 2048;

// Uninstalls the table published before, then builds and installs one for the attempts that
// logged in and may be published, the boot-selected attempt first. When the boot-selected attempt
// may not be published, the table lists no attempt at all. Pairs end at the last whole one that
// fits the 2048 bytes. Without the ACPI table protocol's tables (no root pointer, no XSDT or RSDT)
// nothing is done.
// The ACPI table protocol's errors, EFI_OUT_OF_RESOURCES
EFI_STATUS IScsiPublishBootTable();

// Moves *Heap down by Length + 1 and puts the bytes there with a NUL after them. The start of
// the text.
UINT8* IScsiPutHeapString(UINT8** Heap, const CHAR8* Data, UINTN Length);

// The 16-byte IPv4-mapped form of an IPv4 address.
void IScsiIpv4ToMapped(const EFI_IPv4_ADDRESS& Address, UINT8 Mapped[16]);
