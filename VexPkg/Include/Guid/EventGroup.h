// The event groups of UEFI and PI. Signalling one member of a group signals them all.
#pragma once

#include <Base/Guid.h>

inline constexpr EFI_GUID kEventExitBootServicesGuid = "27ABF055-B1B8-4C26-8048-748F37BAA2DF"_guid;
inline constexpr EFI_GUID kEventVirtualAddressChangeGuid =
    "13FA7698-C831-49C7-87EA-8F43FCC25196"_guid;
inline constexpr EFI_GUID kEventReadyToBootGuid = "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B"_guid;
inline constexpr EFI_GUID kEventLegacyBootGuid = "2A571201-4966-47F6-8B86-F31E41F32F10"_guid;
// Signalled after each pass of the DXE dispatcher.
inline constexpr EFI_GUID kEventDxeDispatchGuid = "7081E22F-CAC6-4053-9468-675782CF88E5"_guid;
// Signalled before the first code runs that is not the platform's own.
inline constexpr EFI_GUID kEndOfDxeEventGroupGuid = "02CE967A-DD7E-4FFC-9EE7-810CF0470880"_guid;
