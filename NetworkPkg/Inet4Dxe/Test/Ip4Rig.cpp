// The layers around the output, input, ICMP, IGMP and IPsec code of the IPv4 driver.
#include "Ip4Rig.h"

#include <algorithm>

#include <Library/AllocationLib.h>
#include <Library/MemoryLib.h>

#include "../Ip4Igmp.h"

// Takes the place of the layers around the IPv4 code, so that tests can drive it without a
// network. Frames going down end in Ip4InterfaceSend, which keeps a copy and completes them at
// once or later; frames coming up enter through Accept and end in Ip4Demultiplex, which records
// and releases them. These functions are called by the driver without a rig argument and find the
// rig through Ip4Rig::Current, so only one rig can be in use at a time. MakeDatagram and ReadWire
// translate between test values and wire bytes. The globals defined first are the ones the driver
// code shares.
UINT16 mIp4Id = 0x1000;
EFI_IPSEC2_PROTOCOL* IpSecProtocol = nullptr;
bool IpSecInstalled = false;

// Set by the constructor and cleared as the destructor's last step, since completing the remaining
// frames still goes through it.
Ip4Rig* Ip4Rig::Current = nullptr;

namespace {

// Reads network order whatever the order of the host: the bytes 0x12, 0x34 give 0x1234.
UINT16 Get16(const UINT8* At) { return static_cast<UINT16>(At[0] << 8 | At[1]); }
UINT32 Get32(const UINT8* At) { return UINT32{Get16(At)} << 16 | Get16(At + 2); }
// Stores the low 16 bits and drops the rest; Put32 relies on this when it passes the whole value
// for the second half.
void Put16(UINT8* At, UINT32 Value) {
  At[0] = static_cast<UINT8>(Value >> 8);
  At[1] = static_cast<UINT8>(Value);
}
void Put32(UINT8* At, UINT32 Value) {
  Put16(At, Value >> 16);
  Put16(At + 2, Value);
}

// Joins the packet's data into one flat copy, which stays valid after the packet is released.
Bytes CopyOut(NET_BUF* Packet) {
  Bytes Out(Packet->TotalSize);
  if (!Out.empty()) NetBufCopyBytes(Packet, 0, Packet->TotalSize, Out.data());
  return Out;
}

// Records each join or leave, even when MnpGroupsStatus makes it report a failure.
EFI_STATUS EFIAPI FakeMnpGroups(EFI_MANAGED_NETWORK_PROTOCOL*, BOOLEAN JoinFlag,
                                const EFI_MAC_ADDRESS* Mac) {
  Ip4Rig::Current->MnpGroups.emplace_back(JoinFlag, *Mac);
  return Ip4Rig::Current->MnpGroupsStatus;
}

void Complete(const Ip4SentFrame& Frame, EFI_STATUS Status) {
  // Recorded before the callback, which may release the packet. The stored pointer serves for
  // comparison only and must not be followed.
  Ip4Rig::Current->Completions.emplace_back(Frame.Packet, Status);
  Frame.Callback(Frame.Instance, Frame.Packet, Status, 0, Frame.Context);
}

}  // namespace

UINT16 InternetChecksum(std::span<const UINT8> Message) {
  // The result is in memory order, ready to be copied into a header without swapping.
  return static_cast<UINT16>(~NetBlockSum16(Message.data(), static_cast<UINT32>(Message.size())));
}

Bytes Pattern(UINTN Length, UINT8 Seed) {
  Bytes Out(Length);
  for (UINTN Index = 0; Index < Length; ++Index) {
    // Index * 7 alone would repeat every 256 bytes. The Index / 251 term breaks this up: with Seed
    // 0, byte 0 is 0 but byte 256 is 1, so data put at a wrong offset shows up in a comparison.
    Out[Index] = static_cast<UINT8>(Index * 7 + Index / 251 + Seed);
  }
  return Out;
}

