// Installing and removing interfaces, and the notifications of that.
#include "HandleDatabase.h"

#include <span>

#include <Library/DevicePathLib.h>

namespace BootServices {
namespace {

struct RegistrationRecord {
  void* Key;
  RegistrationRecord* NextInBucket;
  LIST_NODE Link;
  EFI_GUID Protocol;
  EFI_EVENT Event;
  UINT64 LastReported;
};

struct InterfacePair {
  const EFI_GUID* Protocol;
  void* Interface;
};

constinit KeyIndex<HandleRecord> mHandleIndex;
constinit KeyIndex<RegistrationRecord> mRegistrationIndex;
constinit List<&RegistrationRecord::Link> mRegistrations;
constinit UINT64 mLastSerial = 0;

void Announce(InterfaceRecord& Interface) {
  Interface.Serial = ++mLastSerial;
  for (const RegistrationRecord& Registration : mRegistrations) {
    if (Registration.Protocol == Interface.Protocol) SignalEvent(Registration.Event);
  }
}

HandleRecord* CreateHandle() {
  auto* const Handle = NewRecord<HandleRecord>();
  if (Handle == nullptr) return nullptr;
  mHandleIndex.Add(*Handle);
  gHandles.PushBack(*Handle);
  return Handle;
}

// Installs without telling anybody, so that it can still be taken back.
EFI_STATUS AddInterface(EFI_HANDLE& Handle, const InterfacePair& Pair) {
  HandleRecord* Owner = FindHandle(Handle);
  if (Handle != nullptr && (Owner == nullptr || FindInterface(Handle, *Pair.Protocol) != nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  auto* const Record = NewRecord<InterfaceRecord>();
  if (Record == nullptr) return EFI_OUT_OF_RESOURCES;
  if (Owner == nullptr) Owner = CreateHandle();
  if (Owner == nullptr) {
    DeleteRecord(*Record);
    return EFI_OUT_OF_RESOURCES;
  }
  Record->Handle = Handle = Owner->Key;
  Record->Protocol = *Pair.Protocol;
  Record->Interface = Pair.Interface;
  Owner->Interfaces.PushBack(*Record);
  gInterfaces.PushBack(*Record);
  return EFI_SUCCESS;
}

// A handle goes with its last interface.
void RemoveInterface(InterfaceRecord& Record) {
  HandleRecord& Owner = *FindHandle(Record.Handle);
  CloseOpens(Record, [](const OpenRecord&) { return true; });
  Owner.Interfaces.Remove(Record);
  gInterfaces.Remove(Record);
  DeleteRecord(Record);
  if (!Owner.Interfaces.IsEmpty()) return;
  mHandleIndex.Remove(Owner);
  gHandles.Remove(Owner);
  DeleteRecord(Owner);
}

EFI_STATUS CheckInstalled(EFI_HANDLE Handle, const InterfacePair& Pair) {
  const DatabaseLock Lock;
  if (Pair.Protocol == nullptr || FindHandle(Handle) == nullptr) return EFI_INVALID_PARAMETER;
  const InterfaceRecord* const Record = FindInterface(Handle, *Pair.Protocol);
  return Record != nullptr && Record->Interface == Pair.Interface ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Whether anybody holds the interface who would have to close it first.
bool IsHeld(EFI_HANDLE Handle, const EFI_GUID& Protocol) {
  constexpr UINT32 kHolding = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE |
                              EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
  const DatabaseLock Lock;
  const InterfaceRecord* const Record = FindInterface(Handle, Protocol);
  return Record != nullptr &&
         Record->Opens.FindIf([](const OpenRecord& Open) { return Open.Has(kHolding); }) != nullptr;
}

// Gets everybody to let go of an installed interface, or puts the drivers back.
EFI_STATUS Release(EFI_HANDLE Handle, const InterfacePair& Pair) {
  RETURN_IF_ERROR(CheckInstalled(Handle, Pair));
  if (!EFI_ERROR(DisconnectHolders(Handle, *Pair.Protocol)) && !IsHeld(Handle, *Pair.Protocol)) {
    return EFI_SUCCESS;
  }
  ConnectController(Handle, nullptr, nullptr, true);
  return EFI_ACCESS_DENIED;
}

bool IsDevicePathInstalled(const InterfacePair& Pair) {
  if (*Pair.Protocol != EFI_DEVICE_PATH_PROTOCOL::kGuid || Pair.Interface == nullptr) return false;
  const auto* Rest = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Pair.Interface);
  EFI_HANDLE Device = nullptr;
  return !EFI_ERROR(LocateDevicePath(Pair.Protocol, &Rest, &Device)) && IsDevicePathEnd(Rest);
}

// The variable arguments of the Microsoft convention are consecutive eight-byte slots.
std::span<const InterfacePair> PairsOf(__builtin_ms_va_list Arguments) {
  const auto* const Pairs = reinterpret_cast<const InterfacePair*>(Arguments);
  UINTN Count = 0;
  while (Pairs[Count].Protocol != nullptr) ++Count;
  return {Pairs, Count};
}

EFI_STATUS InstallAll(EFI_HANDLE& Handle, std::span<const InterfacePair> Pairs) {
  const DatabaseLock Lock;
  EFI_HANDLE Target = Handle;
  for (const InterfacePair& Pair : Pairs) {
    const EFI_STATUS Status =
        IsDevicePathInstalled(Pair) ? EFI_ALREADY_STARTED : AddInterface(Target, Pair);
    if (!EFI_ERROR(Status)) continue;
    for (const InterfacePair& Added : std::span{Pairs.data(), &Pair}) {
      RemoveInterface(*FindInterface(Target, *Added.Protocol));
    }
    return Status;
  }
  Handle = Target;
  for (const InterfacePair& Pair : Pairs) Announce(*FindInterface(Target, *Pair.Protocol));
  return EFI_SUCCESS;
}

EFI_STATUS UninstallAll(EFI_HANDLE Handle, std::span<const InterfacePair> Pairs) {
  for (const InterfacePair& Pair : Pairs) RETURN_IF_ERROR(CheckInstalled(Handle, Pair));
  for (const InterfacePair& Pair : Pairs) RETURN_IF_ERROR(Release(Handle, Pair));
  const DatabaseLock Lock;
  for (const InterfacePair& Pair : Pairs) {
    if (auto* const Record = FindInterface(Handle, *Pair.Protocol)) RemoveInterface(*Record);
  }
  return EFI_SUCCESS;
}

}  // namespace

HandleRecord* FindHandle(EFI_HANDLE Handle) { return mHandleIndex.Find(Handle); }

InterfaceRecord* FindInterface(EFI_HANDLE Handle, const EFI_GUID& Protocol) {
  const HandleRecord* const Owner = FindHandle(Handle);
  if (Owner == nullptr) return nullptr;
  return Owner->Interfaces.FindIf([&](const auto& Record) { return Record.Protocol == Protocol; });
}

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                           EFI_INTERFACE_TYPE Type, void* Interface) {
  if (Handle == nullptr || Protocol == nullptr || Type != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  const DatabaseLock Lock;
  RETURN_IF_ERROR(AddInterface(*Handle, {Protocol, Interface}));
  Announce(*FindInterface(*Handle, *Protocol));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                             void* OldInterface, void* NewInterface) {
  RETURN_IF_ERROR(Release(Handle, {Protocol, OldInterface}));
  {
    const DatabaseLock Lock;
    InterfaceRecord* const Record = FindInterface(Handle, *Protocol);
    if (Record == nullptr) return EFI_NOT_FOUND;
    CloseOpens(*Record, [](const OpenRecord&) { return true; });
    Record->Interface = NewInterface;
    Announce(*Record);
  }
  ConnectController(Handle, nullptr, nullptr, true);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                             void* Interface) {
  const InterfacePair Pair[] = {{Protocol, Interface}};
  return UninstallAll(Handle, Pair);
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* Handle, ...) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  __builtin_ms_va_list Arguments;
  __builtin_ms_va_start(Arguments, Handle);
  const EFI_STATUS Status = InstallAll(*Handle, PairsOf(Arguments));
  __builtin_ms_va_end(Arguments);
  return Status;
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  __builtin_ms_va_list Arguments;
  __builtin_ms_va_start(Arguments, Handle);
  const EFI_STATUS Status = UninstallAll(Handle, PairsOf(Arguments));
  __builtin_ms_va_end(Arguments);
  return EFI_ERROR(Status) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;  // UEFI allows no other.
}

EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* Protocol, EFI_EVENT Event,
                                         void** Registration) {
  if (Protocol == nullptr || Registration == nullptr || !IsEvent(Event)) {
    return EFI_INVALID_PARAMETER;
  }
  auto* const Record = NewRecord<RegistrationRecord>();
  if (Record == nullptr) return EFI_OUT_OF_RESOURCES;
  Record->Protocol = *Protocol;
  Record->Event = Event;
  const DatabaseLock Lock;
  mRegistrationIndex.Add(*Record);
  mRegistrations.PushBack(*Record);
  *Registration = Record->Key;
  return EFI_SUCCESS;
}

void CancelProtocolNotifications(EFI_EVENT Event) {
  const DatabaseLock Lock;
  for (RegistrationRecord& Record : mRegistrations) {
    if (Record.Event != Event) continue;
    mRegistrationIndex.Remove(Record);
    mRegistrations.Remove(Record);
    DeleteRecord(Record);
  }
}

InterfaceRecord* NextUnreported(const void* Registration) {
  const RegistrationRecord* const Record = mRegistrationIndex.Find(Registration);
  if (Record == nullptr) return nullptr;
  InterfaceRecord* Oldest = nullptr;
  for (InterfaceRecord& Interface : gInterfaces) {
    if (Interface.Serial <= Record->LastReported || Interface.Protocol != Record->Protocol)
      continue;
    if (Oldest == nullptr || Interface.Serial < Oldest->Serial) Oldest = &Interface;
  }
  return Oldest;
}

void MarkReported(const void* Registration, const InterfaceRecord& Interface) {
  mRegistrationIndex.Find(Registration)->LastReported = Interface.Serial;
}

}  // namespace BootServices
