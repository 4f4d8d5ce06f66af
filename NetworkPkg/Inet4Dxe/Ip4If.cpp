// IPv4 interfaces and their link-layer frames.
//
// Completions of MNP and ARP notify at TPL_NOTIFY and only queue the procedures below, which run
// at TPL_CALLBACK. MNP and ARP dispatch those procedures before Cancel returns, so a walk over
// SentFrames or ArpQues may find its list changed under it after any call out: the walks below
// start again from the head, or check that a frame is still there, after each one.
#include <Library/AllocationLib.h>
#include <Library/MemoryLib.h>
#include <Support/List.h>
#include <Support/PoolPtr.h>
#include <Support/TplGuard.h>

#include "Ip4Impl.h"

namespace {

using FrameList = ListRange<&IP4_FRAME_TX::Link>;
using QueueList = ListRange<&IP4_ARP_QUEUE::Link>;

static_assert(sizeof(NET_EXT_FRAGMENT) == sizeof(EFI_MANAGED_NETWORK_FRAGMENT_DATA) &&
              offsetof(NET_EXT_FRAGMENT, Data) ==
                  offsetof(EFI_MANAGED_NETWORK_FRAGMENT_DATA, FragmentBuffer));

EFI_MANAGED_NETWORK_FRAGMENT_DATA* FragmentsOf(EFI_MANAGED_NETWORK_TRANSMIT_DATA* TxData) {
  return reinterpret_cast<EFI_MANAGED_NETWORK_FRAGMENT_DATA*>(
      reinterpret_cast<UINT8*>(TxData) +
      offsetof(EFI_MANAGED_NETWORK_TRANSMIT_DATA, FragmentTable));
}

void FreeFrame(IP4_FRAME_TX* Frame) {
  if (Frame->MnpToken.Event != nullptr) gBS->CloseEvent(Frame->MnpToken.Event);
  ReleasePool(Frame);
}

// The frame's callback with IoStatus, then the frame is gone; it must be unlinked already.
void FailFrame(IP4_FRAME_TX* Frame, EFI_STATUS IoStatus) {
  Frame->Callback(Frame->Instance, Frame->Packet, IoStatus, 0, Frame->Context);
  FreeFrame(Frame);
}

void EFIAPI FrameSentDpc(void* Context) {
  auto* Frame = static_cast<IP4_FRAME_TX*>(Context);
  ASSERT(Frame->Signature == IP4_FRAME_TX::kSignature);
  UnlinkNode(&Frame->Link);
  FailFrame(Frame, Frame->MnpToken.Status);
}

void EFIAPI OnFrameSent(EFI_EVENT, void* Context) { NetQueueDeferred(FrameSentDpc, Context); }

IP4_FRAME_TX* CreateFrame(IP4_INTERFACE* Interface, IP4_INSTANCE* Instance, NET_BUF* Packet,
                          IP4_FRAME_DONE Callback, void* Context, IP4_SERVICE* Service) {
  const UINTN Size = offsetof(IP4_FRAME_TX, MnpTxData) + sizeof(EFI_MANAGED_NETWORK_TRANSMIT_DATA) +
                     (Packet->BlockOpNum - 1) * sizeof(EFI_MANAGED_NETWORK_FRAGMENT_DATA);
  auto* Frame = static_cast<IP4_FRAME_TX*>(AllocZeroPool(Size));
  if (Frame == nullptr) return nullptr;
  Frame->Signature = IP4_FRAME_TX::kSignature;
  InitListHead(&Frame->Link);
  Frame->Interface = Interface;
  Frame->Service = Service;
  Frame->Instance = Instance;
  Frame->Callback = Callback;
  Frame->Packet = Packet;
  Frame->Context = Context;
  CopyMem(&Frame->SrcMac, &Interface->Mac, sizeof(Frame->SrcMac));
  Frame->MnpToken.Status = EFI_NOT_READY;
  Frame->MnpToken.Packet.TxData = &Frame->MnpTxData;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA& TxData = Frame->MnpTxData;
  TxData.DestinationAddress = &Frame->DstMac;
  TxData.SourceAddress = &Frame->SrcMac;
  TxData.ProtocolType = kIp4EtherType;
  TxData.DataLength = Packet->TotalSize;
  UINT32 Count = Packet->BlockOpNum;
  NetBufToFragments(Packet, reinterpret_cast<NET_EXT_FRAGMENT*>(FragmentsOf(&TxData)), &Count);
  TxData.FragmentCount = static_cast<UINT16>(Count);
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnFrameSent, Frame,
                                 &Frame->MnpToken.Event))) {
    ReleasePool(Frame);
    return nullptr;
  }
  return Frame;
}

