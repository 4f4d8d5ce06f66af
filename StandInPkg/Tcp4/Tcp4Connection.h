// One TCP connection (RFC 9293) for one TCP4 child, opened actively: SYN, data both ways, and an
// abortive close. It keeps what it sends until the peer acknowledges it and sends it again, with
// a doubling time-out, until DataRetries tries have gone by. Segments that arrive out of order
// inside the receive window are kept and delivered in order once the gap before them fills; each
// is answered at once with a duplicate ACK, and the filled gap with an ACK, so a lost segment
// costs the peer one retransmission. Full-sized segments in order are acknowledged every second
// one; the ACK of a first one goes out with the next Poll or tick at the latest. No window
// scaling, no listening.
//
// A Transmit completes once its data is in the send buffer; a Receive completes with whatever has
// arrived, and its fragment lengths and DataLength say how much. A reset fails every pending token
// with EFI_CONNECTION_RESET, the peer's FIN the pending receives with EFI_CONNECTION_FIN.
//
// Lock: members and notifications run at TPL_CALLBACK; Poll at the caller's. A configured child
// carries a device path: the controller's, then an IPv4 node of the connection.
#pragma once

#include <Library/DevicePathLib.h>
#include <Library/Ip4CarrierLib.h>
#include <Protocol/Tcp4.h>
#include <Support/PoolVector.h>

class Tcp4Connection {
 public:
  static constexpr UINT64 kTick = 2'000'000;  // 200 ms, in 100 ns units.
  static constexpr UINT32 kFirstTimeout = 5;  // Ticks: one second.
  static constexpr UINT32 kLongestTimeout = 300;
  static constexpr UINT32 kDefaultRetries = 12;
  static constexpr UINT32 kDefaultBuffer = 65535;
  static constexpr UINT16 kDefaultMss = 536;
  static constexpr UINT16 kOwnMss = 1460;

  explicit Tcp4Connection(Ip4Carrier& Carrier) : mCarrier(Carrier) {}
  ~Tcp4Connection();

  EFI_STATUS GetModeData(EFI_TCP4_CONNECTION_STATE* State, EFI_TCP4_CONFIG_DATA* Config,
                         EFI_IP4_MODE_DATA* Ip4Mode, EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfig,
                         EFI_SIMPLE_NETWORK_MODE* SnpMode);
  EFI_STATUS Configure(EFI_TCP4_CONFIG_DATA* Config);
  EFI_STATUS Routes(BOOLEAN Delete, EFI_IPv4_ADDRESS* Subnet, EFI_IPv4_ADDRESS* Mask,
                    EFI_IPv4_ADDRESS* Gateway);
  EFI_STATUS Connect(EFI_TCP4_CONNECTION_TOKEN* Token);
  EFI_STATUS Transmit(EFI_TCP4_IO_TOKEN* Token);
  EFI_STATUS Receive(EFI_TCP4_IO_TOKEN* Token);
  EFI_STATUS Close(EFI_TCP4_CLOSE_TOKEN* Token);
  EFI_STATUS Cancel(EFI_TCP4_COMPLETION_TOKEN* Token);
  EFI_STATUS Poll();

  void FillProtocol();
  EFI_TCP4_PROTOCOL Protocol{};
  EFI_HANDLE Handle = nullptr;

 private:
  static void OnDatagram(void* Context, const Ip4Datagram& Datagram);
  static void EFIAPI OnTick(EFI_EVENT Event, void* Context);
  EFI_STATUS CheckConfig(const EFI_TCP4_CONFIG_DATA& Config) const;
  EFI_STATUS StartCarrier();
  EFI_STATUS InstallPath();
  void Unconfigure();
  bool Queued(const EFI_TCP4_COMPLETION_TOKEN* Token) const;

  // Segments (Tcp4Segments.cpp).
  void Input(ByteSpan Segment);
  void InputSynSent(UINT8 Flags, UINT32 Seq, UINT32 Ack, UINT16 Window, ByteSpan Options);
  void InputOpen(UINT8 Flags, UINT32 Seq, UINT32 Ack, UINT16 Window, ByteSpan Data);
  void Acknowledged(UINT32 Ack, UINT16 Window);
  void Arrived(UINT32 Seq, ByteSpan Data, bool Fin, bool Push);
  void SendPendingAck();
  void Advance(UINT32 Count);
  void KeepAhead(UINT32 Seq, ByteSpan Data);
  void TakeAhead();
  EFI_STATUS SendSegment(UINT8 Flags, UINT32 Seq, ByteSpan Payload);
  void Output();
  void Retransmit();
  void TakeTick();
  EFI_STATUS StartTimers();
  void TakeTransmits();
  void FillReceives();
  UINT16 ReceiveWindow() const;
  void Fail(EFI_STATUS Status);
  void Reset();

  Ip4Carrier& mCarrier;
  EFI_TCP4_CONNECTION_STATE mState = Tcp4StateClosed;
  bool mConfigured = false;
  EFI_TCP4_CONFIG_DATA mConfig{};
  EFI_TCP4_OPTION mOption{};
  EFI_IPv4_ADDRESS mLocal{};
  EFI_IPv4_ADDRESS mRemote{};
  UINT16 mLocalPort = 0;
  UINT16 mRemotePort = 0;
  PoolDevicePath mPath;
  bool mPathInstalled = false;

  UINT32 mIss = 0;
  UINT32 mSndUna = 0;  // The first byte not acknowledged.
  UINT32 mSndNxt = 0;  // The next byte to send.
  UINT32 mSndWnd = 0;
  UINT32 mRcvNxt = 0;
  UINT16 mPeerMss = kDefaultMss;
  PoolVector<UINT8> mSendBuffer;  // From mSndUna on.
  PoolVector<UINT8> mReceived;
  // Data beyond a gap, at its offset from mRcvNxt, and the parts of it held (sequence numbers,
  // in order and apart).
  struct AheadPart {
    UINT32 Begin, End;
  };
  PoolVector<UINT8> mAhead;
  PoolVector<AheadPart> mAheadParts;
  bool mFinReceived = false;
  bool mAckPending = false;  // A full segment in order waits for its ACK.
  UINT32 mRetries = 0;
  UINT32 mTimeout = kFirstTimeout;
  UINT32 mTicksLeft = 0;
  EFI_EVENT mTimer = nullptr;
  // The same tick without a notification, taken by whoever comes first: the timer's notification,
  // or Poll for a caller at TPL_CALLBACK, which holds the notification back.
  EFI_EVENT mTickSignal = nullptr;

  EFI_TCP4_CONNECTION_TOKEN* mConnect = nullptr;
  PoolVector<EFI_TCP4_IO_TOKEN*> mTransmits;  // Waiting for room in the send buffer.
  PoolVector<EFI_TCP4_IO_TOKEN*> mReceives;
};

EFI_STATUS InstallTcp4Driver(EFI_HANDLE Image);
