// Host names of targets, resolved over DNS4.
#include "IScsiDns.h"

#include <Library/AllocationLib.h>
#include <Library/MemoryLib.h>
#include <Library/NetLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Dns4.h>
#include <Protocol/Ip4Config2.h>
#include <Support/PoolPtr.h>

namespace {

// Turns a target's host name into an IPv4 address through a temporary DNS child.
// IScsiResolveTarget creates and destroys the child, ResolveOnChild configures it with the
// attempt's own address and the controller's DNS servers, and LookUp runs the query. The target
// address in the session settings is replaced only after a successful answer, while the name
// itself is left as it was.
constexpr UINT8 kUdp = 17;

// The DNS servers of the controller's IPv4 configuration; none when it has none or cannot say.
PoolPtr<EFI_IPv4_ADDRESS> ReadDnsServers(EFI_HANDLE Controller, UINTN& Count) {
  Count = 0;
  EFI_IP4_CONFIG2_PROTOCOL* Config = nullptr;
  if (EFI_ERROR(HandleProtocol(Controller, Config))) return {};
  UINTN Size = 0;
  // Asking with size 0 must fail with EFI_BUFFER_TOO_SMALL and report the bytes needed. Less than
  // one address counts as no servers.
  if (Config->GetData(Config, Ip4Config2DataTypeDnsServer, &Size, nullptr) !=
          EFI_BUFFER_TOO_SMALL ||
      Size < sizeof(EFI_IPv4_ADDRESS)) {
    return {};
  }
  auto Servers = PoolPtr<EFI_IPv4_ADDRESS>::Zeroed(Size);
  if (!Servers ||
      EFI_ERROR(Config->GetData(Config, Ip4Config2DataTypeDnsServer, &Size, Servers.Get()))) {
    return {};
  }
  // The size is in bytes: 8 bytes make two servers.
  Count = Size / sizeof(EFI_IPv4_ADDRESS);
  return Servers;
}

void EFIAPI SetDone(EFI_EVENT, void* Context) { *static_cast<bool*>(Context) = true; }

// Looks the name up and copies the first address.
EFI_STATUS LookUp(EFI_DNS4_PROTOCOL& Dns, const ISCSI_SESSION_SETTINGS& Settings,
                  EFI_IPv4_ADDRESS& Address) {
  CHAR16 HostName[kIScsiNameSize];
  CHAR8 Name[kIScsiHostNameSize] = {};
  // One byte less than the buffer is copied, so the zeroed last byte ends the name even when the
  // field is full.
  CopyMem(Name, Settings.TargetUrl, sizeof Name - 1);
  // A name that does not fit the wide buffer is not sent at all, rather than cut short.
  if (AsciiStrLen(Name) >= kIScsiNameSize ||
      EFI_ERROR(AsciiStrToUnicodeStrS(Name, HostName, kIScsiNameSize))) {
    return EFI_DEVICE_ERROR;
  }
  bool Done = false;
  // Token and Done live on this stack frame and are written by the DNS driver and by SetDone, so a
  // query that was accepted must finish before the function returns.
  EFI_DNS4_COMPLETION_TOKEN Token{};
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetDone, &Done, &Token.Event));
  EFI_STATUS Status = Dns.HostNameToIp(&Dns, HostName, &Token);
  if (!EFI_ERROR(Status)) {
    while (!Done) Dns.Poll(&Dns);
    // Assume failure until a usable address is found; a completed query may still carry an error
    // or an empty list.
    Status = EFI_DEVICE_ERROR;
    DNS_HOST_TO_ADDR_DATA* const Answer = Token.RspData.H2AData;
    if (Token.Status == EFI_SUCCESS && Answer != nullptr && Answer->IpCount > 0 &&
        Answer->IpList != nullptr) {
      // Copied by value, since the list is released just below.
      Address = Answer->IpList[0];
      Status = EFI_SUCCESS;
    }
    // The answer belongs to the caller and is released even when the query failed, the inner list
    // before the structure that points to it.
    if (Answer != nullptr) {
      if (Answer->IpList != nullptr) ReleasePool(Answer->IpList);
      ReleasePool(Answer);
    }
  }
  gBS->CloseEvent(Token.Event);
  // Errors of the query are folded into one code; only a CreateEvent failure above passes through
  // unchanged.
  return EFI_ERROR(Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS ResolveOnChild(EFI_HANDLE Child, const ISCSI_CONTROLLER_RECORD& Private,
                          ISCSI_SESSION_SETTINGS& Settings) {
  EFI_DNS4_PROTOCOL* Dns = nullptr;
  RETURN_IF_ERROR(gBS->OpenProtocol(Child, &EFI_DNS4_PROTOCOL::kGuid,
                                    reinterpret_cast<void**>(&Dns), Private.Image,
                                    Private.Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  UINTN Count = 0;
  PoolPtr<EFI_IPv4_ADDRESS> Servers = ReadDnsServers(Private.Controller, Count);
  EFI_DNS4_CONFIG_DATA Config{};
  Config.DnsServerListCount = Count;
  // Servers keeps ownership and lives until this function returns. With no servers the list is
  // null and the count 0.
  Config.DnsServerList = Servers.Get();
  Config.UseDefaultSetting = false;
  Config.EnableDnsCache = true;
  Config.Protocol = kUdp;
  Config.StationIp = Settings.LocalIp.v4;
  Config.SubnetMask = Settings.SubnetMask;
  EFI_STATUS Status = Dns->Configure(Dns, &Config);
  if (!EFI_ERROR(Status)) {
    EFI_IPv4_ADDRESS Address{};
    Status = LookUp(*Dns, Settings, Address);
    if (!EFI_ERROR(Status)) {
      // The address field also has room for IPv6, so it is cleared first and no bytes of an older,
      // longer address stay behind the 4 copied ones.
      ZeroMem(&Settings.TargetIp, sizeof Settings.TargetIp);
      CopyMem(&Settings.TargetIp, &Address, sizeof Address);
    }
    // Configuring with null resets the instance before its protocol is closed.
    Dns->Configure(Dns, nullptr);
  }
  gBS->CloseProtocol(Child, &EFI_DNS4_PROTOCOL::kGuid, Private.Image, Private.Controller);
  return Status;
}

}  // namespace

EFI_STATUS IScsiResolveTarget(ISCSI_SESSION_RECORD& Session, bool Ipv6) {
  if (Ipv6) return EFI_UNSUPPORTED;
  const ISCSI_CONTROLLER_RECORD& Private = *Session.Private;
  EFI_HANDLE Child = nullptr;
  RETURN_IF_ERROR(NetServiceChildCreate(Private.Controller, Private.Image,
                                        &EFI_DNS4_SERVICE_BINDING_PROTOCOL::kGuid, &Child));
  const EFI_STATUS Status = ResolveOnChild(Child, Private, Session.ConfigData->SessionConfigData);
  NetServiceChildDestroy(Private.Controller, Private.Image,
                         &EFI_DNS4_SERVICE_BINDING_PROTOCOL::kGuid, Child);
  return Status;
}
