// Task priorities, events and timers. The timer interrupt reaches all of this state, so it is only
// touched at TPL_HIGH_LEVEL, where interrupts are off.
#include "Event.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include <Guid/EventGroup.h>
#include <Library/CpuLib.h>
#include <Support/List.h>

#include "HandleDatabase.h"
#include "Records.h"

namespace BootServices {
namespace {

struct EventRecord {
  EFI_EVENT Key;
  EventRecord* NextInBucket;
  LIST_NODE Link;
  LIST_NODE QueueLink;

  UINT32 Type;
  EFI_TPL NotifyTpl;
  RUNTIME_NOTIFICATION Notification;
  std::optional<EFI_GUID> Group;
  bool IsSignalled;
  bool IsQueued;

  std::optional<UINT64> DueTime;
  std::optional<UINT64> Period;
};

constexpr UINT32 kEventTypes[] = {
    0,
    EVT_NOTIFY_WAIT,
    EVT_NOTIFY_SIGNAL,
    EVT_TIMER,
    EVT_TIMER | EVT_NOTIFY_WAIT,
    EVT_TIMER | EVT_NOTIFY_SIGNAL,
    EVT_SIGNAL_EXIT_BOOT_SERVICES,
    EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE,
};

constinit KeyIndex<EventRecord> mIndex;
// Timers and members of groups, oldest first: the only events that a walk looks for. The others
// are reached through the index alone, so that making or closing one costs the same however many
// are open (a network card's receive keeps two open for each frame that it holds).
constinit List<&EventRecord::Link> mWalkedEvents;
constinit List<&EventRecord::QueueLink> mQueue;  // By falling priority, then by arrival.
constinit UINT64 mNow = 0;

constinit std::atomic<EFI_TPL> mCurrentTpl = TPL_APPLICATION;
constinit std::atomic<EFI_TPL> mHighestQueuedTpl = 0;
constinit bool mInterruptsWereOn = false;  // When the priority was raised to TPL_HIGH_LEVEL.

// Only this processor's own interrupts look on, so the compiler alone has to keep the order.
void SetCurrentTpl(EFI_TPL Tpl) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  mCurrentTpl.store(Tpl, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool IsWalked(const EventRecord& Event) {
  return (Event.Type & EVT_TIMER) != 0 || Event.Group.has_value();
}

void NoteQueueChange() { mHighestQueuedTpl = mQueue.IsEmpty() ? 0 : mQueue.First()->NotifyTpl; }

void Enqueue(EventRecord& Event) {
  if (Event.IsQueued) return;
  Event.IsQueued = true;
  const auto IsLower = [&](const EventRecord& Other) { return Other.NotifyTpl < Event.NotifyTpl; };
  if (EventRecord* const Lower = mQueue.FindIf(IsLower)) {
    mQueue.InsertBefore(*Lower, Event);
  } else {
    mQueue.PushBack(Event);
  }
  NoteQueueChange();
}

void Dequeue(EventRecord& Event) {
  if (!Event.IsQueued) return;
  Event.IsQueued = false;
  mQueue.Remove(Event);
  NoteQueueChange();
}

// Runs the notifications above Tpl and ends at Tpl. Interrupts are off before and after, and on
// only at a priority above Tpl, so timer interrupts cannot nest deeper than there are priorities.
void RunQueueDownTo(EFI_TPL Tpl, bool AllowInterrupts) {
  while (mHighestQueuedTpl > Tpl) {
    EventRecord& Event = *mQueue.First();
    Dequeue(Event);
    const RUNTIME_NOTIFICATION Call = Event.Notification;  // The function may close its event.
    SetCurrentTpl(Event.NotifyTpl);
    if (AllowInterrupts) EnableInterrupts();
    Call.Function(Call.Event, Call.Context);
    DisableInterrupts();
  }
  SetCurrentTpl(Tpl);
}

void RunQueueRegardlessOfInterrupts() {
  const bool WereOn = DisableInterruptsSaveState();
  RunQueueDownTo(mCurrentTpl, WereOn);
  RestoreInterruptState(WereOn);
}

void SignalOne(EventRecord& Event) {
  if ((Event.Type & EVT_NOTIFY_SIGNAL) != 0) {
    Enqueue(Event);
  } else {
    Event.IsSignalled = true;
  }
}

void SignalGroup(const EFI_GUID& Group) {
  for (EventRecord& Member : mWalkedEvents) {
    if (Member.Group == Group) SignalOne(Member);
  }
}

void Signal(EventRecord& Event) {
  if (Event.Group) {
    SignalGroup(*Event.Group);
  } else {
    SignalOne(Event);
  }
}

UINT64 SaturatingAdd(UINT64 Time, UINT64 Delay) {
  return Time + std::min(Delay, UINT64_MAX - Time);
}

void SignalDueTimers() {
  for (EventRecord& Event : mWalkedEvents) {
    if (!Event.DueTime || *Event.DueTime > mNow) continue;
    Signal(Event);
    if (Event.Period) {
      // Periods that were missed are not made up for.
      Event.DueTime = std::max(SaturatingAdd(*Event.DueTime, *Event.Period), mNow);
    } else {
      Event.DueTime.reset();
    }
  }
}

// Clears the signal if there is one. Otherwise queues a wait event's function, if asked to.
EFI_STATUS TakeSignal(EFI_EVENT Key, bool QueueWaitFunction) {
  const PriorityLock Lock{TPL_HIGH_LEVEL};
  EventRecord* const Event = mIndex.Find(Key);
  if (Event == nullptr || (Event->Type & EVT_NOTIFY_SIGNAL) != 0) return EFI_INVALID_PARAMETER;
  if (std::exchange(Event->IsSignalled, false)) return EFI_SUCCESS;
  if (QueueWaitFunction && (Event->Type & EVT_NOTIFY_WAIT) != 0) Enqueue(*Event);
  return EFI_NOT_READY;
}

const EFI_GUID* GroupImpliedBy(UINT32 Type) {
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES) return &kEventExitBootServicesGuid;
  return Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE ? &kEventVirtualAddressChangeGuid : nullptr;
}

}  // namespace

EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl) {
  const EFI_TPL OldTpl = mCurrentTpl;
  ASSERT(NewTpl >= OldTpl && NewTpl <= TPL_HIGH_LEVEL);
  if (NewTpl == TPL_HIGH_LEVEL && OldTpl != TPL_HIGH_LEVEL) {
    mInterruptsWereOn = DisableInterruptsSaveState();
  }
  SetCurrentTpl(NewTpl);
  return OldTpl;
}