EFI_STATUS TransmitFrame(IP4_INTERFACE* Interface, IP4_FRAME_TX* Frame) {
  InsertNodeAtTail(&Interface->SentFrames, &Frame->Link);
  const EFI_STATUS Status = Interface->Mnp->Transmit(Interface->Mnp, &Frame->MnpToken);
  if (EFI_ERROR(Status)) UnlinkNode(&Frame->Link);
  return Status;
}

bool MacResolved(const IP4_ARP_QUEUE& Queue) {
  for (UINT32 Index = 0; Index < Queue.Interface->MacLength; ++Index) {
    if (Queue.Mac.Addr[Index] != 0) return true;
  }
  return false;
}

void ReleaseQueue(IP4_ARP_QUEUE* Queue, EFI_STATUS IoStatus) {
  while (!IsListEmpty(&Queue->Frames)) {
    auto* Frame = &RecordOf<&IP4_FRAME_TX::Link>(GetFirstNode(&Queue->Frames));
    UnlinkNode(&Frame->Link);
    FailFrame(Frame, IoStatus);
  }
  gBS->CloseEvent(Queue->Resolved);
  ReleasePool(Queue);
}

void SendResolvedFrames(IP4_ARP_QUEUE* Queue) {
  IP4_INTERFACE* Interface = Queue->Interface;
  while (!IsListEmpty(&Queue->Frames)) {
    auto* Frame = &RecordOf<&IP4_FRAME_TX::Link>(GetFirstNode(&Queue->Frames));
    UnlinkNode(&Frame->Link);
    CopyMem(&Frame->DstMac, &Queue->Mac, sizeof(Frame->DstMac));
    const EFI_STATUS Status = TransmitFrame(Interface, Frame);
    if (EFI_ERROR(Status)) FailFrame(Frame, Status);
  }
  ReleaseQueue(Queue, EFI_SUCCESS);
}

// On a 255.255.255.255 mask the destination is tried directly first; when ARP gives up, the
// frame goes to the gateway of the route that the cached next hop was made from.
bool ResendToGateway(IP4_ARP_QUEUE* Queue, IP4_FRAME_TX* Frame) {
  IP4_INTERFACE* Interface = Queue->Interface;
  const UINT32 NextHop = Ip4NetToHost(Queue->NextHop);
  IP4_ROUTE_CACHE_ITEM* Item = nullptr;
  if (Frame->Instance != nullptr && Frame->Instance->RouteTable != nullptr) {
    Item = Ip4RouteCacheFind(Frame->Instance->RouteTable, NextHop, Interface->Address);
  }
  if (Item == nullptr && Frame->Service->DefaultRouteTable != nullptr) {
    Item = Ip4RouteCacheFind(Frame->Service->DefaultRouteTable, NextHop, Interface->Address);
  }
  if (Item == nullptr) return false;
  bool Sent = false;
  if (Item->Route != nullptr && Item->Route->NextHop != NextHop) {
    Item->NextHop = Item->Route->NextHop;
    Sent = !EFI_ERROR(Ip4InterfaceSend(Interface, Frame->Instance, Frame->Packet, Item->NextHop,
                                       Frame->Callback, Frame->Context, Frame->Service));
  }
  Ip4RouteCacheItemRelease(Item);
  return Sent;
}