// Options may take at most 40 bytes, as the header length field has four bits and counts units of
// 4 up to 60. The total must fit in 16 bits.
Bytes MakeDatagram(const DatagramSpec& Spec, std::span<const UINT8> Payload) {
  // Rounds up to a multiple of 4: 7 option bytes take 8, and none take 0.
  const UINTN OptionsLength = (Spec.Options.size() + 3) & ~UINTN{3};
  const UINTN HeaderLength = 20 + OptionsLength;
  // Starts as zeros, which supplies the option padding and the zero checksum field that the
  // calculation below needs.
  Bytes Out(HeaderLength + Payload.size());
  // Version 4 above the length in units of 4: a 28-byte header gives 0x47.
  Out[0] = static_cast<UINT8>(0x40 | HeaderLength / 4);
  Put16(&Out[2], static_cast<UINT32>(Out.size()));
  Put16(&Out[4], Spec.Identification);
  Put16(&Out[6], Spec.Fragment);
  Out[8] = Spec.TimeToLive;
  Out[9] = Spec.Protocol;
  Put32(&Out[12], Spec.Source);
  Put32(&Out[16], Spec.Destination);
  std::copy(Spec.Options.begin(), Spec.Options.end(), Out.begin() + 20);
  std::copy(Payload.begin(), Payload.end(), Out.begin() + static_cast<INTN>(HeaderLength));
  // Computed unless the spec sets a value; an explicit 0 counts as set and leaves the field 0.
  const UINT16 Checksum = Spec.Checksum.value_or(InternetChecksum({Out.data(), HeaderLength}));
  std::memcpy(&Out[10], &Checksum, 2);
  return Out;
}

// Does no bounds checks: Frame must hold at least the header length it states, and never less than
// 20 bytes.
WireHeader ReadWire(const Bytes& Frame) {
  WireHeader Head{};
  Head.HeaderLength = static_cast<UINT8>((Frame[0] & 0x0F) * 4);
  Head.TotalLength = Get16(&Frame[2]);
  Head.Identification = Get16(&Frame[4]);
  Head.Fragment = Get16(&Frame[6]);
  Head.TimeToLive = Frame[8];
  Head.Protocol = Frame[9];
  Head.Source = Get32(&Frame[12]);
  Head.Destination = Get32(&Frame[16]);
  // A header summed together with its own checksum gives 0xFFFF when it is intact.
  Head.ChecksumGood =
      (Frame[0] >> 4) == 4 && NetBlockSum16(Frame.data(), Head.HeaderLength) == 0xFFFF;
  Head.Options.assign(Frame.begin() + 20, Frame.begin() + Head.HeaderLength);
  // Runs to the end of the frame and not to TotalLength, so a test can compare the two.
  Head.Data.assign(Frame.begin() + Head.HeaderLength, Frame.end());
  return Head;
}

Ip4Rig::Ip4Rig() {
  Current = this;
  Service.Signature = IP4_SERVICE::kSignature;
  InitListHead(&Service.Children);
  InitListHead(&Service.Interfaces);
  for (LIST_NODE& Bucket : Service.Assemble) InitListHead(&Bucket);
  InitListHead(&Service.Igmp.Groups);
  Service.DefaultRouteTable = Ip4RouteTableCreate();
  // The route to the rig's own subnet, with gateway 0 for addresses directly on the link. Anything
  // else needs a gateway or a further route.
  Ip4RouteAdd(Service.DefaultRouteTable, kRigAddress & kRigMask, kRigMask, 0);
  Service.MaxPacketSize = Service.BaseMaxPacketSize = kRigMtuPayload;
  Service.Mnp = &Mnp;
  Service.State = kIp4ServiceConfigured;
  Mnp.Groups = FakeMnpGroups;

  Interface.Signature = IP4_INTERFACE::kSignature;
  Interface.RefCnt = 1;
  Interface.Address = kRigAddress;
  Interface.SubnetMask = kRigMask;
  // All host bits set, which gives 10.0.2.255. Both broadcast addresses are the same here.
  Interface.SubnetBroadcast = Interface.NetBroadcast = kRigAddress | ~kRigMask;
  Interface.Configured = true;
  Interface.Mnp = &Mnp;
  InitListHead(&Interface.ArpQues);
  InitListHead(&Interface.SentFrames);
  InitListHead(&Interface.IpInstances);
  InsertNodeAtTail(&Service.Interfaces, &Interface.Link);
  Service.DefaultInterface = &Interface;
}

