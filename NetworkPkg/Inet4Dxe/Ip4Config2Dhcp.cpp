// Automatic configuration: one DHCPv4 exchange per trigger, whose result becomes the default
// address, the default route and the DNS servers. The lease is not renewed.
#include <utility>

#include <Library/AllocationLib.h>
#include <Library/MemoryLib.h>
#include <Support/PoolPtr.h>

#include "Ip4Impl.h"

namespace {

constexpr UINT8 kDhcpTagParameterList = 55;
constexpr UINT8 kDhcpTagSubnetMask = 1;
constexpr UINT8 kDhcpTagRouter = 3;
constexpr UINT8 kDhcpTagDnsServers = 6;

// The one option the client adds: the parameter request list.
UINT8 mParameterRequest[] = {kDhcpTagParameterList, 3, kDhcpTagSubnetMask, kDhcpTagRouter,
                             kDhcpTagDnsServers};

// The reply packet of the mode data stays the child's.
EFI_STATUS ReadModeData(EFI_DHCP4_PROTOCOL* Dhcp4, EFI_DHCP4_MODE_DATA& Mode) {
  ZeroMem(&Mode, sizeof(Mode));
  return Dhcp4->GetModeData(Dhcp4, &Mode);
}

// The DNS servers of the reply, when it names any. Whether the reply parsed.
bool TakeDnsServers(IP4_CONFIG2_STATE* State, EFI_DHCP4_PACKET* Reply) {
  EFI_DHCP4_PROTOCOL* const Dhcp4 = State->Dhcp4;
  UINT32 Count = 0;
  // This first call passes no list and a count of 0 to learn how many options there are, so
  // EFI_BUFFER_TOO_SMALL is the expected answer. Any other status, success included, leaves
  // nothing to read.
  if (Reply == nullptr || Dhcp4->Parse(Dhcp4, Reply, &Count, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return false;
  }
  // Only the array of pointers is allocated and freed here; the options themselves lie in the
  // reply packet.
  PoolPtr<EFI_DHCP4_PACKET_OPTION*> Options{
      static_cast<EFI_DHCP4_PACKET_OPTION**>(AllocZeroPool(Count * sizeof(void*)))};
  if (!Options || EFI_ERROR(Dhcp4->Parse(Dhcp4, Reply, &Count, Options.Get()))) return false;
  for (UINT32 Index = 0; Index < Count; ++Index) {
    const EFI_DHCP4_PACKET_OPTION* const Option = Options.Get()[Index];
    if (Option->OpCode != kDhcpTagDnsServers) continue;
    // Learned servers keep their volatile mark, and nobody is told of them.
    if (Option->Length != 0 && Option->Length % sizeof(EFI_IPv4_ADDRESS) == 0) {
      // The length is in bytes and must be a multiple of 4: 8 stands for two servers, while 0 or 6
      // is passed over.
      Ip4DnsUpdate(State, Option->Length, Option->Data);
    }
    // Only the first DNS option counts, even if its length was unusable. The result is still true
    // then, as it is for a reply without such an option.
    break;
  }
  return true;
}

// Takes the bound address as the default one, with its router and servers.
void ApplyLease(IP4_CONFIG2_STATE* State, EFI_DHCP4_MODE_DATA& Mode) {
  IP4_SERVICE* const Service = &Ip4ServiceOfConfig(State);
  const UINT32 Station = Ip4AddressOf(Mode.ClientAddress);
  const UINT32 Mask = Ip4AddressOf(Mode.SubnetMask);
  const UINT32 Gateway = Ip4AddressOf(Mode.RouterAddress);
  // If the address is unusable or cannot be set, neither the route nor the servers are taken, and
  // DhcpSuccess stays as it was.
  if (!Ip4IsValidStation(Station, Mask) ||
      EFI_ERROR(Ip4SetDefaultAddress(Service, Station, Mask))) {
    return;
  }
  // A router address of 0 means that the lease named none. Destination 0 with mask 0 matches every
  // address, which makes this the default route.
  if (Gateway != 0 && Service->DefaultRouteTable != nullptr) {
    Ip4RouteAdd(Service->DefaultRouteTable, 0, 0, Gateway);
  }
  // DhcpSuccess depends on the reply being parsed, not on a DNS server being found in it.
  if (TakeDnsServers(State, Mode.ReplyPacket)) State->DhcpSuccess = true;
}

EFI_STATUS ConfigureClient(IP4_CONFIG2_STATE* State) {
  EFI_DHCP4_PROTOCOL* const Dhcp4 = State->Dhcp4;
  EFI_DHCP4_MODE_DATA Mode;
  RETURN_IF_ERROR(ReadModeData(Dhcp4, Mode));
  // The byte array is laid out like a packet option: the code 55, the length 3, then the three
  // requested codes.
  EFI_DHCP4_PACKET_OPTION* Options[] = {
      reinterpret_cast<EFI_DHCP4_PACKET_OPTION*>(mParameterRequest)};
  // The configuration starts as a copy of what the child reports, and only the option list is
  // replaced.
  EFI_DHCP4_CONFIG_DATA Config = Mode.ConfigData;
  Config.OptionCount = 1;
  Config.OptionList = Options;
  return Dhcp4->Configure(Dhcp4, &Config);
}

// Closes the child's protocol and destroys the child, whatever state it is in.
void DropChild(IP4_CONFIG2_STATE* State) {
  IP4_SERVICE& Service = Ip4ServiceOfConfig(State);
  // The protocol is closed before the child that carries it is destroyed. Both results are ignored
  // and the fields cleared regardless, so a later Ip4DhcpStart can make a new child.
  gBS->CloseProtocol(State->Dhcp4Handle, &EFI_DHCP4_PROTOCOL::kGuid, Service.Image,
                     Service.Controller);
  NetServiceChildDestroy(Service.Controller, Service.Image,
                         &EFI_DHCP4_SERVICE_BINDING_PROTOCOL::kGuid, State->Dhcp4Handle);
  State->Dhcp4Handle = nullptr;
  State->Dhcp4 = nullptr;
}

// A child, its protocol opened by the driver. A missing DHCPv4 service is waited for.
EFI_STATUS MakeChild(IP4_CONFIG2_STATE* State) {
  IP4_SERVICE& Service = Ip4ServiceOfConfig(State);
  const EFI_STATUS Status =
      NetServiceChildCreate(Service.Controller, Service.Image,
                            &EFI_DHCP4_SERVICE_BINDING_PROTOCOL::kGuid, &State->Dhcp4Handle);
  // EFI_UNSUPPORTED is what opening the service binding gives when Controller does not carry it.
  // The event is created only once, however often the start is retried, and the error is still
  // returned to the caller.
  if (Status == EFI_UNSUPPORTED && State->DhcpServiceNotify == nullptr) {
    State->DhcpServiceNotify = CreateProtocolNotifyEvent(EFI_DHCP4_SERVICE_BINDING_PROTOCOL::kGuid,
                                                         TPL_CALLBACK, Ip4DhcpServiceNotify, State,
                                                         &State->DhcpServiceNotifyRegistration);
  }
  if (EFI_ERROR(Status)) {
    State->Dhcp4Handle = nullptr;
    return Status;
  }
  // The service has been found, so the wait for it ends. The field is cleared as its event is
  // handed to CloseEvent, which lets a later failure register again.
  if (State->DhcpServiceNotify != nullptr) {
    gBS->CloseEvent(std::exchange(State->DhcpServiceNotify, nullptr));
  }
  void* Dhcp4 = nullptr;
  const EFI_STATUS Opened =
      gBS->OpenProtocol(State->Dhcp4Handle, &EFI_DHCP4_PROTOCOL::kGuid, &Dhcp4, Service.Image,
                        Service.Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Opened)) {
    // The child exists although its protocol could not be opened, so it is destroyed here.
    // Clearing the handle matters because Ip4DhcpStart takes a non-null one for an exchange under
    // way.
    NetServiceChildDestroy(Service.Controller, Service.Image,
                           &EFI_DHCP4_SERVICE_BINDING_PROTOCOL::kGuid, State->Dhcp4Handle);
    State->Dhcp4Handle = nullptr;
    return Opened;
  }
  State->Dhcp4 = static_cast<EFI_DHCP4_PROTOCOL*>(Dhcp4);
  return EFI_SUCCESS;
}

// An exchange already bound is taken at once.
bool IsBound(IP4_CONFIG2_STATE* State) {
  EFI_DHCP4_MODE_DATA Mode;
  // Mode data that cannot be read counts as not bound, and Ip4DhcpStart goes on to configure the
  // client.
  if (EFI_ERROR(ReadModeData(State->Dhcp4, Mode))) return false;
  return Mode.State == Dhcp4Bound;
}

}  // namespace

