// An IPv4 service binding on a controller handle of its own (with the device-path protocols), for
// the drivers above IPv4: its children record what they are given and deliver what a test hands
// them. Transmit completes at once (after OnTransmit); Receive waits for Deliver; Poll calls
// OnPoll, where a scripted peer answers. With Holds set, a datagram for a child without a posted
// receive waits for its next one, as the IPv4 driver keeps it.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include <Protocol/Ip4.h>

class FakeIp4 {
 public:
  static constexpr UINT8 kMac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};

  struct Sent {
    EFI_IPv4_ADDRESS Source;  // The configured station address.
    EFI_IPv4_ADDRESS Destination;
    UINT8 Protocol;
    std::vector<UINT8> Data;
  };

  struct Child {
    EFI_IP4_PROTOCOL Protocol{};
    FakeIp4* Owner = nullptr;
    EFI_HANDLE Handle = nullptr;
    bool Configured = false;
    EFI_IP4_CONFIG_DATA Config{};
    std::deque<EFI_IP4_COMPLETION_TOKEN*> Receives;
    std::deque<Sent> Held;  // With Holds: delivered, waiting for a receive.
    std::vector<std::vector<EFI_IPv4_ADDRESS>> Routes;
  };

  // Installs the service binding (and a device path) on a new controller handle.
  FakeIp4();
  ~FakeIp4();
  FakeIp4(const FakeIp4&) = delete;
  FakeIp4& operator=(const FakeIp4&) = delete;

  // Removes the service binding as the IPv4 driver's Stop would: children first.
  void Uninstall();

  // Hands a datagram to every configured child whose protocol matches and that has a receive
  // posted (or, with Holds, keeps it for the child's next receive); returns how many took it.
  int Deliver(const EFI_IPv4_ADDRESS& Source, const EFI_IPv4_ADDRESS& Destination, UINT8 Protocol,
              const std::vector<UINT8>& Data);

  EFI_HANDLE Controller() const { return mController; }
  std::vector<Child*> Live() const;

  std::vector<Sent> Outbox;
  std::function<void()> OnPoll;
  std::function<void()> OnTransmit;  // Runs inside Transmit, before the token completes.
  bool Holds = false;
  EFI_STATUS ConfigureResult = EFI_SUCCESS;  // EFI_NO_MAPPING: an address that comes later.
  int Created = 0;
  int Destroyed = 0;

 private:
  static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* Handle);
  static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE Handle);

  struct Binding {
    EFI_IP4_SERVICE_BINDING_PROTOCOL Protocol;
    FakeIp4* Owner;
  } mBinding{};
  EFI_HANDLE mController = nullptr;
  std::vector<Child*> mChildren;
  std::vector<UINT8> mPath;
};

// Bytes of an address in network order.
inline EFI_IPv4_ADDRESS Ip(UINT8 A, UINT8 B, UINT8 C, UINT8 D) { return {{A, B, C, D}}; }
