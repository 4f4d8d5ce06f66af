// The members of a DNS4 child, and the driver that makes the children.
#include "Dns4Resolver.h"

#include <Library/AllocationLib.h>
#include <Library/DeviceDriverLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Dhcp4.h>
#include <Support/TplGuard.h>

namespace {

constexpr UINT8 kUdp = 17;
constexpr UINTN kUdpHeader = 8;
constexpr UINT16 kFirstEphemeralPort = 49152;
constexpr UINT32 kTicksPerSecond = 10;
constexpr UINT8 kOptionDns = 6;

// Zero means no port has been drawn yet. The counter is shared by the children of this driver.
constinit UINT16 mNextPort = 0;

// The first call picks a start in 49152 to 65535, and later calls count up and wrap to 49152. With
// a Count of 1 the start is 49152 + 10250 = 59402. The result is never 0, which stays free as the
// marker.
UINT16 EphemeralPort() {
  if (mNextPort == 0) {
    UINT64 Count = 0;
    gBS->GetNextMonotonicCount(&Count);
    mNextPort = static_cast<UINT16>(kFirstEphemeralPort + (Count * 6151 + 4099) % 16384);
  }
  const UINT16 Port = mNextPort;
  mNextPort = Port == 0xFFFF ? kFirstEphemeralPort : static_cast<UINT16>(Port + 1);
  return Port;
}

bool IsZero(const EFI_IPv4_ADDRESS& Address) { return ReadBe32(Address.Addr) == 0; }

// The DNS servers of the first DHCP answer through Dhcp, which is configured and bound here.
EFI_STATUS AskDhcp(EFI_DHCP4_PROTOCOL& Dhcp, PoolVector<EFI_IPv4_ADDRESS>& Servers) {
  // Option 55, the parameter request list, with three entries: subnet mask, router and DNS
  // servers.
  UINT8 RequestBytes[] = {55, 3, 1, 3, kOptionDns};
  EFI_DHCP4_PACKET_OPTION* Request = reinterpret_cast<EFI_DHCP4_PACKET_OPTION*>(RequestBytes);
  // Seconds to wait for each try, so the number of entries must match the try count set below.
  UINT32 Discover[] = {4, 8};
  UINT32 RequestTimeouts[] = {4, 8};
  EFI_DHCP4_CONFIG_DATA Config{};
  Config.DiscoverTryCount = 2;
  Config.DiscoverTimeout = Discover;
  Config.RequestTryCount = 2;
  Config.RequestTimeout = RequestTimeouts;
  Config.OptionCount = 1;
  Config.OptionList = &Request;
  RETURN_IF_ERROR(Dhcp.Configure(&Dhcp, &Config));
  // With no completion event, Start returns when the exchange has ended, so the mode data read
  // next is final.
  RETURN_IF_ERROR(Dhcp.Start(&Dhcp, nullptr));
  EFI_DHCP4_MODE_DATA Mode{};
  RETURN_IF_ERROR(Dhcp.GetModeData(&Dhcp, &Mode));
  if (Mode.State != Dhcp4Bound || Mode.ReplyPacket == nullptr) return EFI_NO_MAPPING;
  UINT32 Count = 0;
  // The first Parse has no room for pointers and is called for the count alone. Too small a buffer
  // is therefore the expected result, and any other one means there is no list to fetch.
  if (Dhcp.Parse(&Dhcp, Mode.ReplyPacket, &Count, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return EFI_NOT_FOUND;
  }
  PoolVector<EFI_DHCP4_PACKET_OPTION*> Options;
  RETURN_IF_ERROR(Options.Resize(Count));
  RETURN_IF_ERROR(Dhcp.Parse(&Dhcp, Mode.ReplyPacket, &Count, Options.data()));
  for (const EFI_DHCP4_PACKET_OPTION* Option : Options) {
    // An option whose length is not a multiple of four cannot be a list of addresses, so the
    // search goes on. A length of 8 gives two servers.
    if (Option->OpCode != kOptionDns || Option->Length == 0 || Option->Length % 4 != 0) continue;
    const UINT8* const Data = Option->Data;
    for (UINTN At = 0; At < Option->Length; At += 4) {
      EFI_IPv4_ADDRESS Address{};
      CopyMem(Address.Addr, Data + At, 4);
      RETURN_IF_ERROR(Servers.Append(Address));
    }
    // The first well-formed DNS option settles the list; later ones are not added.
    break;
  }
  return Servers.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

}  // namespace

Dns4Resolver::~Dns4Resolver() {
  // Pending callers get EFI_ABORTED while the object is still whole. The timer and the carrier
  // hold this object as their context, so both are detached before its memory goes.
  AbortAll();
  if (mTimer != nullptr) gBS->CloseEvent(mTimer);
  mCarrier.Configure(nullptr, nullptr, nullptr);
}

// The entries are positional and must keep the order of EFI_DNS4_PROTOCOL. The operations that are
// not offered still get a function, so a caller receives EFI_UNSUPPORTED instead of jumping
// through a null pointer.
void Dns4Resolver::FillProtocol() {
  constexpr auto kSelf = &Dns4Resolver::Protocol;
  Protocol = {Forward<kSelf, &Dns4Resolver::GetModeData>,
              Forward<kSelf, &Dns4Resolver::Configure>,
              Forward<kSelf, &Dns4Resolver::HostNameToIp>,
              [](EFI_DNS4_PROTOCOL*, EFI_IPv4_ADDRESS, EFI_DNS4_COMPLETION_TOKEN*)
                  EFIAPI -> EFI_STATUS { return EFI_UNSUPPORTED; },
              [](EFI_DNS4_PROTOCOL*, CHAR8*, UINT16, UINT16, EFI_DNS4_COMPLETION_TOKEN*)
                  EFIAPI -> EFI_STATUS { return EFI_UNSUPPORTED; },
              [](EFI_DNS4_PROTOCOL*, BOOLEAN, BOOLEAN, EFI_DNS4_CACHE_ENTRY)
                  EFIAPI -> EFI_STATUS { return EFI_UNSUPPORTED; },
              Forward<kSelf, &Dns4Resolver::Poll>,
              Forward<kSelf, &Dns4Resolver::Cancel>};
}

EFI_STATUS Dns4Resolver::GetModeData(EFI_DNS4_MODE_DATA* Mode) {
  if (Mode == nullptr) return EFI_INVALID_PARAMETER;
  const TplGuard Guard{TPL_CALLBACK};
  if (!mConfigured) return EFI_NOT_STARTED;
  *Mode = {};
  // Two copies of the list, each the caller's.
  const UINTN Size = mServers.size() * sizeof(EFI_IPv4_ADDRESS);
  // The extra byte keeps the request above zero for an empty list, so a null result can mean
  // nothing but lack of memory.
  auto* const List = static_cast<EFI_IPv4_ADDRESS*>(AllocZeroPool(Size + 1));
  auto* const Named = static_cast<EFI_IPv4_ADDRESS*>(AllocZeroPool(Size + 1));
  if (List == nullptr || Named == nullptr) {
    if (List != nullptr) ReleasePool(List);
    if (Named != nullptr) ReleasePool(Named);
    return EFI_OUT_OF_RESOURCES;
  }
  if (Size != 0) {
    CopyMem(List, mServers.data(), Size);
    CopyMem(Named, mServers.data(), Size);
  }
  // The copied configuration points into mServers, which a later Configure clears. The pointer is
  // therefore replaced by the second copy before the caller sees it; the caller frees both lists.
  Mode->DnsConfigData = mConfig;
  Mode->DnsConfigData.DnsServerList = Named;
  Mode->DnsServerCount = static_cast<UINT32>(mServers.size());
  Mode->DnsServerList = List;
  return EFI_SUCCESS;
}

// Runs a DHCP exchange on the controller, blocking, to learn the servers.
EFI_STATUS Dns4Resolver::LearnServers() {
  void* Interface = nullptr;
  RETURN_IF_ERROR(gBS->HandleProtocol(mCarrier.Controller(),
                                      &EFI_DHCP4_SERVICE_BINDING_PROTOCOL::kGuid, &Interface));
  auto* const Service = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(Interface);
  EFI_HANDLE Child = nullptr;
  RETURN_IF_ERROR(Service->CreateChild(Service, &Child));
  // From here on the child exists, so errors are kept in Status instead of returned, and the path
  // always reaches DestroyChild.
  EFI_STATUS Status = gBS->HandleProtocol(Child, &EFI_DHCP4_PROTOCOL::kGuid, &Interface);
  if (!EFI_ERROR(Status)) {
    auto& Dhcp = *static_cast<EFI_DHCP4_PROTOCOL*>(Interface);
    Status = AskDhcp(Dhcp, mServers);
    // The DHCP instance is stopped and reset whether or not AskDhcp succeeded, since it may have
    // failed after Configure or Start.
    Dhcp.Stop(&Dhcp);
    Dhcp.Configure(&Dhcp, nullptr);
  }
  Service->DestroyChild(Service, Child);
  return Status;
}

EFI_STATUS Dns4Resolver::StartCarrier() {
  const EFI_IP4_CONFIG_DATA Config =
      Ip4CarrierConfig(kUdp, mConfig.UseDefaultSetting, mConfig.StationIp, mConfig.SubnetMask);
  return mCarrier.Configure(&Config, OnDatagram, this);
}

EFI_STATUS Dns4Resolver::Configure(EFI_DNS4_CONFIG_DATA* Config) {
  // A null configuration resets the child: pending lookups end with EFI_ABORTED, and the child can
  // be configured anew. It succeeds on an unconfigured child as well.
  if (Config == nullptr) {
    const TplGuard Guard{TPL_CALLBACK};
    AbortAll();
    mCarrier.Configure(nullptr, nullptr, nullptr);
    mServers.Clear();
    mConfig = {};
    mConfigured = false;
    return EFI_SUCCESS;
  }
  if (Config->Protocol != kUdp) return EFI_UNSUPPORTED;
  // A station address is required unless the default one is asked for; the server list may be
  // empty, but not null with a count above zero.
  if ((Config->DnsServerListCount != 0 && Config->DnsServerList == nullptr) ||
      (!Config->UseDefaultSetting && IsZero(Config->StationIp))) {
    return EFI_INVALID_PARAMETER;
  }
  if (mConfigured) return EFI_ALREADY_STARTED;  // Read without the lock: callers configure once.
  // An earlier Configure that failed late may have left servers here, which would otherwise be
  // mixed with the new ones and keep DHCP from being asked.
  mServers.Clear();
  for (UINTN Index = 0; Index < Config->DnsServerListCount; ++Index) {
    RETURN_IF_ERROR(mServers.Append(Config->DnsServerList[Index]));
  }
  // With no servers named, DHCP names them; it needs the timers, so it runs before the lock.
  if (mServers.empty()) RETURN_IF_ERROR(LearnServers());
  const TplGuard Guard{TPL_CALLBACK};
  // This copies the caller's list pointer too, so it is turned to mServers at once; the caller may
  // free its list after the call.
  mConfig = *Config;
  mConfig.DnsServerListCount = mServers.size();
  mConfig.DnsServerList = mServers.data();
  if (mConfig.LocalPort == 0) mConfig.LocalPort = EphemeralPort();
  if (mTimer == nullptr) {
    RETURN_IF_ERROR(
        gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnTick, this, &mTimer));
    RETURN_IF_ERROR(gBS->SetTimer(mTimer, TimerPeriodic, kTick));
  }
  const EFI_STATUS Status = StartCarrier();
  // EFI_NO_MAPPING is passed on to the caller, yet the child counts as configured and accepts
  // lookups. Other errors leave it unconfigured.
  if (EFI_ERROR(Status) && Status != EFI_NO_MAPPING) return Status;
  mConfigured = true;
  return Status;
}

EFI_STATUS Dns4Resolver::HostNameToIp(CHAR16* HostName, EFI_DNS4_COMPLETION_TOKEN* Token) {
  if (HostName == nullptr || Token == nullptr || Token->Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const TplGuard Guard{TPL_CALLBACK};
  if (!mConfigured) return EFI_NOT_STARTED;
  // The token is what identifies a lookup to Cancel and what receives the result, so it can stand
  // for one pending lookup at a time.
  for (const Lookup& Each : mLookups) {
    if (Each.Token == Token) return EFI_ACCESS_DENIED;
  }
  Lookup Fresh{Token, 0, {}, 0, 0, 0, 0};
  UINT64 Count = 0;
  gBS->GetNextMonotonicCount(&Count);
  // The shift binds tighter than the exclusive or, and the low 16 bits are kept. With a Count of 1
  // and mNextId going from 0 to 1, the id is 5062 ^ 1 = 5063.
  Fresh.Id = static_cast<UINT16>((Count * 40503U) >> 3 ^ ++mNextId);
  RETURN_IF_ERROR(BuildDnsQuery(Fresh.Id, HostName, Fresh.Query));
  // A nonzero value in the token wins over the configuration, and that over the default. Zero thus
  // means "not set" and cannot ask for no retries.
  const UINT32 Retries = Token->RetryCount != 0    ? Token->RetryCount
                         : mConfig.RetryCount != 0 ? mConfig.RetryCount
                                                   : kDefaultRetries;
  const UINT32 Seconds = Token->RetryInterval != 0    ? Token->RetryInterval
                         : mConfig.RetryInterval != 0 ? mConfig.RetryInterval
                                                      : kDefaultInterval;
  // The first query counts as a try too: three retries make four queries.
  Fresh.TriesLeft = Retries + 1;
  Fresh.Interval = Seconds * kTicksPerSecond;
  // The token is touched once the name has proved valid. The null pointer stays in place for
  // lookups that end without addresses.
  Token->Status = EFI_NOT_READY;
  Token->RspData.H2AData = nullptr;
  // The lookup goes on the list before it is sent, because SendQuery updates the counters of the
  // stored entry.
  RETURN_IF_ERROR(mLookups.Append(std::move(Fresh)));
  SendQuery(mLookups.back());  // A lost query is sent again on the timer.
  return EFI_SUCCESS;
}

EFI_STATUS Dns4Resolver::Poll() {
  if (!mConfigured) return EFI_NOT_STARTED;
  return mCarrier.Poll();
}

EFI_STATUS Dns4Resolver::Cancel(EFI_DNS4_COMPLETION_TOKEN* Token) {
  const TplGuard Guard{TPL_CALLBACK};
  if (!mConfigured) return EFI_NOT_STARTED;
  if (Token == nullptr) {
    AbortAll();
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < mLookups.size(); ++Index) {
    if (mLookups[Index].Token == Token) {
      // Answer erases the entry, which shifts the list, so the loop must not go on after it.
      Answer(Index, EFI_ABORTED, nullptr);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS Dns4Resolver::SendQuery(Lookup& Each) {
  // The try is counted and the wait restarted before sending, so a send that fails uses up a try
  // as well. TriesLeft must not be 0 on entry.
  --Each.TriesLeft;
  Each.TicksLeft = Each.Interval;
  // Configure succeeds only with at least one server, which keeps the modulus above zero. With two
  // servers the tries go to the first, the second, then the first again.
  const EFI_IPv4_ADDRESS Server = mServers[Each.Server % mServers.size()];
  ++Each.Server;
  UINT8 Udp[kUdpHeader] = {};
  WriteBe16(Udp, mConfig.LocalPort);
  WriteBe16(Udp + 2, kServerPort);
  // The UDP length includes its own header: the query for "host" has 22 bytes, so 30 is written.
  WriteBe16(Udp + 4, static_cast<UINT16>(kUdpHeader + Each.Query.size()));
  // No UDP checksum (RFC 768 allows it): with the default address the source is the IPv4
  // driver's.
  const ByteSpan Pieces[] = {ByteSpan{Udp, sizeof Udp},
                             ByteSpan{Each.Query.data(), Each.Query.size()}};
  return mCarrier.Send(Server, Pieces);
}

// Any configured server qualifies, not just the one asked last, so a late answer from an earlier
// try is still accepted.
bool Dns4Resolver::IsServer(const EFI_IPv4_ADDRESS& Address) const {
  for (const EFI_IPv4_ADDRESS& Each : mServers) {
    if (ReadBe32(Each.Addr) == ReadBe32(Address.Addr)) return true;
  }
  return false;
}

void Dns4Resolver::OnDatagram(void* Context, const Ip4Datagram& Datagram) {
  auto& Self = *static_cast<Dns4Resolver*>(Context);
  const ByteSpan Data = Datagram.Data;
  if (Data.size() < kUdpHeader || !Self.IsServer(Datagram.Source)) return;
  // The UDP length may be below the size of the data, and the rest is ignored; a larger one would
  // run past the buffer.
  const UINT16 Length = ReadBe16(Data.data() + 4);
  if (ReadBe16(Data.data()) != kServerPort || ReadBe16(Data.data() + 2) != Self.mConfig.LocalPort ||
      Length < kUdpHeader || Length > Data.size()) {
    return;
  }
  // Zero means the sender computed no checksum. Otherwise the sum over the pseudo-header and the
  // datagram, checksum field included, must come out as 0.
  if (ReadBe16(Data.data() + 6) != 0) {
    const UINT32 Sum = PseudoHeaderSum(Datagram.Source, Datagram.Destination, kUdp, Length);
    if (InternetChecksum(InternetSum(Data.first(Length), Sum)) != 0) return;
  }
  const ByteSpan Message = Data.subspan(kUdpHeader, Length - kUdpHeader);
  for (UINTN Index = 0; Index < Self.mLookups.size(); ++Index) {
    PoolVector<EFI_IPv4_ADDRESS> Addresses;
    const EFI_STATUS Status = ReadDnsResponse(Message, Self.mLookups[Index].Id, Addresses);
    // Another id and a malformed message look alike here. A broken answer therefore leaves its
    // lookup pending, to be retried on the timer.
    if (Status == EFI_INVALID_PARAMETER) continue;
    Self.Answer(Index, Status, &Addresses);
    return;
  }
}

// Ends lookup Index; the answer becomes the caller's.
void Dns4Resolver::Answer(UINTN Index, EFI_STATUS Status, PoolVector<EFI_IPv4_ADDRESS>* Addresses) {
  // The token is fetched before Erase destroys the entry. Because the entry is gone when the event
  // is signalled, the notification may use the same token for a new lookup.
  EFI_DNS4_COMPLETION_TOKEN* const Token = mLookups[Index].Token;
  mLookups.Erase(Index);
  // Addresses is read for EFI_SUCCESS alone, so callers that end a lookup with an error pass null.
  if (Status == EFI_SUCCESS) {
    auto* const Data =
        static_cast<DNS_HOST_TO_ADDR_DATA*>(AllocZeroPool(sizeof(DNS_HOST_TO_ADDR_DATA)));
    if (Data == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      // The count is taken before Release hands the buffer over. The caller then owns both the
      // list and the record around it.
      Data->IpCount = static_cast<UINT32>(Addresses->size());
      Data->IpList = Addresses->Release();
      Token->RspData.H2AData = Data;
    }
  }
  Token->Status = Status;
  gBS->SignalEvent(Token->Event);
}

// Each Answer shortens the list by one, so taking index 0 repeatedly empties it.
void Dns4Resolver::AbortAll() {
  while (!mLookups.empty()) Answer(0, EFI_ABORTED, nullptr);
}

void EFIAPI Dns4Resolver::OnTick(EFI_EVENT, void* Context) {
  auto& Self = *static_cast<Dns4Resolver*>(Context);
  // Index stays put after a timeout, since Answer has moved the next lookup into that place.
  for (UINTN Index = 0; Index < Self.mLookups.size();) {
    Lookup& Each = Self.mLookups[Index];
    // Acting at 1 makes the wait exactly Interval ticks: from 10, nine ticks count down and the
    // tenth acts. The last query gets its full wait too, so three tries at one second time out
    // after three seconds.
    if (Each.TicksLeft > 1) {
      --Each.TicksLeft;
      ++Index;
    } else if (Each.TriesLeft == 0) {
      Self.Answer(Index, EFI_TIMEOUT, nullptr);
    } else {
      Self.SendQuery(Each);
      ++Index;
    }
  }
}

EFI_STATUS InstallDns4Driver(EFI_HANDLE Image) {
  static constexpr Ip4ChildKind kKind{
      .ServiceBinding = &EFI_DNS4_SERVICE_BINDING_PROTOCOL::kGuid,
      .Protocol = &EFI_DNS4_PROTOCOL::kGuid,
      .DriverName = u"DNSv4 Driver",
      .Create = [](Ip4Carrier& Carrier) -> void* {
        Dns4Resolver* const Resolver = MakePool<Dns4Resolver>(Carrier).Release();
        if (Resolver == nullptr) return nullptr;
        Resolver->FillProtocol();
        // The framework holds the address of the Protocol member, not of the object. Destroy works
        // back from it to the resolver, whose destructor then runs.
        return &Resolver->Protocol;
      },
      .Destroy =
          [](void* Interface) {
            auto* const Protocol = static_cast<EFI_DNS4_PROTOCOL*>(Interface);
            PoolPtr<Dns4Resolver>{&RecordOf<&Dns4Resolver::Protocol>(Protocol)}.Reset();
          },
  };
  return InstallIp4ChildDriver(Image, kKind);
}
