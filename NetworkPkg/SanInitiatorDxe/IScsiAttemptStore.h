// The stored attempts: the eight variables "Attempt %d" made at first load, and their list
// "InitialAttemptOrder".
#pragma once

#include <Base/Status.h>

#include "IScsiAttempt.h"

inline constexpr CHAR16 kIScsiInitialAttemptOrder[] = u"InitialAttemptOrder";
inline constexpr CHAR16 kIScsiAttemptOrder[] = u"AttemptOrder";
inline constexpr UINT16 kIScsiDefaultConnectTimeout = 1000;

// A new attempt Index (1..8) with every default.
void IScsiDefaultAttempt(UINT8 Index, ISCSI_ATTEMPT_RECORD& Attempt);

// Makes each attempt 1..8 that "InitialAttemptOrder" does not list yet: its variable first, then
// its number at the end of the list. Stored attempts are never written again.
// The variable services' errors, which end the creation.
EFI_STATUS IScsiCreateAttempts();

// The leading one bits of a contiguous IPv4 mask (network order); 0 for one that is not.
UINT8 IScsiPrefixLengthOfMask(const EFI_IPv4_ADDRESS& Mask);
