// The deferred procedure call protocol: work that a notification at a high task priority queues,
// to be run later at a lower one.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

using EFI_DPC_PROCEDURE = void(EFIAPI*)(void* DpcContext);

struct EFI_DPC_PROTOCOL {
  static constexpr EFI_GUID kGuid = "480F8AE9-0C46-4AA9-BC89-DB9FBA619806"_guid;

  // Queues DpcProcedure to run at DpcTpl. Callable at any priority up to TPL_HIGH_LEVEL.
  // EFI_INVALID_PARAMETER  DpcProcedure is NULL, or DpcTpl is not TPL_APPLICATION, TPL_CALLBACK
  //                        or TPL_NOTIFY.
  // EFI_OUT_OF_RESOURCES
  EFI_STATUS(EFIAPI* QueueDpc)(EFI_DPC_PROTOCOL* This, EFI_TPL DpcTpl,
                               EFI_DPC_PROCEDURE DpcProcedure, void* DpcContext);

  // Runs, in the order queued, every procedure queued at or above the current priority, those
  // queued while it runs included.
  // EFI_NOT_FOUND  Nothing was run.
  EFI_STATUS(EFIAPI* DispatchDpc)(EFI_DPC_PROTOCOL* This);
};
static_assert(sizeof(EFI_DPC_PROTOCOL) == 16);
