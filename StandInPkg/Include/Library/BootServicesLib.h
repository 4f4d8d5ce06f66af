// The boot services that need no machine: task priorities, events and timers, the handle database,
// the driver model and the configuration tables. The DXE core and the host tests both run on them.
//
// Handles and events are numbers that are never used twice, so a stale one is always refused.
//
// Whoever holds interrupts off holds notifications off too: they wait until the priority is next
// restored with interrupts on. That is what lets MM code call these services.
#pragma once

#include <Protocol/RuntimeHandOff.h>
#include <Uefi/SystemTable.h>

struct BootServicesEnvironment {
  // Memory for the library's own records. What callers receive comes from the table's AllocatePool.
  EFI_STATUS(EFIAPI* AllocateRecord)(EFI_MEMORY_TYPE Type, UINTN Size, void** Buffer);
  EFI_STATUS(EFIAPI* FreeRecord)(void* Buffer);
  // Lets time pass while WaitForEvent has nothing to report.
  void (*Idle)();
};

// Enters the services into gBS.
void ProvideBootServices(const BootServicesEnvironment& Environment);

// One tick of the clock, Elapsed units of 100 ns after the last. Signals each timer that is due,
// once, and runs the notifications that the interrupted priority admits.
void TickTimers(UINT64 Elapsed);

// Signals the members of a group and runs them, whether or not interrupts are on; at one priority
// the member created last runs first.
void DeliverEventGroup(const EFI_GUID& Group);

// The members of the virtual address change group, highest priority first.
const RUNTIME_NOTIFICATION* ChainRuntimeNotifications();

// Closes every protocol that an image, which is about to be unloaded, has left open.
void CloseProtocolsOfAgent(EFI_HANDLE Agent);