void SendToGateways(IP4_ARP_QUEUE* Queue) {
  while (!IsListEmpty(&Queue->Frames)) {
    auto* Frame = &RecordOf<&IP4_FRAME_TX::Link>(GetFirstNode(&Queue->Frames));
    UnlinkNode(&Frame->Link);
    if (!ResendToGateway(Queue, Frame)) {
      FailFrame(Frame, EFI_NO_MAPPING);
      ReleaseQueue(Queue, EFI_NO_MAPPING);
      return;
    }
    FreeFrame(Frame);  // Its packet belongs to the new frame now.
  }
  ReleaseQueue(Queue, EFI_SUCCESS);
}

void EFIAPI ArpResolvedDpc(void* Context) {
  auto* Queue = static_cast<IP4_ARP_QUEUE*>(Context);
  ASSERT(Queue->Signature == IP4_ARP_QUEUE::kSignature);
  UnlinkNode(&Queue->Link);
  if (MacResolved(*Queue)) {
    SendResolvedFrames(Queue);
  } else if (Queue->Interface->SubnetMask != kIp4AllOnes) {
    ReleaseQueue(Queue, EFI_NO_MAPPING);
  } else {
    SendToGateways(Queue);
  }
}

void EFIAPI OnArpResolved(EFI_EVENT, void* Context) { NetQueueDeferred(ArpResolvedDpc, Context); }

// Queues the frame behind the resolution of its next hop.
EFI_STATUS QueueForArp(IP4_INTERFACE* Interface, IP4_FRAME_TX* Frame, UINT32 NextHop) {
  for (IP4_ARP_QUEUE& Queue : QueueList{Interface->ArpQues}) {
    if (Queue.NextHop == NextHop) {
      InsertNodeAtTail(&Queue.Frames, &Frame->Link);
      return EFI_SUCCESS;
    }
  }
  auto* Queue = static_cast<IP4_ARP_QUEUE*>(AllocZeroPool(sizeof(IP4_ARP_QUEUE)));
  if (Queue == nullptr) return EFI_OUT_OF_RESOURCES;
  Queue->Signature = IP4_ARP_QUEUE::kSignature;
  InitListHead(&Queue->Frames);
  Queue->Interface = Interface;
  Queue->NextHop = NextHop;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnArpResolved, Queue,
                                 &Queue->Resolved))) {
    ReleasePool(Queue);
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_STATUS Status =
      Interface->Arp->Request(Interface->Arp, &Queue->NextHop, Queue->Resolved, &Queue->Mac);
  if (EFI_ERROR(Status) && Status != EFI_NOT_READY) {
    gBS->CloseEvent(Queue->Resolved);
    ReleasePool(Queue);
    return Status;
  }
  InsertNodeAtHead(&Queue->Frames, &Frame->Link);
  InsertNodeAtHead(&Interface->ArpQues, &Queue->Link);
  return EFI_SUCCESS;
}

// EFI_SUCCESS with the frame queued or sent.
EFI_STATUS ResolveAndSend(IP4_INTERFACE* Interface, IP4_FRAME_TX* Frame, UINT32 NextHop) {
  if (NextHop == kIp4AllOnes) {
    CopyMem(&Frame->DstMac, &Interface->BroadcastMac, sizeof(Frame->DstMac));
  } else if (Ip4IsMulticast(NextHop)) {
    RETURN_IF_ERROR(Ip4GroupMac(Interface->Mnp, NextHop, &Frame->DstMac));
  } else {
    if (Interface->Arp == nullptr) return EFI_NO_MAPPING;
    const UINT32 Target = Ip4HostToNet(NextHop);
    const EFI_STATUS Status =
        Interface->Arp->Request(Interface->Arp, &Target, nullptr, &Frame->DstMac);
    if (Status == EFI_NOT_READY) return QueueForArp(Interface, Frame, Target);
    if (EFI_ERROR(Status)) return Status;
  }
  return TransmitFrame(Interface, Frame);
}

