// Opening and closing interfaces, and the records of who holds which.
#include <Support/PoolPtr.h>

#include "HandleDatabase.h"

namespace BootServices {
namespace {

constexpr UINT32 kByDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;

using OpenRequest = EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;

bool IsValid(EFI_HANDLE Handle, const OpenRequest& Request) {
  if (FindHandle(Handle) == nullptr) return false;
  const bool HasAgent = FindHandle(Request.AgentHandle) != nullptr;
  const bool HasController = FindHandle(Request.ControllerHandle) != nullptr;
  switch (Request.Attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      return true;
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      return HasAgent && HasController && Handle != Request.ControllerHandle;
    case kByDriver:
    case kByDriver | kExclusive:
      return HasAgent && HasController;
    case kExclusive:
      return HasAgent;
    default:
      return false;
  }
}

OpenRecord* FindOpenWith(const InterfaceRecord& Interface, UINT32 AnyOf) {
  return Interface.Opens.FindIf([&](const OpenRecord& Open) { return Open.Has(AnyOf); });
}

OpenRecord* FindSameOpen(const InterfaceRecord& Interface, const OpenRequest& Request) {
  return Interface.Opens.FindIf([&](const OpenRecord& Open) {
    return Open.AgentHandle == Request.AgentHandle && Open.Attributes == Request.Attributes &&
           Open.ControllerHandle == Request.ControllerHandle;
  });
}

EFI_STATUS RecordOpen(InterfaceRecord& Interface, const OpenRequest& Request) {
  if (Request.AgentHandle == nullptr) return EFI_SUCCESS;
  OpenRecord* Open = FindSameOpen(Interface, Request);
  if (Open == nullptr) {
    Open = NewRecord<OpenRecord>();
    if (Open == nullptr) return EFI_OUT_OF_RESOURCES;
    static_cast<OpenRequest&>(*Open) = Request;
    Interface.Opens.PushBack(*Open);
  }
  ++Open->OpenCount;
  return EFI_SUCCESS;
}

// EFI_NOT_READY means that the request has to drive another driver off first.
EFI_STATUS TryOpen(EFI_HANDLE Handle, const EFI_GUID& Protocol, const OpenRequest& Request,
                   void*& Result) {
  const DatabaseLock Lock;
  if (!IsValid(Handle, Request)) return EFI_INVALID_PARAMETER;
  InterfaceRecord* const Interface = FindInterface(Handle, Protocol);
  if (Interface == nullptr) return EFI_UNSUPPORTED;
  Result = Interface->Interface;

  if ((Request.Attributes & kByDriver) != 0 && FindSameOpen(*Interface, Request) != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  if ((Request.Attributes & (kByDriver | kExclusive)) != 0) {
    if (FindOpenWith(*Interface, kExclusive) != nullptr) return EFI_ACCESS_DENIED;
    if (FindOpenWith(*Interface, kByDriver) != nullptr) {
      return (Request.Attributes & kExclusive) != 0 ? EFI_NOT_READY : EFI_ACCESS_DENIED;
    }
  }
  return RecordOpen(*Interface, Request);
}

// At most one agent holds an interface BY_DRIVER.
EFI_HANDLE DriverHolding(EFI_HANDLE Handle, const EFI_GUID& Protocol) {
  const DatabaseLock Lock;
  const InterfaceRecord* const Interface = FindInterface(Handle, Protocol);
  const OpenRecord* const Open = Interface ? FindOpenWith(*Interface, kByDriver) : nullptr;
  return Open != nullptr ? Open->AgentHandle : nullptr;
}

}  // namespace

EFI_STATUS DisconnectHolders(EFI_HANDLE Handle, const EFI_GUID& Protocol) {
  if (const EFI_HANDLE Driver = DriverHolding(Handle, Protocol)) {
    DisconnectController(Handle, Driver, nullptr);
  }
  return DriverHolding(Handle, Protocol) == nullptr ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface,
                               EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  const bool WantsInterface = Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  if (Protocol == nullptr || (WantsInterface && Interface == nullptr)) return EFI_INVALID_PARAMETER;

  const OpenRequest Request{Agent, Controller, Attributes, 0};
  void* Found = nullptr;
  EFI_STATUS Status = TryOpen(Handle, *Protocol, Request, Found);
  if (Status == EFI_NOT_READY) {
    DisconnectHolders(Handle, *Protocol);
    Status = TryOpen(Handle, *Protocol, Request, Found);
    if (Status == EFI_NOT_READY) Status = EFI_ACCESS_DENIED;
  }
  if (!WantsInterface) return Status;
  if (Status == EFI_SUCCESS || Status == EFI_ALREADY_STARTED) *Interface = Found;
  if (Status == EFI_UNSUPPORTED) *Interface = nullptr;
  return Status;
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface) {
  return OpenProtocol(Handle, Protocol, Interface, nullptr, nullptr,
                      EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, EFI_HANDLE Agent,
                                EFI_HANDLE Controller) {
  const DatabaseLock Lock;
  if (Protocol == nullptr || FindHandle(Handle) == nullptr || FindHandle(Agent) == nullptr ||
      (Controller != nullptr && FindHandle(Controller) == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  InterfaceRecord* const Interface = FindInterface(Handle, *Protocol);
  const auto IsTheirs = [&](const OpenRecord& Open) {
    return Open.AgentHandle == Agent && Open.ControllerHandle == Controller;
  };
  return Interface != nullptr && CloseOpens(*Interface, IsTheirs) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** Entries,
                                          UINTN* Count) {
  if (Protocol == nullptr || Entries == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  *Entries = nullptr;
  *Count = 0;
  const DatabaseLock Lock;
  const InterfaceRecord* const Interface = FindInterface(Handle, *Protocol);
  if (Interface == nullptr) return EFI_NOT_FOUND;

  // Callers free the buffer even when it has no entries.
  auto Result = PoolPtr<OpenRequest>::Zeroed(Interface->Opens.Count() * sizeof(OpenRequest));
  if (!Result) return EFI_OUT_OF_RESOURCES;
  for (const OpenRecord& Open : Interface->Opens) Result[(*Count)++] = Open;
  *Entries = Result.Release();
  return EFI_SUCCESS;
}

}  // namespace BootServices

void CloseProtocolsOfAgent(EFI_HANDLE Agent) {
  using namespace BootServices;
  const DatabaseLock Lock;
  for (InterfaceRecord& Interface : gInterfaces) {
    CloseOpens(Interface, [&](const OpenRecord& Open) { return Open.AgentHandle == Agent; });
  }
}
