// The UEFI driver model: starting and stopping drivers on controllers.
#include <algorithm>

#include <Library/DevicePathLib.h>
#include <Protocol/DriverBinding.h>
#include <Support/PoolVector.h>

#include "HandleDatabase.h"

namespace BootServices {
namespace {

// Drivers change the database, so the work is always done from a snapshot of handles.
using HandleSet = PoolVector<EFI_HANDLE>;

bool Contains(const HandleSet& Set, EFI_HANDLE Handle) {
  return std::ranges::find(Set, Handle) != Set.end();
}

EFI_STATUS AddOnce(HandleSet& Set, EFI_HANDLE Handle) {
  return Contains(Set, Handle) ? EFI_SUCCESS : Set.Append(Handle);
}

bool IsHandle(EFI_HANDLE Handle) {
  const DatabaseLock Lock;
  return FindHandle(Handle) != nullptr;
}

EFI_DRIVER_BINDING_PROTOCOL* BindingOn(EFI_HANDLE Driver) {
  void* Binding = nullptr;
  HandleProtocol(Driver, &EFI_DRIVER_BINDING_PROTOCOL::kGuid, &Binding);
  return static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(Binding);
}

// Gathers one field of the controller's open records that have an attribute, for one agent or all.
EFI_STATUS Gather(EFI_HANDLE Controller, UINT32 Attribute, EFI_HANDLE Agent,
                  EFI_HANDLE OpenRecord::* Field, HandleSet& Result) {
  const DatabaseLock Lock;
  const HandleRecord* const Owner = FindHandle(Controller);
  if (Owner == nullptr) return EFI_SUCCESS;
  for (const InterfaceRecord& Interface : Owner->Interfaces) {
    for (const OpenRecord& Open : Interface.Opens) {
      if (!Open.Has(Attribute) || (Agent != nullptr && Open.AgentHandle != Agent)) continue;
      RETURN_IF_ERROR(AddOnce(Result, Open.*Field));
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS GatherDrivers(EFI_HANDLE Controller, EFI_HANDLE OnlyDriver, HandleSet& Drivers) {
  return Gather(Controller, EFI_OPEN_PROTOCOL_BY_DRIVER, OnlyDriver, &OpenRecord::AgentHandle,
                Drivers);
}

EFI_STATUS GatherChildren(EFI_HANDLE Controller, EFI_HANDLE OnlyDriver, HandleSet& Children) {
  return Gather(Controller, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, OnlyDriver,
                &OpenRecord::ControllerHandle, Children);
}

// The drivers that the caller prefers, in its order, and then the others by falling version.
EFI_STATUS RankDrivers(const EFI_HANDLE* Preferred, HandleSet& Ranked) {
  const DatabaseLock Lock;
  HandleSet ByVersion;
  for (const InterfaceRecord& Interface : gInterfaces) {
    if (Interface.Protocol != EFI_DRIVER_BINDING_PROTOCOL::kGuid) continue;
    const auto* const Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(Interface.Interface);
    if (Binding == nullptr) continue;
    const auto* const Place = std::ranges::partition_point(
        ByVersion, [&](EFI_HANDLE Other) { return BindingOn(Other)->Version >= Binding->Version; });
    RETURN_IF_ERROR(ByVersion.Insert(Place - ByVersion.begin(), Interface.Handle));
  }
  for (; Preferred != nullptr && *Preferred != nullptr; ++Preferred) {
    for (const EFI_HANDLE Driver : ByVersion) {
      if (Driver != *Preferred && BindingOn(Driver)->ImageHandle != *Preferred) continue;
      RETURN_IF_ERROR(AddOnce(Ranked, Driver));
    }
  }
  for (const EFI_HANDLE Driver : ByVersion) RETURN_IF_ERROR(AddOnce(Ranked, Driver));
  return EFI_SUCCESS;
}

EFI_STATUS StartDrivers(EFI_HANDLE Controller, const EFI_HANDLE* Preferred,
                        const EFI_DEVICE_PATH_PROTOCOL* RemainingPath) {
  HandleSet Drivers;
  RETURN_IF_ERROR(RankDrivers(Preferred, Drivers));
  bool Succeeded = RemainingPath != nullptr && IsDevicePathEnd(RemainingPath);

  // Each driver starts once. What it installs may be what a higher-ranking one was missing, so the
  // search then begins again.
  for (UINTN Index = 0; Index < Drivers.size();) {
    EFI_DRIVER_BINDING_PROTOCOL* const Binding = BindingOn(Drivers[Index]);
    if (Binding == nullptr || EFI_ERROR(Binding->Supported(Binding, Controller, RemainingPath))) {
      ++Index;
      continue;
    }
    if (!EFI_ERROR(Binding->Start(Binding, Controller, RemainingPath))) Succeeded = true;
    Drivers.Erase(std::exchange(Index, 0));
  }
  return Succeeded ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// EFI_NOT_FOUND if OnlyChild is given and is not this driver's.
EFI_STATUS StopDriver(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE OnlyChild) {
  EFI_DRIVER_BINDING_PROTOCOL* const Binding = BindingOn(Driver);
  if (Binding == nullptr) return EFI_INVALID_PARAMETER;
  HandleSet Children;
  RETURN_IF_ERROR(GatherChildren(Controller, Driver, Children));

  if (OnlyChild != nullptr) {
    if (!Contains(Children, OnlyChild)) return EFI_NOT_FOUND;
    if (Children.size() > 1) return Binding->Stop(Binding, Controller, 1, &OnlyChild);
  }
  if (!Children.empty()) {
    RETURN_IF_ERROR(Binding->Stop(Binding, Controller, Children.size(), Children.data()));
  }
  return Binding->Stop(Binding, Controller, 0, nullptr);
}

}  // namespace

EFI_STATUS EFIAPI ConnectController(EFI_HANDLE Controller, const EFI_HANDLE* PreferredDrivers,
                                    const EFI_DEVICE_PATH_PROTOCOL* RemainingPath,
                                    BOOLEAN Recursive) {
  if (!IsHandle(Controller)) return EFI_INVALID_PARAMETER;
  const EFI_STATUS Status = StartDrivers(Controller, PreferredDrivers, RemainingPath);
  if (!Recursive) return Status;

  HandleSet Children;
  RETURN_IF_ERROR(GatherChildren(Controller, nullptr, Children));
  for (const EFI_HANDLE Child : Children) ConnectController(Child, nullptr, nullptr, true);
  return Status;
}

EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE Child) {
  if (!IsHandle(Controller) || (Driver != nullptr && !IsHandle(Driver)) ||
      (Child != nullptr && !IsHandle(Child))) {
    return EFI_INVALID_PARAMETER;
  }
  HandleSet Drivers;
  RETURN_IF_ERROR(GatherDrivers(Controller, Driver, Drivers));

  EFI_STATUS Result = EFI_SUCCESS;
  for (const EFI_HANDLE Candidate : Drivers) {
    // Stopping one driver also stops those that were stacked on it.
    HandleSet StillRunning;
    RETURN_IF_ERROR(GatherDrivers(Controller, Candidate, StillRunning));
    if (StillRunning.empty()) continue;
    const EFI_STATUS Status = StopDriver(Controller, Candidate, Child);
    if (EFI_ERROR(Status) && (Child == nullptr || Status != EFI_NOT_FOUND)) Result = Status;
  }
  return Result;
}

}  // namespace BootServices
