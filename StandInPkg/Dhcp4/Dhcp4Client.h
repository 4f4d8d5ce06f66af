// A DHCPv4 client (RFC 2131) for one DHCP4 child: DISCOVER, OFFER, REQUEST, ACK, then bound. The
// lease is never renewed and Stop sends no RELEASE. It speaks UDP itself over an IPv4 child with
// the station address 0.0.0.0, and asks for broadcast replies, since the IPv4 driver drops unicast
// to an address that it does not have yet.
//
// Lock: members and notifications run at TPL_CALLBACK. The completion event is signalled last, so
// that its notification may destroy the child.
#pragma once

#include <Library/Ip4CarrierLib.h>
#include <Protocol/Dhcp4.h>
#include <Support/PoolPtr.h>
#include <Support/PoolVector.h>

// Points Options at the packet's options (pad and end left out), checking each one's bounds.
// EFI_INVALID_PARAMETER  A malformed packet.   EFI_BUFFER_TOO_SMALL  *Count is set to the count.
EFI_STATUS ParseDhcp4Options(const EFI_DHCP4_PACKET& Packet, UINT32& Count,
                             EFI_DHCP4_PACKET_OPTION** Options);
// The first option OpCode of a packet that has passed ParseDhcp4Options, or null.
const EFI_DHCP4_PACKET_OPTION* FindDhcp4Option(const EFI_DHCP4_PACKET& Packet, UINT8 OpCode);

class Dhcp4Client {
 public:
  static constexpr UINT16 kServerPort = 67;
  static constexpr UINT16 kClientPort = 68;
  static constexpr UINT64 kSecond = 10'000'000;

  explicit Dhcp4Client(Ip4Carrier& Carrier);
  ~Dhcp4Client();

  EFI_STATUS GetModeData(EFI_DHCP4_MODE_DATA* Mode);
  EFI_STATUS Configure(const EFI_DHCP4_CONFIG_DATA* Config);
  EFI_STATUS Start(EFI_EVENT CompletionEvent);
  EFI_STATUS Stop();
  EFI_STATUS Parse(EFI_DHCP4_PACKET* Packet, UINT32* OptionCount,
                   EFI_DHCP4_PACKET_OPTION** PacketOptionList);

  EFI_DHCP4_PROTOCOL Protocol{};

 private:
  static void EFIAPI OnTimer(EFI_EVENT Event, void* Context);
  static void OnDatagram(void* Context, const Ip4Datagram& Datagram);
  EFI_STATUS StoreConfig(const EFI_DHCP4_CONFIG_DATA& Config);
  EFI_STATUS OpenCarrier();
  EFI_STATUS Begin(EFI_EVENT CompletionEvent);
  void Accept(PoolPtr<EFI_DHCP4_PACKET> Packet, UINT8 Type);
  void TakeOffer(PoolPtr<EFI_DHCP4_PACKET> Offer);
  void Bind(PoolPtr<EFI_DHCP4_PACKET> Ack);
  void Retry();
  EFI_STATUS Send(UINT8 Type);
  void Arm(const PoolVector<UINT32>& Timeouts);
  EFI_STATUS Notify(EFI_DHCP4_EVENT Event, EFI_DHCP4_PACKET* Packet);
  void Finish(EFI_STATUS Status);

  Ip4Carrier& mCarrier;
  EFI_DHCP4_STATE mState = Dhcp4Stopped;
  EFI_DHCP4_CONFIG_DATA mConfig{};
  PoolVector<UINT32> mDiscoverTimeouts;
  PoolVector<UINT32> mRequestTimeouts;
  PoolVector<UINT8> mOptionBytes;
  PoolVector<EFI_DHCP4_PACKET_OPTION*> mOptions;
  UINT8 mMac[6] = {};
  UINT32 mXid = 0;
  UINT32 mTry = 0;
  bool mRestarted = false;
  bool mRunning = false;
  EFI_STATUS mResult = EFI_SUCCESS;
  EFI_EVENT mTimer = nullptr;
  EFI_EVENT mDone = nullptr;
  PoolPtr<EFI_DHCP4_PACKET> mCandidate;  // An offer that the callback let wait.
  PoolPtr<EFI_DHCP4_PACKET> mSelected;
  PoolPtr<EFI_DHCP4_PACKET> mReply;
  EFI_IPv4_ADDRESS mClient{};
  EFI_IPv4_ADDRESS mServer{};
  EFI_IPv4_ADDRESS mRouter{};
  EFI_IPv4_ADDRESS mMask{};
  UINT32 mLease = 0;
};

EFI_STATUS InstallDhcp4Driver(EFI_HANDLE Image);
