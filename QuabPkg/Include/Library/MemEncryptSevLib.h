// The encryption bit of AMD SEV in the page tables. For one processor at a time.
#pragma once

#include <Base/Status.h>
#include <Library/CpuLib.h>

inline bool MemEncryptSevIsEnabled() { return LoadSevStatusFlags().SevEnabled; }
inline bool MemEncryptSevEsIsEnabled() { return LoadSevStatusFlags().SevEsEnabled; }

enum class SevMode { Encrypt, Decrypt };

// Sets or clears the bit for whole pages, splitting large pages where it must. Cr3BaseAddress is
// the root of four-level tables, 0 for the current ones. An error keeps the changes made before it.
// EFI_ACCESS_DENIED      The processor has no encryption bit.
// EFI_INVALID_PARAMETER  Length is 0.
// EFI_NO_MAPPING         Part of the range is not mapped.
EFI_STATUS SetMemoryEncDec(UINT64 Cr3BaseAddress, UINT64 Address, UINTN Length, SevMode Mode,
                           bool CacheFlush);
