// A service of the IPv4 driver without the layers below it, for the output, input, ICMP, IGMP and
// IPsec code: one configured interface (10.0.2.15/24) whose sends are recorded, a receive that is
// only counted, instances' delivery recorded in place of the demultiplexer, and MNP's group
// filter. Time is the test's: it calls the tick routines itself.
#pragma once

#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "../Ip4Impl.h"

constexpr UINT32 Ip(UINT8 A, UINT8 B, UINT8 C, UINT8 D) {
  return UINT32{A} << 24 | UINT32{B} << 16 | UINT32{C} << 8 | D;
}

inline constexpr UINT32 kRigAddress = Ip(10, 0, 2, 15);
inline constexpr UINT32 kRigMask = Ip(255, 255, 255, 0);
inline constexpr UINT32 kRigPeer = Ip(10, 0, 2, 2);
inline constexpr UINT32 kRigMtuPayload = 1480;

using Bytes = std::vector<UINT8>;

// A frame handed to the interface, as it went out.
struct Ip4SentFrame {
  IP4_INSTANCE* Instance;
  NET_BUF* Packet;
  UINT32 NextHop;
  IP4_FRAME_DONE Callback;
  void* Context;
  Bytes Wire;
};

// A datagram the demultiplexer was given.
struct Ip4Delivery {
  IP4_HEADER Head;  // Host order.
  Bytes Data;
  Bytes Options;
  IP4_CLIP_INFO Clip;
};

// A header read back from the wire, host order.
struct WireHeader {
  UINT8 HeaderLength;  // Bytes.
  UINT16 TotalLength;
  UINT16 Identification;
  UINT16 Fragment;
  UINT8 TimeToLive;
  UINT8 Protocol;
  UINT32 Source;
  UINT32 Destination;
  bool ChecksumGood;
  Bytes Options;
  Bytes Data;
};
WireHeader ReadWire(const Bytes& Frame);

// A datagram as a peer sends it, with a good header checksum unless Checksum is given.
struct DatagramSpec {
  UINT32 Source = kRigPeer;
  UINT32 Destination = kRigAddress;
  UINT8 Protocol = 17;
  UINT16 Identification = 7;
  UINT16 Fragment = 0;  // Flags and offset in 8-byte units.
  UINT8 TimeToLive = 64;
  Bytes Options;
  std::optional<UINT16> Checksum;  // As it goes on the wire; 0 for none.
};
Bytes MakeDatagram(const DatagramSpec& Spec, std::span<const UINT8> Payload);

// A payload whose bytes tell their offset.
Bytes Pattern(UINTN Length, UINT8 Seed = 0);

// The ones'-complement checksum of a message, as it goes in its 16-bit field (memory order).
UINT16 InternetChecksum(std::span<const UINT8> Message);

class Ip4Rig {
 public:
  Ip4Rig();
  ~Ip4Rig();
  Ip4Rig(const Ip4Rig&) = delete;
  Ip4Rig& operator=(const Ip4Rig&) = delete;

  // One frame from the link, the way the interface's receive hands it over.
  void Accept(std::span<const UINT8> Frame, UINT32 LinkFlag = 0, EFI_STATUS Status = EFI_SUCCESS);
  // Completes the frames still pending with Status.
  void CompleteAll(EFI_STATUS Status = EFI_SUCCESS);
  // An instance on the interface with a route table of its own.
  IP4_INSTANCE* AddInstance();

  IP4_SERVICE Service{};
  IP4_INTERFACE Interface{};
  EFI_MANAGED_NETWORK_PROTOCOL Mnp{};

  bool CompleteAtOnce = true;  // Sends complete before Ip4InterfaceSend returns.
  INTN FailSendsAfter = -1;    // That many sends succeed, then they fail with SendFailure.
  EFI_STATUS SendFailure = EFI_DEVICE_ERROR;
  std::vector<Ip4SentFrame> Sent;  // Every frame, in the order sent.
  std::vector<Ip4SentFrame> Pending;
  std::vector<std::pair<NET_BUF*, EFI_STATUS>> Completions;  // Of the frames, in order.
  std::vector<Ip4Delivery> Delivered;
  std::vector<std::pair<bool, EFI_MAC_ADDRESS>> MnpGroups;  // Join flag and address.
  EFI_STATUS MnpGroupsStatus = EFI_SUCCESS;
  UINTN Receives = 0;  // The receive was armed again.
  std::vector<IP4_TX_WRAP*> ReleasedWraps;

  static Ip4Rig* Current;

 private:
  std::vector<IP4_INSTANCE*> mInstances;
};
