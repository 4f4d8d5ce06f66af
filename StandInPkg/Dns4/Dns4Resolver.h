// Host-name lookups (RFC 1035) for one DNS4 child: a query for the A records of the name goes to
// the configured servers in turn over UDP, again after each retry interval, until an answer comes
// or the retries run out. Configured with no servers, the child learns them from DHCP (option 6),
// as UEFI asks. Nothing is cached, and only HostNameToIp is offered.
//
// Lock: members and notifications run at TPL_CALLBACK; Poll at the caller's. A completion event
// is signalled after the lookup has been taken off the list.
#pragma once

#include <Library/Ip4CarrierLib.h>
#include <Protocol/Dns4.h>
#include <Support/PoolVector.h>

// A query with the recursion-desired flag for the A records of Name, whose labels must be 1 to 63
// printable ASCII characters, 253 in all.
// EFI_INVALID_PARAMETER  Not such a name.
EFI_STATUS BuildDnsQuery(UINT16 Id, const CHAR16* Name, PoolVector<UINT8>& Query);

// Reads a response to query Id.
// EFI_SUCCESS       Addresses holds the A records of the answer section (none: EFI_NOT_FOUND).
// EFI_NOT_FOUND     No such name, or no address for it.
// EFI_DEVICE_ERROR  The server failed or refused.
// EFI_INVALID_PARAMETER  Malformed, or not a response to Id: to be ignored.
EFI_STATUS ReadDnsResponse(ByteSpan Message, UINT16 Id, PoolVector<EFI_IPv4_ADDRESS>& Addresses);

class Dns4Resolver {
 public:
  static constexpr UINT16 kServerPort = 53;
  static constexpr UINT64 kTick = 1'000'000;  // 100 ms, in 100 ns units.
  static constexpr UINT32 kDefaultRetries = 3;
  static constexpr UINT32 kDefaultInterval = 2;  // Seconds.

  explicit Dns4Resolver(Ip4Carrier& Carrier) : mCarrier(Carrier) {}
  ~Dns4Resolver();

  EFI_STATUS GetModeData(EFI_DNS4_MODE_DATA* Mode);
  EFI_STATUS Configure(EFI_DNS4_CONFIG_DATA* Config);
  EFI_STATUS HostNameToIp(CHAR16* HostName, EFI_DNS4_COMPLETION_TOKEN* Token);
  EFI_STATUS Poll();
  EFI_STATUS Cancel(EFI_DNS4_COMPLETION_TOKEN* Token);

  void FillProtocol();
  EFI_DNS4_PROTOCOL Protocol{};

 private:
  struct Lookup {
    EFI_DNS4_COMPLETION_TOKEN* Token;
    UINT16 Id;
    PoolVector<UINT8> Query;
    UINT32 TriesLeft;
    UINT32 Interval;  // Ticks.
    UINT32 TicksLeft;
    UINTN Server;
  };

  static void OnDatagram(void* Context, const Ip4Datagram& Datagram);
  static void EFIAPI OnTick(EFI_EVENT Event, void* Context);
  EFI_STATUS LearnServers();
  EFI_STATUS StartCarrier();
  EFI_STATUS SendQuery(Lookup& Each);
  void Answer(UINTN Index, EFI_STATUS Status, PoolVector<EFI_IPv4_ADDRESS>* Addresses);
  void AbortAll();
  bool IsServer(const EFI_IPv4_ADDRESS& Address) const;

  Ip4Carrier& mCarrier;
  bool mConfigured = false;
  EFI_DNS4_CONFIG_DATA mConfig{};
  PoolVector<EFI_IPv4_ADDRESS> mServers;
  PoolVector<Lookup> mLookups;
  UINT16 mNextId = 0;
  EFI_EVENT mTimer = nullptr;
};

EFI_STATUS InstallDns4Driver(EFI_HANDLE Image);
