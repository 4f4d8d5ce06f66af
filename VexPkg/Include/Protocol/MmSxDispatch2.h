// The PI MM sleep-state dispatch protocol: handlers for the entry to or exit from a sleep state.
#pragma once

#include <Pi/MmSystemTable.h>

enum EFI_SLEEP_TYPE : UINT32 { SxS0, SxS1, SxS2, SxS3, SxS4, SxS5, EfiMaximumSleepType };
enum EFI_SLEEP_PHASE : UINT32 { SxEntry, SxExit, EfiMaximumPhase };

struct EFI_MM_SX_REGISTER_CONTEXT {
  EFI_SLEEP_TYPE Type;
  EFI_SLEEP_PHASE Phase;
};
static_assert(sizeof(EFI_MM_SX_REGISTER_CONTEXT) == 8);

struct EFI_MM_SX_DISPATCH2_PROTOCOL {
  static constexpr EFI_GUID kGuid = "456D2859-A84B-4E47-A2EE-3276D886997D"_guid;

  // EFI_INVALID_PARAMETER  The context names no sleep state or phase.
  EFI_STATUS(EFIAPI* Register)(const EFI_MM_SX_DISPATCH2_PROTOCOL* This,
                               EFI_MM_HANDLER_ENTRY_POINT DispatchFunction,
                               const EFI_MM_SX_REGISTER_CONTEXT* RegisterContext,
                               EFI_HANDLE* DispatchHandle);
  EFI_STATUS(EFIAPI* UnRegister)(const EFI_MM_SX_DISPATCH2_PROTOCOL* This,
                                 EFI_HANDLE DispatchHandle);
};
static_assert(sizeof(EFI_MM_SX_DISPATCH2_PROTOCOL) == 16);