void CloseArpChild(IP4_INTERFACE* Interface) {
  if (Interface->ArpChild == nullptr) return;
  if (Interface->Arp != nullptr) {
    gBS->CloseProtocol(Interface->ArpChild, &EFI_ARP_PROTOCOL::kGuid, Interface->Image,
                       Interface->Controller);
  }
  NetServiceChildDestroy(Interface->Controller, Interface->Image,
                         &EFI_ARP_SERVICE_BINDING_PROTOCOL::kGuid, Interface->ArpChild);
  Interface->Arp = nullptr;
  Interface->ArpChild = nullptr;
}

EFI_STATUS CreateArpChild(IP4_INTERFACE* Interface, UINT32 Address) {
  RETURN_IF_ERROR(NetServiceChildCreate(Interface->Controller, Interface->Image,
                                        &EFI_ARP_SERVICE_BINDING_PROTOCOL::kGuid,
                                        &Interface->ArpChild));
  EFI_STATUS Status = gBS->OpenProtocol(Interface->ArpChild, &EFI_ARP_PROTOCOL::kGuid,
                                        reinterpret_cast<void**>(&Interface->Arp), Interface->Image,
                                        Interface->Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    Interface->Arp = nullptr;
    CloseArpChild(Interface);
    return Status;
  }
  UINT32 Station = Ip4HostToNet(Address);
  EFI_ARP_CONFIG_DATA Config = {};
  Config.SwAddressType = kIp4EtherType;
  Config.SwAddressLength = sizeof(UINT32);
  Config.StationAddress = &Station;
  Status = Interface->Arp->Configure(Interface->Arp, &Config);
  if (EFI_ERROR(Status)) CloseArpChild(Interface);
  return Status;
}

void CancelQueuedFrames(IP4_INTERFACE* Interface, EFI_STATUS IoStatus,
                        IP4_FRAME_TO_CANCEL FrameToCancel, void* Context) {
  for (bool Found = true; Found;) {
    Found = false;
    for (IP4_ARP_QUEUE& Queue : QueueList{Interface->ArpQues}) {
      IP4_FRAME_TX* Frame = nullptr;
      for (IP4_FRAME_TX& Candidate : FrameList{Queue.Frames}) {
        if (FrameToCancel == nullptr || FrameToCancel(&Candidate, Context)) {
          Frame = &Candidate;
          break;
        }
      }
      if (Frame == nullptr) continue;
      UnlinkNode(&Frame->Link);
      const bool Emptied = IsListEmpty(&Queue.Frames);
      const UINT32 NextHop = Queue.NextHop;
      const EFI_EVENT Resolved = Queue.Resolved;
      FailFrame(Frame, IoStatus);
      // The resolution's procedure then releases the empty queue.
      if (Emptied) Interface->Arp->Cancel(Interface->Arp, &NextHop, Resolved);
      Found = true;
      break;
    }
  }
}

bool FrameIsSent(IP4_INTERFACE* Interface, const IP4_FRAME_TX* Frame) {
  for (const IP4_FRAME_TX& Sent : FrameList{Interface->SentFrames}) {
    if (&Sent == Frame) return true;
  }
  return false;
}

