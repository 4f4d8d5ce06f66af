// The IPv4 side of the network stand-ins above IPv4 (DHCP, TCP, DNS): each of their children sends
// and receives through an IPv4 child of the controller's IPv4 service binding, so that the IPv4
// driver carries their traffic.
//
// Ip4Carrier is one such IPv4 child: it keeps one receive posted and hands each datagram, gathered
// into one buffer, to its handler. Ip4ChildDriver is the driver binding and service binding of a
// protocol whose children each own a carrier: it starts on every controller with the IPv4 service
// binding and holds one IPv4 child of its own there, whose removal (the IPv4 driver stopping)
// stops the whole service.
//
// Lock: everything runs at TPL_CALLBACK. A handler may destroy the child that owns the carrier:
// the carrier touches nothing of itself after the handler returns.
#pragma once

#include <span>

#include <Protocol/Ip4.h>
#include <Protocol/ServiceBinding.h>
#include <Support/ByteReader.h>
#include <Support/List.h>

struct Ip4Datagram {
  EFI_IPv4_ADDRESS Source;
  EFI_IPv4_ADDRESS Destination;
  ByteSpan Data;  // After the IPv4 header.
};

// The IPv4 settings of a carrier for one protocol at Station/Mask (or the default address): no
// broadcasts, ICMP errors, promiscuity or raw data, no time-outs, TTL 64; callers change the rest.
constexpr EFI_IP4_CONFIG_DATA Ip4CarrierConfig(UINT8 Protocol, bool UseDefaultAddress,
                                               const EFI_IPv4_ADDRESS& Station,
                                               const EFI_IPv4_ADDRESS& Mask) {
  return {.DefaultProtocol = Protocol,
          .AcceptAnyProtocol = false,
          .AcceptIcmpErrors = false,
          .AcceptBroadcast = false,
          .AcceptPromiscuous = false,
          .UseDefaultAddress = UseDefaultAddress,
          .StationAddress = Station,
          .SubnetMask = Mask,
          .TypeOfService = 0,
          .TimeToLive = 64,
          .DoNotFragment = false,
          .RawData = false,
          .ReceiveTimeout = 0,
          .TransmitTimeout = 0};
}

class Ip4Carrier {
 public:
  using Handler = void (*)(void* Context, const Ip4Datagram& Datagram);

  Ip4Carrier() = default;
  Ip4Carrier(const Ip4Carrier&) = delete;
  Ip4Carrier& operator=(const Ip4Carrier&) = delete;
  ~Ip4Carrier() { Close(); }

  // Makes an IPv4 child of Controller's service, opened BY_DRIVER by Driver for Controller.
  // EFI_UNSUPPORTED  No IPv4 service on Controller.
  EFI_STATUS Open(EFI_HANDLE Controller, EFI_HANDLE Driver);
  // Configures the IPv4 child and starts receiving; NULL resets it and stops receiving.
  // EFI_NO_MAPPING passes through: the child is configured, its address comes later.
  EFI_STATUS Configure(const EFI_IP4_CONFIG_DATA* Config, Handler OnDatagram, void* Context);
  // Sends a copy of the pieces to Destination; completion frees the copy. Override may be null.
  EFI_STATUS Send(const EFI_IPv4_ADDRESS& Destination, std::span<const ByteSpan> Pieces,
                  EFI_IP4_OVERRIDE_DATA* Override = nullptr);
  // Polls the IPv4 child; a receive that could not be posted (no address yet) is posted now.
  EFI_STATUS Poll();
  // Cancels, closes and destroys the IPv4 child. A carrier that is not open ignores it.
  void Close();

  bool IsOpen() const { return mIp4 != nullptr; }
  bool IsConfigured() const { return mConfigured; }
  EFI_HANDLE Handle() const { return mHandle; }
  EFI_HANDLE Controller() const { return mController; }
  EFI_IP4_PROTOCOL* Protocol() const { return mIp4; }

 private:
  static void EFIAPI OnReceived(EFI_EVENT Event, void* Context);
  void TakeReceived();
  EFI_STATUS Arm();

  EFI_HANDLE mController = nullptr;
  EFI_HANDLE mDriver = nullptr;
  EFI_HANDLE mHandle = nullptr;
  EFI_IP4_PROTOCOL* mIp4 = nullptr;
  EFI_IP4_COMPLETION_TOKEN mReceive{};
  Handler mHandler = nullptr;
  void* mContext = nullptr;
  bool mConfigured = false;
  // The receive is posted, or has completed and waits to be taken.
  bool mArmed = false;
  // While datagrams are being taken: cleared when a handler closes the carrier.
  bool* mTaking = nullptr;
};

// What a protocol over Ip4ChildDriver gives: its GUIDs and how to make and end one child.
struct Ip4ChildKind {
  const EFI_GUID* ServiceBinding;
  const EFI_GUID* Protocol;
  const CHAR16* DriverName;
  // Makes a child's record over its carrier (open, not configured); returns its protocol, or null.
  void* (*Create)(Ip4Carrier& Carrier);
  // Tells the record its handle once the protocol is installed; may be null.
  void (*Attach)(void* Interface, EFI_HANDLE Handle);
  // Ends the child's work (its tokens end with EFI_ABORTED) and frees the record. The protocol has
  // been uninstalled; the carrier is closed after this.
  void (*Destroy)(void* Interface);
};

// Installs the driver binding and component name of a protocol over IPv4 children.
EFI_STATUS InstallIp4ChildDriver(EFI_HANDLE Image, const Ip4ChildKind& Kind);

// Host order and network order for the stand-ins' headers.
inline UINT16 ReadBe16(const UINT8* Bytes) { return static_cast<UINT16>(Bytes[0] << 8 | Bytes[1]); }
inline UINT32 ReadBe32(const UINT8* Bytes) {
  return static_cast<UINT32>(Bytes[0]) << 24 | static_cast<UINT32>(Bytes[1]) << 16 |
         static_cast<UINT32>(Bytes[2]) << 8 | Bytes[3];
}
inline void WriteBe16(UINT8* Bytes, UINT16 Value) {
  Bytes[0] = static_cast<UINT8>(Value >> 8);
  Bytes[1] = static_cast<UINT8>(Value);
}
inline void WriteBe32(UINT8* Bytes, UINT32 Value) {
  for (int Index = 3; Index >= 0; --Index, Value >>= 8) Bytes[Index] = static_cast<UINT8>(Value);
}

// The ones' complement sum of RFC 1071 over the pieces, starting from Sum, not yet inverted.
UINT32 InternetSum(ByteSpan Bytes, UINT32 Sum = 0);
// Folds and inverts a sum into the checksum field's value (network order as two bytes).
UINT16 InternetChecksum(UINT32 Sum);
// The sum of the pseudo-header of UDP and TCP over IPv4.
UINT32 PseudoHeaderSum(const EFI_IPv4_ADDRESS& Source, const EFI_IPv4_ADDRESS& Destination,
                       UINT8 Protocol, UINT16 Length);
