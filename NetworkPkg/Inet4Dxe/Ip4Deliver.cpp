// Delivery of received datagrams: each instance whose filters want a datagram queues a clone that
// shares its data; Receive and the arrival of datagrams move the queue into the user's tokens,
// with a private copy while the data is still shared. The user gives a datagram back by
// signalling its recycle event.
#include <Library/AllocationLib.h>
#include <Library/MemoryLib.h>
#include <Support/List.h>
#include <Support/TplGuard.h>

#include "Ip4Impl.h"

namespace {

static_assert(sizeof(EFI_IP4_FRAGMENT_DATA) == sizeof(NET_EXT_FRAGMENT) &&
              offsetof(EFI_IP4_FRAGMENT_DATA, FragmentBuffer) == offsetof(NET_EXT_FRAGMENT, Data));

using InstanceList = ListRange<&IP4_INSTANCE::InterfaceLink>;
using InterfaceList = ListRange<&IP4_INTERFACE::Link>;

constexpr UINT32 kNeverReceive = 0xFFFFFFFF;

bool IsIcmpError(UINT8 Type) {
  return Type == 3 || Type == 4 || Type == 5 || Type == 11 || Type == 12;
}

void HeaderToNetwork(IP4_HEADER* Head) {
  Head->TotalLength = Ip4HostToNet16(Head->TotalLength);
  Head->Identification = Ip4HostToNet16(Head->Identification);
  Head->Fragment = Ip4HostToNet16(Head->Fragment);
  Head->Source = Ip4HostToNet(Head->Source);
  Head->Destination = Ip4HostToNet(Head->Destination);
}

// The protocol an instance filters on: that of the datagram, or for an ICMP error the protocol
// of the datagram it quotes. False when the instance does not take ICMP errors.
bool FilterProtocol(const EFI_IP4_CONFIG_DATA& Config, const IP4_HEADER* Head, NET_BUF* Packet,
                    UINT8& Protocol) {
  Protocol = Head->Protocol;
  if (Protocol != kIp4ProtocolIcmp || Config.AcceptAnyProtocol ||
      Config.DefaultProtocol == kIp4ProtocolIcmp) {
    return true;
  }
  UINT8 Type = 0;
  if (NetBufCopyBytes(Packet, 0, 1, &Type) != 1) return false;
  if (!IsIcmpError(Type)) return true;
  if (!Config.AcceptIcmpErrors) return false;
  // The quoted header follows the 8-byte ICMP head; its protocol is its tenth byte.
  return NetBufCopyBytes(Packet, 8 + offsetof(IP4_HEADER, Protocol), 1, &Protocol) == 1;
}

bool InGroups(const IP4_INSTANCE* Instance, UINT32 Destination) {
  const UINT32 Wanted = Ip4HostToNet(Destination);
  for (UINT32 Index = 0; Index < Instance->GroupCount; ++Index) {
    if (Instance->Groups[Index] == Wanted) return true;
  }
  return false;
}

bool Wants(const IP4_INSTANCE* Instance, const IP4_HEADER* Head, NET_BUF* Packet) {
  const EFI_IP4_CONFIG_DATA& Config = Instance->ConfigData;
  if (Instance->State != kIp4InstanceConfigured || Config.ReceiveTimeout == kNeverReceive) {
    return false;
  }
  if (Config.AcceptPromiscuous) return true;
  UINT8 Protocol = 0;
  if (!FilterProtocol(Config, Head, Packet, Protocol)) return false;
  if (!Config.AcceptAnyProtocol && Protocol != Config.DefaultProtocol) return false;
  const INTN CastType = Ip4ClipInfoOf(Packet)->CastType;
  if (CastType >= kIp4LocalBroadcast) return Config.AcceptBroadcast;
  if (CastType == kIp4Multicast) {
    if (!Config.UseDefaultAddress && Instance->Interface->Address == 0) return true;
    return InGroups(Instance, Head->Destination);
  }
  return true;
}

// A raw instance gets the whole datagram, header and options in front, on a copy of its own.
NET_BUF* RawCopy(const IP4_HEADER* Head, NET_BUF* Packet, const UINT8* Options,
                 UINT32 OptionsLength) {
  const UINT32 HeaderLength = kIp4MinHeaderLength + OptionsLength;
  const UINT32 Length = HeaderLength + Packet->TotalSize;
  NET_BUF* Copy = NetBufCreate(Length);
  if (Copy == nullptr) return nullptr;
  UINT8* Wire = NetBufGrow(Copy, Length, false);
  auto* Header = reinterpret_cast<IP4_HEADER*>(Wire);
  CopyMem(Header, Head, sizeof(IP4_HEADER));
  Header->HeaderLength = static_cast<UINT8>(HeaderLength / 4);
  Header->TotalLength = static_cast<UINT16>(Length);
  HeaderToNetwork(Header);
  if (OptionsLength != 0) CopyMem(Wire + kIp4MinHeaderLength, Options, OptionsLength);
  Header->Checksum = 0;
  Header->Checksum = static_cast<UINT16>(~NetBlockSum16(Wire, HeaderLength));
  NetBufCopyBytes(Packet, 0, Packet->TotalSize, Wire + HeaderLength);
  CopyMem(Copy->ProtocolData, Packet->ProtocolData, kNetProtocolDataSize);
  Copy->Ip.RawHead = Wire;
  return Copy;
}

bool Enqueue(IP4_INSTANCE* Instance, const IP4_HEADER* Head, NET_BUF* Packet, const UINT8* Options,
             UINT32 OptionsLength) {
  if (!Wants(Instance, Head, Packet)) return false;
  NET_BUF* Clone = Instance->ConfigData.RawData ? RawCopy(Head, Packet, Options, OptionsLength)
                                                : NetBufCloneShared(Packet);
  if (Clone == nullptr) return false;
  Ip4ClipInfoOf(Clone)->Life = Ip4SecondsOf(Instance->ConfigData.ReceiveTimeout);
  InsertNodeAtTail(&Instance->Received, &Clone->Link);
  return true;
}

INTN LocalCastType(const IP4_INTERFACE& Interface, const IP4_HEADER* Head, INTN CastType) {
  if (CastType == kIp4Multicast || CastType == kIp4LocalBroadcast) return CastType;
  if (Interface.Address == 0) return kIp4LocalHost;
  const INTN Local = Ip4CastOnInterface(Head->Destination, &Interface);
  if (Local == kIp4NotForUs && Interface.Promiscuous) return kIp4Promiscuous;
  return Local;
}

bool IsShared(const NET_BUF* Packet) { return Packet->RefCnt > 1 || Packet->Vector->RefCnt > 1; }

// A private copy with the header in its own head room.
NET_BUF* PrivateCopy(IP4_INSTANCE* Instance, NET_BUF* Packet) {
  const bool Raw = Instance->ConfigData.RawData;
  NET_BUF* Copy = NetBufReplicate(Packet, Raw ? 0 : kIp4HeadRoom);
  if (Copy == nullptr || Raw) return Copy;
  UINT8* Head = NetBufGrow(Copy, kIp4HeadRoom, true);
  Copy->Ip.RawHead = Head;
  CopyMem(Head, Packet->Ip.RawHead, Ip4HeaderOf(Packet)->HeaderLength * 4U);
  NetBufShrink(Copy, kIp4HeadRoom, true);
  return Copy;
}

// The first queued packet as a wrap of its own, unlinked from Received.
IP4_RX_WRAP* TakeFirstReceived(IP4_INSTANCE* Instance) {
  NET_BUF* Packet = NetBufFromLink(GetFirstNode(&Instance->Received));
  if (!IsShared(Packet)) {
    IP4_RX_WRAP* Wrap = Ip4MakeRxWrap(Instance, Packet);
    if (Wrap != nullptr) UnlinkNode(&Packet->Link);
    return Wrap;
  }
  NET_BUF* Copy = PrivateCopy(Instance, Packet);
  if (Copy == nullptr) return nullptr;
  IP4_RX_WRAP* Wrap = Ip4MakeRxWrap(Instance, Copy);
  if (Wrap == nullptr) {
    NetBufRelease(Copy);
    return nullptr;
  }
  UnlinkNode(&Packet->Link);
  NetBufRelease(Packet);
  return Wrap;
}

bool ReceiveTokenQueued(IP4_INSTANCE* Instance, const EFI_IP4_COMPLETION_TOKEN* Token) {
  NET_MAP& Map = Instance->RxTokens;
  for (LIST_NODE* Link = Map.Used.ForwardLink; Link != &Map.Used; Link = Link->ForwardLink) {
    auto* Queued = static_cast<EFI_IP4_COMPLETION_TOKEN*>(RecordOf<&NET_MAP_ITEM::Link>(Link).Key);
    if (Queued == Token || Queued->Event == Token->Event) return true;
  }
  return false;
}

}  // namespace