void CancelSentFrames(IP4_INTERFACE* Interface, IP4_FRAME_TO_CANCEL FrameToCancel, void* Context) {
  UINTN Count = 0;
  for (IP4_FRAME_TX& Frame : FrameList{Interface->SentFrames}) {
    if (FrameToCancel == nullptr || FrameToCancel(&Frame, Context)) ++Count;
  }
  if (Count == 0) return;
  // Cancelling one frame may complete others: take the matches first, and cancel each that is
  // still there.
  PoolPtr<IP4_FRAME_TX*> Matches{static_cast<IP4_FRAME_TX**>(AllocPool(Count * sizeof(void*)))};
  if (Matches == nullptr) return;
  UINTN Taken = 0;
  for (IP4_FRAME_TX& Frame : FrameList{Interface->SentFrames}) {
    if (Taken < Count && (FrameToCancel == nullptr || FrameToCancel(&Frame, Context))) {
      Matches[Taken++] = &Frame;
    }
  }
  for (UINTN Index = 0; Index < Taken; ++Index) {
    IP4_FRAME_TX* Frame = Matches[Index];
    if (FrameIsSent(Interface, Frame)) Interface->Mnp->Cancel(Interface->Mnp, &Frame->MnpToken);
  }
}

struct FrameFilter {
  const void* Wanted;
};

bool FrameOfInstance(IP4_FRAME_TX* Frame, void* Context) {
  return Frame->Instance == static_cast<FrameFilter*>(Context)->Wanted;
}

bool FrameOfPacket(IP4_FRAME_TX* Frame, void* Context) {
  const void* Packet = static_cast<FrameFilter*>(Context)->Wanted;
  return Frame->Packet == Packet || Frame->Context == Packet;
}

void EFIAPI FrameRecycle(void* Arg) {
  auto* Token = static_cast<IP4_FRAME_RX*>(Arg);
  EFI_MANAGED_NETWORK_RECEIVE_DATA* RxData = Token->MnpToken.Packet.RxData;
  if (RxData != nullptr) gBS->SignalEvent(RxData->RecycleEvent);
  gBS->CloseEvent(Token->MnpToken.Event);
  ReleasePool(Token);
}

UINT32 LinkFlagsOf(const EFI_MANAGED_NETWORK_RECEIVE_DATA& RxData) {
  UINT32 Flags = 0;
  if (RxData.BroadcastFlag) Flags |= kIp4LinkBroadcast;
  if (RxData.MulticastFlag) Flags |= kIp4LinkMulticast;
  if (RxData.PromiscuousFlag) Flags |= kIp4LinkPromiscuous;
  return Flags;
}

void EFIAPI FrameReceivedDpc(void* Context) {
  auto* Token = static_cast<IP4_FRAME_RX*>(Context);
  ASSERT(Token->Signature == IP4_FRAME_RX::kSignature);
  if (Token->Interface != nullptr && Token->Interface->PendingReceive == Token) {
    Token->Interface->PendingReceive = nullptr;
  }
  EFI_MANAGED_NETWORK_RECEIVE_DATA* RxData = Token->MnpToken.Packet.RxData;
  const IP4_FRAME_DONE Callback = Token->Callback;
  void* CallbackContext = Token->Context;
  if (EFI_ERROR(Token->MnpToken.Status) || RxData == nullptr) {
    const EFI_STATUS Status =
        EFI_ERROR(Token->MnpToken.Status) ? Token->MnpToken.Status : EFI_DEVICE_ERROR;
    gBS->CloseEvent(Token->MnpToken.Event);
    ReleasePool(Token);
    Callback(nullptr, nullptr, Status, 0, CallbackContext);
    return;
  }
  NET_EXT_FRAGMENT Fragment = {RxData->DataLength, static_cast<UINT8*>(RxData->PacketData)};
  NET_BUF* Packet = NetBufFromFragments(&Fragment, 1, 0, kIp4HeadRoom, FrameRecycle, Token);
  if (Packet == nullptr) {
    gBS->SignalEvent(RxData->RecycleEvent);
    gBS->CloseEvent(Token->MnpToken.Event);
    ReleasePool(Token);
    Callback(nullptr, nullptr, EFI_OUT_OF_RESOURCES, 0, CallbackContext);
    return;
  }
  Callback(nullptr, Packet, EFI_SUCCESS, LinkFlagsOf(*RxData), CallbackContext);
}

