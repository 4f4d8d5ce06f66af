#include "PpiDatabase.h"

namespace {

struct IndexRange {
  UINTN First;
  UINTN End;
};

// The ranges are fixed before the first call, because what a notification adds to the database gets
// calls of its own. The arrays may move, so they are indexed afresh each time.
void RunNotifications(PEI_FOUNDATION_INSTANCE& Core, const auto& Notifies, IndexRange NotifyRange,
                      IndexRange PpiRange) {
  for (UINTN NotifyIndex = NotifyRange.First; NotifyIndex < NotifyRange.End; ++NotifyIndex) {
    for (UINTN PpiIndex = PpiRange.First; PpiIndex < PpiRange.End; ++PpiIndex) {
      const EFI_PEI_NOTIFY_DESCRIPTOR* const Notify = Notifies[NotifyIndex];
      const EFI_PEI_PPI_DESCRIPTOR* const Ppi = Core.InstalledPpis[PpiIndex];
      if (*Notify->Guid != *Ppi->Guid) continue;
      WriteDebugMessage(DEBUG_INFO, "Notify: PPI Guid: %g, Peim notify entry point: %p\n",
                        Ppi->Guid, ToAddress(Notify->Notify));
      Notify->Notify(GetPeiServicesFromIdt(), Notify, const_cast<void*>(Ppi->Ppi));
    }
  }
}

void RunCallbacksFor(PEI_FOUNDATION_INSTANCE& Core, IndexRange PpiRange) {
  RunNotifications(Core, Core.CallbackNotifies, {0, Core.CallbackNotifies.Count}, PpiRange);
}

EFI_STATUS Install(PEI_FOUNDATION_INSTANCE& Core, std::span<const EFI_PEI_PPI_DESCRIPTOR> List) {
  const UINTN First = Core.InstalledPpis.Count;
  for (const EFI_PEI_PPI_DESCRIPTOR& Descriptor : List) {
    if ((Descriptor.Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
      Core.InstalledPpis.Count = First;
      WriteDebugMessage(DEBUG_ERROR, "ERROR -> InstallPpi: %g %p\n", Descriptor.Guid,
                        Descriptor.Ppi);
      return EFI_INVALID_PARAMETER;
    }
    WriteDebugMessage(DEBUG_INFO, "Install PPI: %g\n", Descriptor.Guid);
    Core.InstalledPpis.Append(&Descriptor);
  }
  RunCallbacksFor(Core, {First, Core.InstalledPpis.Count});
  return EFI_SUCCESS;
}

EFI_STATUS Register(PEI_FOUNDATION_INSTANCE& Core,
                    std::span<const EFI_PEI_NOTIFY_DESCRIPTOR> List) {
  const UINTN FirstCallback = Core.CallbackNotifies.Count;
  const UINTN FirstDispatch = Core.DispatchNotifies.Count;
  for (const EFI_PEI_NOTIFY_DESCRIPTOR& Descriptor : List) {
    if ((Descriptor.Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0) {
      Core.CallbackNotifies.Append(&Descriptor);
    } else if ((Descriptor.Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH) != 0) {
      Core.DispatchNotifies.Append(&Descriptor);
    } else {
      Core.CallbackNotifies.Count = FirstCallback;
      Core.DispatchNotifies.Count = FirstDispatch;
      WriteDebugMessage(DEBUG_ERROR, "ERROR -> NotifyPpi: %g %p\n", Descriptor.Guid,
                        ToAddress(Descriptor.Notify));
      return EFI_INVALID_PARAMETER;
    }
    WriteDebugMessage(DEBUG_INFO, "Register PPI Notify: %g\n", Descriptor.Guid);
  }
  RunNotifications(Core, Core.CallbackNotifies, {FirstCallback, Core.CallbackNotifies.Count},
                   {0, Core.InstalledPpis.Count});
  return EFI_SUCCESS;
}

// A list need not be terminated behind an entry that is invalid, so it ends there too.
template <typename Descriptor>
std::span<const Descriptor> ListOfKind(const Descriptor* List, UINTN Kind) {
  UINTN Last = 0;
  while ((List[Last].Flags & Kind) != 0 &&
         (List[Last].Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) == 0) {
    ++Last;
  }
  return {List, Last + 1};
}

}  // namespace

EFI_STATUS EFIAPI PeiInstallPpi(const EFI_PEI_SERVICES** PeiServices,
                                const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  if (PpiList == nullptr) return EFI_INVALID_PARAMETER;
  return Install(InstanceOf(PeiServices), ListOfKind(PpiList, EFI_PEI_PPI_DESCRIPTOR_PPI));
}

EFI_STATUS EFIAPI PeiReInstallPpi(const EFI_PEI_SERVICES** PeiServices,
                                  const EFI_PEI_PPI_DESCRIPTOR* OldPpi,
                                  const EFI_PEI_PPI_DESCRIPTOR* NewPpi) {
  if (OldPpi == nullptr || NewPpi == nullptr || (NewPpi->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FOUNDATION_INSTANCE& Core = InstanceOf(PeiServices);
  const UINTN Index = std::ranges::find(Core.InstalledPpis, OldPpi) - Core.InstalledPpis.begin();
  if (Index == Core.InstalledPpis.Count) return EFI_NOT_FOUND;
  WriteDebugMessage(DEBUG_INFO, "Reinstall PPI: %g\n", NewPpi->Guid);
  Core.InstalledPpis[Index] = NewPpi;
  RunCallbacksFor(Core, {Index, Index + 1});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiLocatePpi(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid,
                               UINTN Instance, const EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor,
                               void** Ppi) {
  const auto* const Descriptor = FindPpiDescriptor(InstanceOf(PeiServices), *Guid, Instance);
  if (Descriptor == nullptr) return EFI_NOT_FOUND;
  if (PpiDescriptor != nullptr) *PpiDescriptor = Descriptor;
  if (Ppi != nullptr) *Ppi = const_cast<void*>(Descriptor->Ppi);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiNotifyPpi(const EFI_PEI_SERVICES** PeiServices,
                               const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList) {
  if (NotifyList == nullptr) return EFI_INVALID_PARAMETER;
  return Register(InstanceOf(PeiServices),
                  ListOfKind(NotifyList, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES));
}

void InstallSecPpiList(PEI_FOUNDATION_INSTANCE& Core, const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  for (const EFI_PEI_PPI_DESCRIPTOR* Entry = PpiList;; ++Entry) {
    if ((Entry->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) != 0) {
      ASSERT_SUCCEEDS(Register(Core, {AtOffset<EFI_PEI_NOTIFY_DESCRIPTOR>(Entry, 0), 1}));
    } else {
      ASSERT_SUCCEEDS(Install(Core, {Entry, 1}));
    }
    if ((Entry->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) return;
  }
}

void RunDispatchNotifications(PEI_FOUNDATION_INSTANCE& Core) {
  do {
    while (Core.ProcessedNotifyCount != Core.DispatchNotifies.Count) {
      const IndexRange Fresh{Core.ProcessedNotifyCount, Core.DispatchNotifies.Count};
      RunNotifications(Core, Core.DispatchNotifies, Fresh, {0, Core.ProcessedPpiCount});
      Core.ProcessedNotifyCount = Fresh.End;
    }
    while (Core.ProcessedPpiCount != Core.InstalledPpis.Count) {
      const IndexRange Fresh{Core.ProcessedPpiCount, Core.InstalledPpis.Count};
      RunNotifications(Core, Core.DispatchNotifies, {0, Core.ProcessedNotifyCount}, Fresh);
      Core.ProcessedPpiCount = Fresh.End;
    }
  } while (Core.ProcessedNotifyCount != Core.DispatchNotifies.Count);
}

const EFI_PEI_PPI_DESCRIPTOR* FindPpiDescriptor(const PEI_FOUNDATION_INSTANCE& Core,
                                                const EFI_GUID& Guid, UINTN Instance) {
  for (const EFI_PEI_PPI_DESCRIPTOR* Descriptor : Core.InstalledPpis) {
    if (*Descriptor->Guid == Guid && Instance-- == 0) return Descriptor;
  }
  return nullptr;
}