void EFIAPI RestoreTpl(EFI_TPL OldTpl) {
  ASSERT(OldTpl <= mCurrentTpl);
  if (OldTpl == TPL_HIGH_LEVEL) return;

  const bool WasHigh = mCurrentTpl == TPL_HIGH_LEVEL;
  SetCurrentTpl(OldTpl);
  if (!WasHigh && mHighestQueuedTpl <= OldTpl) return;

  const bool InterruptsAreDue = WasHigh ? mInterruptsWereOn : DisableInterruptsSaveState();
  if (!InterruptsAreDue) return;
  RunQueueDownTo(OldTpl, true);
  EnableInterrupts();
}

PriorityLock::PriorityLock(EFI_TPL Level)
    : mPrevious(RaiseTpl(std::max<EFI_TPL>(Level, mCurrentTpl))) {}

EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Function,
                              void* Context, EFI_EVENT* Event) {
  return CreateEventEx(Type, NotifyTpl, Function, Context, nullptr, Event);
}

EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Function,
                                const void* Context, const EFI_GUID* Group, EFI_EVENT* Event) {
  if (Event == nullptr || std::ranges::count(kEventTypes, Type) == 0) return EFI_INVALID_PARAMETER;
  if (const EFI_GUID* const Implied = GroupImpliedBy(Type)) {
    if (Group != nullptr) return EFI_INVALID_PARAMETER;
    Group = Implied;
  }
  if ((Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0 &&
      (Function == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }

  const bool OutlivesBoot = Group != nullptr && *Group == kEventVirtualAddressChangeGuid;
  auto* const Record =
      NewRecord<EventRecord>(OutlivesBoot ? EfiRuntimeServicesData : EfiBootServicesData);
  if (Record == nullptr) return EFI_OUT_OF_RESOURCES;
  Record->Type = Type;
  Record->NotifyTpl = NotifyTpl;
  if (Group != nullptr) Record->Group = *Group;

  const PriorityLock Lock{TPL_HIGH_LEVEL};
  mIndex.Add(*Record);
  if (IsWalked(*Record)) mWalkedEvents.PushBack(*Record);
  Record->Notification = {nullptr, Function, Record->Key, const_cast<void*>(Context)};
  *Event = Record->Key;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
  const PriorityLock Lock{TPL_HIGH_LEVEL};
  EventRecord* const Record = mIndex.Find(Event);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  CancelProtocolNotifications(Event);
  Dequeue(*Record);
  if (IsWalked(*Record)) mWalkedEvents.Remove(*Record);
  mIndex.Remove(*Record);
  DeleteRecord(*Record);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
  const PriorityLock Lock{TPL_HIGH_LEVEL};
  EventRecord* const Record = mIndex.Find(Event);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  Signal(*Record);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CheckEvent(EFI_EVENT Event) {
  const EFI_STATUS Status = TakeSignal(Event, true);
  if (Status != EFI_NOT_READY) return Status;
  RunQueueRegardlessOfInterrupts();
  return TakeSignal(Event, false);
}

EFI_STATUS EFIAPI WaitForEvent(UINTN Count, const EFI_EVENT* Events, UINTN* Index) {
  if (mCurrentTpl != TPL_APPLICATION) return EFI_UNSUPPORTED;
  if (Count == 0 || Events == nullptr) return EFI_INVALID_PARAMETER;
  for (;;) {
    for (UINTN Position = 0; Position < Count; ++Position) {
      const EFI_STATUS Status = CheckEvent(Events[Position]);
      if (Status == EFI_NOT_READY) continue;
      if (Index != nullptr) *Index = Position;
      return Status;
    }
    gEnvironment.Idle();
  }
}

EFI_STATUS EFIAPI SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  const PriorityLock Lock{TPL_HIGH_LEVEL};
  EventRecord* const Record = mIndex.Find(Event);
  if (Record == nullptr || (Record->Type & EVT_TIMER) == 0 || Type > TimerRelative) {
    return EFI_INVALID_PARAMETER;
  }
  Record->DueTime.reset();
  Record->Period.reset();
  if (Type != TimerCancel) Record->DueTime = SaturatingAdd(mNow, TriggerTime);
  if (Type == TimerPeriodic) Record->Period = TriggerTime;
  return EFI_SUCCESS;
}

void SignalEventGroup(const EFI_GUID& Group) {
  const PriorityLock Lock{TPL_HIGH_LEVEL};
  SignalGroup(Group);
}

bool IsEvent(EFI_EVENT Event) {
  const PriorityLock Lock{TPL_HIGH_LEVEL};
  return mIndex.Find(Event) != nullptr;
}

}  // namespace BootServices

using namespace BootServices;

void TickTimers(UINT64 Elapsed) {
  const InterruptGuard Guard;
  mNow += Elapsed;
  SignalDueTimers();
  RunQueueDownTo(mCurrentTpl, true);
}

void DeliverEventGroup(const EFI_GUID& Group) {
  {
    // Newest first: at one priority a driver above another's device, as a connection above its
    // network card, runs before the driver below resets the device.
    const PriorityLock Lock{TPL_HIGH_LEVEL};
    for (EventRecord* Member = mWalkedEvents.Last(); Member != nullptr;
         Member = mWalkedEvents.Before(*Member)) {
      if (Member->Group == Group) SignalOne(*Member);
    }
  }
  RunQueueRegardlessOfInterrupts();
}

const RUNTIME_NOTIFICATION* ChainRuntimeNotifications() {
  const PriorityLock Lock{TPL_HIGH_LEVEL};
  const RUNTIME_NOTIFICATION* First = nullptr;
  for (EFI_TPL Tpl = TPL_APPLICATION; Tpl < TPL_HIGH_LEVEL; ++Tpl) {
    for (EventRecord* Event = mWalkedEvents.Last(); Event != nullptr;
         Event = mWalkedEvents.Before(*Event)) {
      if (Event->NotifyTpl != Tpl || Event->Group != kEventVirtualAddressChangeGuid) continue;
      if ((Event->Type & EVT_NOTIFY_SIGNAL) == 0) continue;
      Event->Notification.Next = std::exchange(First, &Event->Notification);
    }
  }
  return First;
}