void EFIAPI OnFrameReceived(EFI_EVENT, void* Context) {
  NetQueueDeferred(FrameReceivedDpc, Context);
}

}  // namespace

IP4_INTERFACE* Ip4InterfaceCreate(EFI_MANAGED_NETWORK_PROTOCOL* Mnp, EFI_HANDLE Controller,
                                  EFI_HANDLE Image) {
  if (Mnp == nullptr) return nullptr;
  EFI_SIMPLE_NETWORK_MODE Mode;
  const EFI_STATUS Status = Mnp->GetModeData(Mnp, nullptr, &Mode);
  // An unconfigured child still reports the link's mode.
  if (EFI_ERROR(Status) && Status != EFI_NOT_STARTED) return nullptr;
  auto* Interface = static_cast<IP4_INTERFACE*>(AllocZeroPool(sizeof(IP4_INTERFACE)));
  if (Interface == nullptr) return nullptr;
  Interface->Signature = IP4_INTERFACE::kSignature;
  InitListHead(&Interface->Link);
  Interface->RefCnt = 1;
  Interface->Controller = Controller;
  Interface->Image = Image;
  Interface->Mnp = Mnp;
  InitListHead(&Interface->ArpQues);
  InitListHead(&Interface->SentFrames);
  InitListHead(&Interface->IpInstances);
  CopyMem(&Interface->Mac, &Mode.CurrentAddress, sizeof(Interface->Mac));
  CopyMem(&Interface->BroadcastMac, &Mode.BroadcastAddress, sizeof(Interface->BroadcastMac));
  Interface->MacLength = Mode.HwAddressSize;
  return Interface;
}

EFI_STATUS Ip4InterfaceSetAddress(IP4_INTERFACE* Interface, UINT32 Address, UINT32 SubnetMask) {
  Interface->Address = Address;
  Interface->SubnetMask = SubnetMask;
  Interface->SubnetBroadcast = Address | ~SubnetMask;
  Interface->NetBroadcast = Address | ~SubnetMask;
  CloseArpChild(Interface);
  if (Address != 0) RETURN_IF_ERROR(CreateArpChild(Interface, Address));
  Interface->Configured = true;
  return EFI_SUCCESS;
}

EFI_STATUS Ip4InterfaceRelease(IP4_INTERFACE* Interface, IP4_INSTANCE* Instance) {
  FrameFilter Filter{Instance};
  Ip4InterfaceCancelFrames(Interface, EFI_ABORTED, FrameOfInstance, &Filter);
  if (--Interface->RefCnt > 0) return EFI_SUCCESS;
  Filter.Wanted = nullptr;
  Ip4InterfaceCancelFrames(Interface, EFI_ABORTED, FrameOfInstance, &Filter);
  Ip4InterfaceStopReceive(Interface);
  CloseArpChild(Interface);
  // Procedures still queued for this interface's frames run before it goes.
  NetDispatchDeferred();
  ASSERT(IsListEmpty(&Interface->SentFrames) && IsListEmpty(&Interface->ArpQues));
  UnlinkNode(&Interface->Link);
  ReleasePool(Interface);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4InterfaceSend(IP4_INTERFACE* Interface, IP4_INSTANCE* Instance, NET_BUF* Packet,
                            UINT32 NextHop, IP4_FRAME_DONE Callback, void* Context,
                            IP4_SERVICE* Service) {
  ASSERT(Interface->Configured);
  IP4_FRAME_TX* Frame = CreateFrame(Interface, Instance, Packet, Callback, Context, Service);
  if (Frame == nullptr) return EFI_OUT_OF_RESOURCES;
  const EFI_STATUS Status = ResolveAndSend(Interface, Frame, NextHop);
  if (EFI_ERROR(Status)) FreeFrame(Frame);
  return Status;
}

EFI_STATUS Ip4InterfaceReceive(IP4_INTERFACE* Interface, IP4_FRAME_DONE Callback, void* Context) {
  if (Interface->PendingReceive != nullptr) return EFI_ALREADY_STARTED;
  auto* Token = static_cast<IP4_FRAME_RX*>(AllocZeroPool(sizeof(IP4_FRAME_RX)));
  if (Token == nullptr) return EFI_OUT_OF_RESOURCES;
  Token->Signature = IP4_FRAME_RX::kSignature;
  Token->Interface = Interface;
  Token->Callback = Callback;
  Token->Context = Context;
  Token->MnpToken.Status = EFI_NOT_READY;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnFrameReceived, Token,
                                 &Token->MnpToken.Event))) {
    ReleasePool(Token);
    return EFI_OUT_OF_RESOURCES;
  }
  Interface->PendingReceive = Token;
  const EFI_STATUS Status = Interface->Mnp->Receive(Interface->Mnp, &Token->MnpToken);
  if (EFI_ERROR(Status)) {
    Interface->PendingReceive = nullptr;
    gBS->CloseEvent(Token->MnpToken.Event);
    ReleasePool(Token);
  }
  return Status;
}

