// A TCP service binding (version 4 or 6) on a handle of its own, whose children talk to a scripted
// peer: what a child transmits goes to OnSend, and what the peer delivers is received in pieces of
// at most Chunk bytes. Tokens complete in Poll; a Poll with nothing to do lets one tick pass, so
// time-out events fire while a caller waits for a silent peer.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <Host/DxeTest.h>
#include <Protocol/Ip6.h>
#include <Protocol/Tcp4.h>
#include <Protocol/Tcp6.h>

class FakeTcpService;

struct FakeTcpChild;
template <typename Protocol>
struct FakeTcpFace {
  Protocol Interface{};
  FakeTcpChild* Self = nullptr;
};

struct FakeTcpChild {
  FakeTcpFace<EFI_TCP4_PROTOCOL> Tcp4;
  FakeTcpFace<EFI_TCP6_PROTOCOL> Tcp6;
  FakeTcpService* Service = nullptr;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  bool Connected = false;
  EFI_TCP4_CONNECTION_TOKEN* PendingConnect = nullptr;
  EFI_TCP4_IO_TOKEN* PendingReceive = nullptr;
  std::vector<UINT8> Inbound;
  EFI_STATUS Failure = EFI_SUCCESS;  // Set once the peer closed or reset the connection.
};

class FakeTcpService {
 public:
  FakeTcpService(HostDxe& Dxe, UINT8 Version);
  ~FakeTcpService();

  EFI_HANDLE Controller = nullptr;

  // The peer's side: bytes of each transmit, in order.
  std::function<void(ByteSpan Sent)> OnSend;
  void Deliver(ByteSpan Bytes);
  // Fails the pending and later tokens of the current child with Status (EFI_CONNECTION_FIN for
  // an orderly close, EFI_CONNECTION_RESET for a reset).
  void Fail(EFI_STATUS Status);

  // Behaviour.
  bool ConnectHangs = false;
  EFI_STATUS ConnectResult = EFI_SUCCESS;
  EFI_STATUS ConfigureResult = EFI_SUCCESS;
  UINTN NoMappingAnswers = 0;  // Configure answers EFI_NO_MAPPING this many times first.
  UINT32 Chunk = 0;            // 0: a receive takes all that is there.
  // Sees each new child's handle, which a test may put a device path on.
  std::function<void(EFI_HANDLE Child)> OnNewChild;
  // Fills the IPv6 mode data that a TCPv6 child reports; its tables must be pool.
  std::function<void(EFI_IP6_MODE_DATA& Mode)> Ip6Mode;

  // What was seen.
  std::vector<EFI_TCP4_CONFIG_DATA> Configs4;
  std::vector<EFI_TCP6_CONFIG_DATA> Configs6;
  std::vector<EFI_TCP4_OPTION> Options;
  std::vector<EFI_IPv4_ADDRESS> Gateways;
  std::vector<UINT32> TransmitFragments;
  std::vector<UINT8> Sent;
  UINTN Connects = 0, Aborts = 0, Cancels = 0, LiveChildren = 0, Polls = 0;

  FakeTcpChild* Current() { return mChildren.empty() ? nullptr : mChildren.back().get(); }

 private:
  friend struct FakeTcpCalls;
  EFI_STATUS CreateChild(EFI_HANDLE* Handle);
  EFI_STATUS DestroyChild(EFI_HANDLE Handle);
  void Progress(FakeTcpChild& Child);

  struct Binding {
    EFI_SERVICE_BINDING_PROTOCOL Protocol;
    FakeTcpService* Owner;
  };

  HostDxe& mDxe;
  UINT8 mVersion;
  Binding mBinding{};
  std::vector<std::unique_ptr<FakeTcpChild>> mChildren;
};