EFI_STATUS Ip4DhcpStart(IP4_CONFIG2_STATE* State) {
  IP4_SERVICE* const Service = &Ip4ServiceOfConfig(State);
  // A service past the unstarted state, or an exchange that already has its child, makes a further
  // trigger a successful no-op.
  if (Service->State > kIp4ServiceUnstarted || State->Dhcp4Handle != nullptr) return EFI_SUCCESS;
  RETURN_IF_ERROR(MakeChild(State));
  if (IsBound(State)) {
    // The completion handler is called directly, without an event: it applies the lease and drops
    // the child just as it would after a notification.
    Ip4DhcpDone(nullptr, State);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = ConfigureClient(State);
  if (EFI_ERROR(Status)) {
    // The exchange has not been started and no event exists yet, so dropping the child undoes
    // everything.
    DropChild(State);
    return Status;
  }
  Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ip4DhcpDone, State, &State->DhcpEvent);
  if (EFI_ERROR(Status)) {
    // The field must be nullptr when no event exists, because Ip4DhcpDone closes whatever it finds
    // there.
    State->DhcpEvent = nullptr;
    Ip4DhcpDestroy(State);
    return Status;
  }
  Status = State->Dhcp4->Start(State->Dhcp4, State->DhcpEvent);
  if (EFI_ERROR(Status)) {
    // The child is stopped and destroyed first and the event closed second, so the client is
    // finished with the event before it goes away.
    Ip4DhcpDestroy(State);
    gBS->CloseEvent(std::exchange(State->DhcpEvent, nullptr));
    return Status;
  }
  Service->State = kIp4ServiceStarted;
  NetDispatchDeferred();
  return EFI_SUCCESS;
}