void Ip4InterfaceStopReceive(IP4_INTERFACE* Interface) {
  IP4_FRAME_RX* Token = nullptr;
  {
    const TplGuard Raised{TPL_CALLBACK};
    Token = Interface->PendingReceive;
    Interface->PendingReceive = nullptr;
    // Its procedure may run after the interface is gone.
    if (Token != nullptr) Token->Interface = nullptr;
  }
  if (Token != nullptr) Interface->Mnp->Cancel(Interface->Mnp, &Token->MnpToken);
}

void Ip4InterfaceCancelFrames(IP4_INTERFACE* Interface, EFI_STATUS IoStatus,
                              IP4_FRAME_TO_CANCEL FrameToCancel, void* Context) {
  CancelQueuedFrames(Interface, IoStatus, FrameToCancel, Context);
  CancelSentFrames(Interface, FrameToCancel, Context);
}

void Ip4InterfaceCancelPacket(IP4_INTERFACE* Interface, NET_BUF* Packet, EFI_STATUS IoStatus) {
  FrameFilter Filter{Packet};
  Ip4InterfaceCancelFrames(Interface, IoStatus, FrameOfPacket, &Filter);
}

INTN Ip4CastOnInterface(UINT32 Address, const IP4_INTERFACE* Interface) {
  if (Address == Interface->Address) return kIp4LocalHost;
  if (Address == Interface->SubnetBroadcast) return kIp4SubnetBroadcast;
  if (Address == Interface->NetBroadcast) return kIp4NetBroadcast;
  return kIp4NotForUs;
}

IP4_INTERFACE* Ip4InterfaceOnNet(IP4_SERVICE* Service, UINT32 Address) {
  for (IP4_INTERFACE& Interface : ListRange<&IP4_INTERFACE::Link>{Service->Interfaces}) {
    if (Interface.Configured && ((Address ^ Interface.Address) & Interface.SubnetMask) == 0) {
      return &Interface;
    }
  }
  return nullptr;
}

IP4_INTERFACE* Ip4InterfaceByAddress(IP4_SERVICE* Service, UINT32 Address) {
  for (IP4_INTERFACE& Interface : ListRange<&IP4_INTERFACE::Link>{Service->Interfaces}) {
    if (Interface.Configured && Interface.Address == Address) return &Interface;
  }
  return nullptr;
}

EFI_STATUS Ip4GroupMac(EFI_MANAGED_NETWORK_PROTOCOL* Mnp, UINT32 Group, EFI_MAC_ADDRESS* Mac) {
  EFI_IP_ADDRESS Address = {};
  Address.v4 = Ip4AddressFrom(Group);
  return Mnp->McastIpToMac(Mnp, false, &Address, Mac);
}
