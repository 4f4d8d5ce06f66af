// Task priorities, events and timers.
#pragma once

#include <Uefi/BootServices.h>

namespace BootServices {

EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl);
void EFIAPI RestoreTpl(EFI_TPL OldTpl);

// Keeps the priority at Level or above for a scope. Unlike RaiseTpl it may be taken from above.
class PriorityLock {
 public:
  explicit PriorityLock(EFI_TPL Level);
  ~PriorityLock() { RestoreTpl(mPrevious); }
  PriorityLock(const PriorityLock&) = delete;
  PriorityLock& operator=(const PriorityLock&) = delete;

 private:
  EFI_TPL mPrevious;
};

EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Function,
                              void* Context, EFI_EVENT* Event);
EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Function,
                                const void* Context, const EFI_GUID* Group, EFI_EVENT* Event);
EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event);
EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event);
EFI_STATUS EFIAPI CheckEvent(EFI_EVENT Event);
EFI_STATUS EFIAPI WaitForEvent(UINTN Count, const EFI_EVENT* Events, UINTN* Index);
EFI_STATUS EFIAPI SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);

void SignalEventGroup(const EFI_GUID& Group);
bool IsEvent(EFI_EVENT Event);

}  // namespace BootServices