void EFIAPI Ip4DhcpDone(EFI_EVENT /*Event*/, void* Context) {
  auto* const State = static_cast<IP4_CONFIG2_STATE*>(Context);
  // Ip4DhcpDestroy clears Dhcp4, so a notification that arrives after it ends here.
  if (State->Dhcp4 == nullptr) return;
  EFI_DHCP4_MODE_DATA Mode;
  if (!EFI_ERROR(ReadModeData(State->Dhcp4, Mode))) {
    // The lease is applied before the child is dropped, because the reply packet in Mode belongs
    // to the child. In any state but bound nothing is applied, yet the cleanup below still runs.
    if (Mode.State == Dhcp4Bound) ApplyLease(State, Mode);
  }
  State->Dhcp4->Stop(State->Dhcp4);
  DropChild(State);
  // There is no event when Ip4DhcpStart called this function for an exchange that was already
  // bound.
  if (State->DhcpEvent != nullptr) gBS->CloseEvent(std::exchange(State->DhcpEvent, nullptr));
  NetDispatchDeferred();
}

EFI_STATUS Ip4DhcpDestroy(IP4_CONFIG2_STATE* State) {
  if (State->Dhcp4Handle == nullptr) return EFI_SUCCESS;
  IP4_SERVICE& Service = Ip4ServiceOfConfig(State);
  // Configuring with nullptr resets the client after the stop. Dhcp4 is cleared at once, so a
  // repeated call skips this part and Ip4DhcpDone returns early.
  if (State->Dhcp4 != nullptr) {
    State->Dhcp4->Stop(State->Dhcp4);
    State->Dhcp4->Configure(State->Dhcp4, nullptr);
    State->Dhcp4 = nullptr;
  }
  const EFI_STATUS Closed = gBS->CloseProtocol(State->Dhcp4Handle, &EFI_DHCP4_PROTOCOL::kGuid,
                                               Service.Image, Service.Controller);
  // EFI_NOT_FOUND means that the protocol was no longer open, which is no obstacle. Any other
  // error keeps Dhcp4Handle, so that a later call can try the close again.
  if (EFI_ERROR(Closed) && Closed != EFI_NOT_FOUND) return Closed;
  const EFI_STATUS Status =
      NetServiceChildDestroy(Service.Controller, Service.Image,
                             &EFI_DHCP4_SERVICE_BINDING_PROTOCOL::kGuid, State->Dhcp4Handle);
  // The handle is forgotten even when destroying the child failed; the caller learns of that from
  // the status alone.
  State->Dhcp4Handle = nullptr;
  return Status;
}

void EFIAPI Ip4DhcpServiceNotify(EFI_EVENT /*Event*/, void* Context) {
  auto* const State = static_cast<IP4_CONFIG2_STATE*>(Context);
  // The policy may have changed since the event was registered, so it is checked again now. A
  // handle that is already set means an exchange is under way.
  if (State->Dhcp4Handle == nullptr && State->Policy == Ip4Config2PolicyDhcp) {
    Ip4DhcpStart(State);
  }
}
