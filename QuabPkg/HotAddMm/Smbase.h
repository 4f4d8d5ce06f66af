// The relocation of a hot-added processor's SMBASE. The boot processor and the new one meet in the
// context at the default SMBASE, and in the ready byte of the pen where the new one waits after.
#pragma once

#include <Base/Status.h>
#include <Platform/MemoryMap.h>

inline constexpr UINT64 kFirstSmiContextAddress = kDefaultSmbaseRegion.Base;
inline constexpr UINT64 kDefaultSmiEntry = kDefaultSmbaseRegion.Base + 0x8000;
inline constexpr UINT64 kClosedApicIdGate = UINT64_MAX;
inline constexpr UINTN kPenReadyOffset = 0xFFF;

struct FIRST_SMI_HANDLER_CONTEXT {
  volatile UINT64 ApicIdGate;  // Closed, or the APIC ID of the processor that may relocate.
  volatile UINT32 NewSmbase;
  volatile UINT8 AboutToLeaveSmm;
};
static_assert(offsetof(FIRST_SMI_HANDLER_CONTEXT, NewSmbase) == 8 &&
              offsetof(FIRST_SMI_HANDLER_CONTEXT, AboutToLeaveSmm) == 12);

// The code of <SmbaseTemplates.S>.
extern "C" const UINT8 mFirstSmiHandler[];
extern "C" const UINT64 mFirstSmiHandlerSize;
extern "C" const UINT8 mPostSmmPen[];
extern "C" const UINT64 mPostSmmPenSize;

// One page of reserved memory below 1 MiB for the pen.
// EFI_BAD_BUFFER_SIZE   The pen's code would reach its ready byte.
// EFI_OUT_OF_RESOURCES
EFI_STATUS SmbaseAllocatePostSmmPen(UINT32& PenAddress);
void SmbaseReleasePostSmmPen(UINT32 PenAddress);
void SmbaseReinstallPostSmmPen(UINT32 PenAddress);

// Puts the first-SMI handler at the default SMI entry, behind a closed gate.
void SmbaseInstallFirstSmiHandler();

// Starts the processor ApicId in the pen, lets it take Smbase in its first SMI, and waits until it
// is back in the pen.
// EFI_INVALID_PARAMETER  Smbase is not below 4 GiB.
// EFI_PROTOCOL_ERROR     The gate was not closed.
EFI_STATUS SmbaseRelocate(UINT32 ApicId, UINT64 Smbase, UINT32 PenAddress);