EFI_STATUS Ip4Demultiplex(IP4_SERVICE* Service, IP4_HEADER* Head, NET_BUF* Packet, UINT8* Option,
                          UINT32 OptionLen) {
  IP4_CLIP_INFO* Info = Ip4ClipInfoOf(Packet);
  const INTN CastType = Info->CastType;
  UINTN Queued = 0;
  for (IP4_INTERFACE& Interface : InterfaceList{Service->Interfaces}) {
    if (!Interface.Configured) continue;
    const INTN Local = LocalCastType(Interface, Head, CastType);
    if (Local == kIp4NotForUs) continue;
    Info->CastType = Local;
    for (IP4_INSTANCE& Instance : InstanceList{Interface.IpInstances}) {
      if (Enqueue(&Instance, Head, Packet, Option, OptionLen)) ++Queued;
    }
    Info->CastType = CastType;
  }
  NetBufRelease(Packet);
  if (Queued == 0) return EFI_NOT_FOUND;
  for (IP4_INTERFACE& Interface : InterfaceList{Service->Interfaces}) {
    if (!Interface.Configured) continue;
    for (IP4_INSTANCE& Instance : InstanceList{Interface.IpInstances}) {
      Ip4DeliverToInstance(&Instance);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4Receive(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token) {
  if (This == nullptr || Token == nullptr || Token->Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_INSTANCE& Instance = Ip4InstanceOf(This);
  const TplGuard Raised{TPL_CALLBACK};
  if (Instance.State != kIp4InstanceConfigured) return EFI_NOT_STARTED;
  if (ReceiveTokenQueued(&Instance, Token)) return EFI_ACCESS_DENIED;
  RETURN_IF_ERROR(NetMapAppend(&Instance.RxTokens, Token, nullptr));
  const EFI_STATUS Status = Ip4DeliverToInstance(&Instance);
  NetDispatchDeferred();
  return Status;
}

EFI_STATUS Ip4DeliverToInstance(IP4_INSTANCE* Instance) {
  while (!IsListEmpty(&Instance->Received) && !NetMapIsVacant(&Instance->RxTokens)) {
    IP4_RX_WRAP* Wrap = TakeFirstReceived(Instance);
    if (Wrap == nullptr) return EFI_OUT_OF_RESOURCES;
    AcquireTplLock(&Instance->RecycleLock);
    InsertNodeAtHead(&Instance->Delivered, &Wrap->Link);
    ReleaseTplLock(&Instance->RecycleLock);
    auto* Token = static_cast<EFI_IP4_COMPLETION_TOKEN*>(NetMapTakeFirst(&Instance->RxTokens));
    Token->Status = Ip4ClipInfoOf(Wrap->Packet)->Status;
    Token->Packet.RxData = &Wrap->RxData;
    gBS->SignalEvent(Token->Event);
  }
  return EFI_SUCCESS;
}

IP4_RX_WRAP* Ip4MakeRxWrap(IP4_INSTANCE* Instance, NET_BUF* Packet) {
  const UINTN Size = offsetof(IP4_RX_WRAP, RxData) + sizeof(EFI_IP4_RECEIVE_DATA) +
                     (Packet->BlockOpNum - 1) * sizeof(EFI_IP4_FRAGMENT_DATA);
  auto* Wrap = static_cast<IP4_RX_WRAP*>(AllocZeroPool(Size));
  if (Wrap == nullptr) return nullptr;
  InitListHead(&Wrap->Link);
  Wrap->Instance = Instance;
  Wrap->Packet = Packet;
  EFI_IP4_RECEIVE_DATA& RxData = Wrap->RxData;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ip4RxWrapRecycle, Wrap,
                                 &RxData.RecycleSignal))) {
    ReleasePool(Wrap);
    return nullptr;
  }
  if (!Instance->ConfigData.RawData) {
    IP4_HEADER* Head = Ip4HeaderOf(Packet);
    RxData.HeaderLength = Head->HeaderLength * 4U;
    HeaderToNetwork(Head);
    RxData.Header = reinterpret_cast<EFI_IP4_HEADER*>(Head);
    RxData.OptionsLength = RxData.HeaderLength - kIp4MinHeaderLength;
    RxData.Options = RxData.OptionsLength != 0 ? Packet->Ip.RawHead + kIp4MinHeaderLength : nullptr;
  }
  RxData.DataLength = Packet->TotalSize;
  UINT32 Count = Packet->BlockOpNum;
  auto* Fragments = reinterpret_cast<NET_EXT_FRAGMENT*>(
      reinterpret_cast<UINT8*>(&RxData) + offsetof(EFI_IP4_RECEIVE_DATA, FragmentTable));
  NetBufToFragments(Packet, Fragments, &Count);
  RxData.FragmentCount = Count;
  return Wrap;
}

void EFIAPI Ip4RxWrapRecycle(EFI_EVENT, void* Context) {
  auto* Wrap = static_cast<IP4_RX_WRAP*>(Context);
  // A wrap whose instance is gone was detached from it when the instance was cleaned.
  if (IP4_INSTANCE* Instance = Wrap->Instance) {
    AcquireTplLock(&Instance->RecycleLock);
    UnlinkNode(&Wrap->Link);
    ReleaseTplLock(&Instance->RecycleLock);
  }
  ASSERT(!IsShared(Wrap->Packet));
  NetBufRelease(Wrap->Packet);
  gBS->CloseEvent(Wrap->RxData.RecycleSignal);
  ReleasePool(Wrap);
}

void Ip4ReceivedPacketTick(IP4_INSTANCE* Instance) {
  for (LIST_NODE* Link = Instance->Received.ForwardLink; Link != &Instance->Received;) {
    NET_BUF* Packet = NetBufFromLink(Link);
    Link = Link->ForwardLink;
    IP4_CLIP_INFO* Info = Ip4ClipInfoOf(Packet);
    if (Info->Life != 0 && --Info->Life == 0) {
      UnlinkNode(&Packet->Link);
      NetBufRelease(Packet);
    }
  }
}