Ip4Rig::~Ip4Rig() {
  // Comes first, because the callbacks still use the service, the interface and Current.
  CompleteAll(EFI_ABORTED);
  Ip4AssembleTableRelease(&Service);
  Ip4IgmpReleaseGroups(&Service);
  for (IP4_INSTANCE* Instance : mInstances) {
    // Before the default table, which the Next pointer of each instance's table refers to.
    Ip4RouteTableRelease(Instance->RouteTable);
    if (Instance->Groups != nullptr) ReleasePool(Instance->Groups);
    delete Instance;
  }
  Ip4RouteTableRelease(Service.DefaultRouteTable);
  IpSecInstalled = false;
  IpSecProtocol = nullptr;
  Current = nullptr;
}

void Ip4Rig::Accept(std::span<const UINT8> Frame, UINT32 LinkFlag, EFI_STATUS Status) {
  NET_BUF* Packet = nullptr;
  // An empty frame is passed on as a null packet, the form of a receive that completed without
  // data.
  if (!Frame.empty()) {
    Packet = NetBufCreate(static_cast<UINT32>(Frame.size()));
    if (Packet == nullptr) return;  // Out of memory: the link lost the frame.
    std::memcpy(NetBufGrow(Packet, static_cast<UINT32>(Frame.size()), false), Frame.data(),
                Frame.size());
  }
  // The packet belongs to the driver from here on and is not released by the rig, whatever the
  // status.
  Ip4AcceptFrame(nullptr, Packet, Status, LinkFlag, &Service);
}

void Ip4Rig::CompleteAll(EFI_STATUS Status) {
  while (!Pending.empty()) {
    // Copied and taken out of Pending before the callback runs, as the callback may send or cancel
    // other frames and so change the list.
    const Ip4SentFrame Frame = Pending.front();
    Pending.erase(Pending.begin());
    Complete(Frame, Status);
  }
}

IP4_INSTANCE* Ip4Rig::AddInstance() {
  auto* Instance = new IP4_INSTANCE{};
  Instance->Signature = IP4_INSTANCE::kSignature;
  Instance->Service = &Service;
  Instance->State = kIp4InstanceConfigured;
  Instance->Interface = &Interface;
  Instance->RouteTable = Ip4RouteTableCreate();
  // Chains the instance's own table to the default one, so a lookup that finds nothing in the
  // first can go on in the second.
  Instance->RouteTable->Next = Service.DefaultRouteTable;
  InsertNodeAtTail(&Interface.IpInstances, &Instance->InterfaceLink);
  mInstances.push_back(Instance);
  return Instance;
}

// ---- The interface ------------------------------------------------------------------------

EFI_STATUS Ip4InterfaceSend(IP4_INTERFACE*, IP4_INSTANCE* Instance, NET_BUF* Packet, UINT32 NextHop,
                            IP4_FRAME_DONE Callback, void* Context, IP4_SERVICE*) {
  Ip4Rig& Rig = *Ip4Rig::Current;
  // FailSendsAfter is the number of sends that still succeed. It counts down to 0, after which
  // every send fails; a negative value never fails. A failed send calls no callback and leaves the
  // packet with the caller.
  if (Rig.FailSendsAfter == 0) return Rig.SendFailure;
  if (Rig.FailSendsAfter > 0) Rig.FailSendsAfter--;
  // The bytes are copied before completion, since the callback may release the packet.
  const Ip4SentFrame Frame{Instance, Packet, NextHop, Callback, Context, CopyOut(Packet)};
  Rig.Sent.push_back(Frame);
  if (Rig.CompleteAtOnce) {
    // The callback runs before this function returns, so a caller must not count on the packet
    // afterwards.
    Complete(Frame, EFI_SUCCESS);
  } else {
    Rig.Pending.push_back(Frame);
  }
  return EFI_SUCCESS;
}

void Ip4InterfaceCancelPacket(IP4_INTERFACE*, NET_BUF* Packet, EFI_STATUS IoStatus) {
  Ip4Rig& Rig = *Ip4Rig::Current;
  for (UINTN Index = 0; Index < Rig.Pending.size();) {
    const Ip4SentFrame Frame = Rig.Pending[Index];
    // A frame matches by its packet or by its callback context, so fragments sent with the whole
    // packet as context are withdrawn together with it.
    if (Frame.Packet != Packet && Frame.Context != Packet) {
      ++Index;
      continue;
    }
    // Index stays where it is, because the erase moves the next frame into this place.
    Rig.Pending.erase(Rig.Pending.begin() + static_cast<INTN>(Index));
    Complete(Frame, IoStatus);
  }
}

EFI_STATUS Ip4InterfaceReceive(IP4_INTERFACE*, IP4_FRAME_DONE, void*) {
  // Only counted: the callback is not kept, as Accept calls Ip4AcceptFrame directly.
  Ip4Rig::Current->Receives++;
  return EFI_SUCCESS;
}

INTN Ip4CastOnInterface(UINT32 Address, const IP4_INTERFACE* Interface) {
  if (Address == Interface->Address) return kIp4LocalHost;
  // Tested before the net broadcast, so where the two addresses are equal, as in the rig, the
  // answer is kIp4SubnetBroadcast.
  if (Address == Interface->SubnetBroadcast) return kIp4SubnetBroadcast;
  if (Address == Interface->NetBroadcast) return kIp4NetBroadcast;
  return kIp4NotForUs;
}

IP4_INTERFACE* Ip4InterfaceOnNet(IP4_SERVICE* Service, UINT32 Address) {
  for (LIST_NODE* Link = Service->Interfaces.ForwardLink; Link != &Service->Interfaces;
       Link = Link->ForwardLink) {
    auto& Interface = RecordOf<&IP4_INTERFACE::Link>(Link);
    if (Interface.Configured && ((Address ^ Interface.Address) & Interface.SubnetMask) == 0) {
      return &Interface;
    }
  }
  return nullptr;
}

IP4_INTERFACE* Ip4InterfaceByAddress(IP4_SERVICE* Service, UINT32 Address) {
  for (LIST_NODE* Link = Service->Interfaces.ForwardLink; Link != &Service->Interfaces;
       Link = Link->ForwardLink) {
    auto& Interface = RecordOf<&IP4_INTERFACE::Link>(Link);
    if (Interface.Configured && Interface.Address == Address) return &Interface;
  }
  return nullptr;
}

EFI_STATUS Ip4GroupMac(EFI_MANAGED_NETWORK_PROTOCOL*, UINT32 Group, EFI_MAC_ADDRESS* Mac) {
  *Mac = {};
  const UINT8 Prefix[] = {0x01, 0x00, 0x5E};
  std::memcpy(Mac->Addr, Prefix, sizeof(Prefix));
  Mac->Addr[3] = static_cast<UINT8>((Group >> 16) & 0x7F);
  Mac->Addr[4] = static_cast<UINT8>(Group >> 8);
  Mac->Addr[5] = static_cast<UINT8>(Group);
  return EFI_SUCCESS;
}

// ---- Delivery and transmit tokens ----------------------------------------------------------

EFI_STATUS Ip4Demultiplex(IP4_SERVICE*, IP4_HEADER* Head, NET_BUF* Packet, UINT8* Option,
                          UINT32 OptionLen) {
  // Header, data, options and clip info are all copied, as the packet is released just below. That
  // release is also what lets a provider's buffer be recycled before Accept returns.
  Ip4Delivery Delivery{*Head, CopyOut(Packet), Bytes(Option, Option + OptionLen),
                       *Ip4ClipInfoOf(Packet)};
  Ip4Rig::Current->Delivered.push_back(std::move(Delivery));
  NetBufRelease(Packet);
  return EFI_SUCCESS;
}

void EFIAPI Ip4TxWrapRelease(void* Arg) {
  auto* Wrap = static_cast<IP4_TX_WRAP*>(Arg);
  // Signalled only when IPsec replaced the data. The wrap is recorded but not freed, as it belongs
  // to the test, which may keep it on its stack.
  if (Wrap->IpSecRecycle != nullptr) gBS->SignalEvent(Wrap->IpSecRecycle);
  Ip4Rig::Current->ReleasedWraps.push_back(Wrap);
}

// Reports that no deferred work was waiting.
EFI_STATUS NetDispatchDeferred() { return EFI_NOT_FOUND; }
