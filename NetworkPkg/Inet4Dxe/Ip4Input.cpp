// IPv4 input: the header checks, the destination's class, reassembly and the hand-off to ICMP,
// IGMP and the instances.
#include <Library/AllocationLib.h>
#include <Library/MemoryLib.h>
#include <Support/List.h>

#include "Ip4Igmp.h"
#include "Ip4IpSec.h"
#include "Ip4Option.h"

namespace {

constexpr UINT32 kIp4MaxDatagramEnd = 65535;

IP4_ASSEMBLE_ENTRY& EntryOf(LIST_NODE* Link) {
  return *reinterpret_cast<IP4_ASSEMBLE_ENTRY*>(reinterpret_cast<UINT8*>(Link) -
                                                offsetof(IP4_ASSEMBLE_ENTRY, Link));
}

IP4_CLIP_INFO* ClipOfLink(LIST_NODE* Link) { return Ip4ClipInfoOf(NetBufFromLink(Link)); }

UINTN AssembleBucket(UINT32 Dst, UINT32 Src, UINT16 Id, UINT8 Protocol) {
  return (Dst + Src + (UINT32{Id} << 16) + Protocol) % kIp4AssembleBuckets;
}

// The header at the start of the packet when its first view holds Length bytes of it.
IP4_HEADER* ContiguousHeader(NET_BUF* Packet, UINT32 Length) {
  UINT32 Index = 0;
  UINT8* First = NetBufByteAt(Packet, 0, &Index);
  if (First == nullptr || static_cast<UINT32>(NetBufViews(Packet)[Index].Tail - First) < Length) {
    return nullptr;
  }
  return reinterpret_cast<IP4_HEADER*>(First);
}

// Cuts a fragment to [Start, End) of the datagram.
void TrimFragment(NET_BUF* Packet, INTN Start, INTN End) {
  IP4_CLIP_INFO* Info = Ip4ClipInfoOf(Packet);
  if (Info->Start < Start) {
    const INTN Cut = Start - Info->Start;
    NetBufShrink(Packet, static_cast<UINT32>(Cut), true);
    Info->Length -= Cut;
    Info->Start = Start;
  }
  if (End < Info->End) {
    const INTN Cut = Info->End - End;
    NetBufShrink(Packet, static_cast<UINT32>(Cut), false);
    Info->Length -= Cut;
    Info->End = End;
  }
}

IP4_ASSEMBLE_ENTRY* FindOrCreateEntry(LIST_NODE* Bucket, const IP4_HEADER* Head) {
  for (LIST_NODE* Link = Bucket->ForwardLink; Link != Bucket; Link = Link->ForwardLink) {
    IP4_ASSEMBLE_ENTRY& Entry = EntryOf(Link);
    if (Entry.Dst == Head->Destination && Entry.Src == Head->Source &&
        Entry.Id == Head->Identification && Entry.Protocol == Head->Protocol) {
      return &Entry;
    }
  }
  auto* Entry = static_cast<IP4_ASSEMBLE_ENTRY*>(AllocZeroPool(sizeof(IP4_ASSEMBLE_ENTRY)));
  if (Entry == nullptr) return nullptr;
  Entry->Dst = Head->Destination;
  Entry->Src = Head->Source;
  Entry->Id = Head->Identification;
  Entry->Protocol = Head->Protocol;
  InitListHead(&Entry->Fragments);
  Entry->Life = kIp4FragmentLife;
  InsertNodeAtHead(Bucket, &Entry->Link);
  return Entry;
}

void EFIAPI ReleaseJoinedEntry(void* Arg) {
  Ip4AssembleEntryRelease(static_cast<IP4_ASSEMBLE_ENTRY*>(Arg));
}

// Links the fragment in order and trims it against its neighbours. false when it brought nothing
// new and was released.
bool LinkFragment(IP4_ASSEMBLE_ENTRY* Entry, NET_BUF* Packet) {
  IP4_CLIP_INFO* This = Ip4ClipInfoOf(Packet);
  LIST_NODE* const Head = &Entry->Fragments;
  LIST_NODE* Cur = Head->ForwardLink;
  while (Cur != Head && ClipOfLink(Cur)->Start <= This->Start) Cur = Cur->ForwardLink;

  if (Cur->BackLink != Head) {
    const IP4_CLIP_INFO* Prev = ClipOfLink(Cur->BackLink);
    if (Prev->End > This->Start) {
      if (Prev->End >= This->End) {
        NetBufRelease(Packet);
        return false;
      }
      TrimFragment(Packet, Prev->End, This->End);
    }
  }
  NetListPutBefore(Cur, &Packet->Link);

  // The fragments after it that it covers go; one that overlaps its tail cuts it.
  while (Cur != Head) {
    IP4_CLIP_INFO* Node = ClipOfLink(Cur);
    if (Node->End <= This->End) {
      LIST_NODE* const Next = Cur->ForwardLink;
      UnlinkNode(Cur);
      Entry->CurLen -= Node->Length;
      NetBufRelease(NetBufFromLink(Cur));
      Cur = Next;
      continue;
    }
    if (Node->Start < This->End) {
      if (Node->Start == This->Start) {
        UnlinkNode(&Packet->Link);
        NetBufRelease(Packet);
        return false;
      }
      TrimFragment(Packet, This->Start, Node->Start);
    }
    break;
  }
  return true;
}

// The whole datagram once every byte of it is held, else nullptr.
NET_BUF* CompleteDatagram(IP4_ASSEMBLE_ENTRY* Entry) {
  if (Entry->TotalLen == 0 || Entry->CurLen < Entry->TotalLen) return nullptr;
  UnlinkNode(&Entry->Link);
  if (ClipOfLink(Entry->Fragments.BackLink)->End != Entry->TotalLen) {
    Ip4AssembleEntryRelease(Entry);
    return nullptr;
  }
  NET_BUF* Whole = NetBufJoinList(&Entry->Fragments, ReleaseJoinedEntry, Entry);
  if (Whole == nullptr) {
    Ip4AssembleEntryRelease(Entry);
    return nullptr;
  }
  Whole->Ip.RawHead = reinterpret_cast<UINT8*>(Entry->Head);
  CopyMem(Ip4ClipInfoOf(Whole), Entry->Info, sizeof(IP4_CLIP_INFO));
  return Whole;
}

// Adds a fragment (header stripped, host order) to its datagram; the datagram once complete.
NET_BUF* Ip4Reassemble(IP4_SERVICE* Service, NET_BUF* Packet) {
  IP4_HEADER* Head = Ip4HeaderOf(Packet);
  IP4_CLIP_INFO* This = Ip4ClipInfoOf(Packet);
  LIST_NODE* Bucket = &Service->Assemble[AssembleBucket(Head->Destination, Head->Source,
                                                        Head->Identification, Head->Protocol)];
  IP4_ASSEMBLE_ENTRY* Entry = FindOrCreateEntry(Bucket, Head);
  if (Entry == nullptr) {
    NetBufRelease(Packet);
    return nullptr;
  }
  if (!LinkFragment(Entry, Packet)) return nullptr;

  Entry->CurLen += This->Length;
  if (This->Start == 0) {
    Entry->Head = Head;
    Entry->Info = This;
  }
  if ((Head->Fragment & kIp4HeadMoreFragments) == 0 && Entry->TotalLen == 0) {
    Entry->TotalLen = This->End;
  }
  return CompleteDatagram(Entry);
}

// Steps 1-3 of the checks: length, version and checksum of the header as received.
bool WireHeaderValid(NET_BUF* Packet, IP4_HEADER* Head) {
  const UINT32 TotalLength = Ip4NetToHost16(Head->TotalLength);
  if (TotalLength < Packet->TotalSize) {
    NetBufShrink(Packet, Packet->TotalSize - TotalLength, false);  // Link-layer padding.
  }
  const UINT32 HeaderLength = Head->HeaderLength * 4u;
  if (Head->Version != 4 || HeaderLength < kIp4MinHeaderLength || TotalLength < HeaderLength ||
      TotalLength != Packet->TotalSize) {
    return false;
  }
  return Head->Checksum == 0 ||
         NetBlockSum16(reinterpret_cast<const UINT8*>(Head), HeaderLength) == 0xFFFF;
}

void ClassifyPacket(IP4_SERVICE* Service, NET_BUF* Packet, const IP4_HEADER* Head, UINT32 Flag) {
  IP4_CLIP_INFO* Info = Ip4ClipInfoOf(Packet);
  Info->LinkFlag = Flag;
  Info->CastType = Ip4HostCast(Service, Head->Destination, Head->Source);
  Info->Start = (Head->Fragment & kIp4HeadOffsetMask) * 8;
  Info->Status = EFI_SUCCESS;
  Info->Length = Head->TotalLength - Head->HeaderLength * 4;
  Info->End = Info->Start + Info->Length;
}

struct Frame {
  NET_BUF* Packet;  // nullptr once handed on.
  IP4_HEADER* Head;
  UINT8* Options;
  UINT32 OptionsLength;
};

// The header at the start of the frame's packet, if it is there whole. A receive that completed
// without data has no packet.
bool ReadHeader(Frame& In) {
  if (In.Packet == nullptr || In.Packet->TotalSize < kIp4MinHeaderLength) return false;
  In.Head = ContiguousHeader(In.Packet, kIp4MinHeaderLength);
  if (In.Head == nullptr) return false;
  In.Options = nullptr;
  In.OptionsLength = 0;
  if (In.Head->HeaderLength > 5) {
    const UINT32 HeaderLength = In.Head->HeaderLength * 4u;
    if (ContiguousHeader(In.Packet, HeaderLength) == nullptr) return false;
    In.Options = reinterpret_cast<UINT8*>(In.Head) + kIp4MinHeaderLength;
    In.OptionsLength = HeaderLength - kIp4MinHeaderLength;
  }
  return true;
}

bool PreProcess(IP4_SERVICE* Service, Frame& In, UINT32 Flag) {
  return ReadHeader(In) && !EFI_ERROR(Ip4PreProcessPacket(Service, &In.Packet, In.Head, In.Options,
                                                          In.OptionsLength, Flag));
}

// IPsec inbound; a tunnel's inner datagram is checked again from its first bytes.
bool PassIpSec(IP4_SERVICE* Service, Frame& In, UINT32 Flag) {
  if (EFI_ERROR(Ip4IpSecProcess(Service, &In.Head, &In.Packet, &In.Options, &In.OptionsLength,
                                kIp4IpSecInbound, nullptr))) {
    return false;
  }
  return !Ip4HeaderIsZero(In.Head) || PreProcess(Service, In, Flag);
}

void Dispatch(IP4_SERVICE* Service, Frame& In) {
  NET_BUF* Packet = In.Packet;
  In.Packet = nullptr;
  Ip4ClipInfoOf(Packet)->Status = EFI_SUCCESS;
  IP4_HEADER* Head = Ip4HeaderOf(Packet);
  switch (Head->Protocol) {
    case kIp4ProtocolIcmp:
      Ip4IcmpReceive(Service, Head, Packet);
      break;
    case kIp4ProtocolIgmp:
      Ip4IgmpReceive(Service, Head, Packet);
      break;
    default:
      Ip4Demultiplex(Service, Head, Packet, In.Options, In.OptionsLength);
      break;
  }
}

}  // namespace

void Ip4AcceptFrame(IP4_INSTANCE*, NET_BUF* Packet, EFI_STATUS IoStatus, UINT32 Flag,
                    void* Context) {
  auto* Service = static_cast<IP4_SERVICE*>(Context);
  if (EFI_ERROR(IoStatus) || Service->State == kIp4ServiceDestroy) {
    if (Packet != nullptr) NetBufRelease(Packet);
    return;
  }
  Frame In{Packet, nullptr, nullptr, 0};
  if (PreProcess(Service, In, Flag) && (!IpSecInstalled || PassIpSec(Service, In, Flag))) {
    Dispatch(Service, In);
    NetDispatchDeferred();
  }
  if (In.Packet != nullptr) NetBufRelease(In.Packet);
  Ip4InterfaceReceive(Service->DefaultInterface, Ip4AcceptFrame, Service);
}

EFI_STATUS Ip4PreProcessPacket(IP4_SERVICE* Service, NET_BUF** Packet, IP4_HEADER* Head,
                               UINT8* Option, UINT32 OptionLen, UINT32 Flag) {
  if (!WireHeaderValid(*Packet, Head)) return EFI_INVALID_PARAMETER;
  Ip4SwapHeaderOrder(Head);
  (*Packet)->Ip.RawHead = reinterpret_cast<UINT8*>(Head);

  ClassifyPacket(Service, *Packet, Head, Flag);
  const IP4_CLIP_INFO* Info = Ip4ClipInfoOf(*Packet);
  if (Info->CastType == kIp4NotForUs || Info->End > static_cast<INTN>(kIp4MaxDatagramEnd)) {
    return EFI_INVALID_PARAMETER;
  }
  if (OptionLen != 0 && !Ip4OptionsValid(Option, OptionLen, true)) return EFI_INVALID_PARAMETER;
  NetBufShrink(*Packet, Head->HeaderLength * 4u, true);

  const bool More = (Head->Fragment & kIp4HeadMoreFragments) != 0;
  if (!More && Info->Start == 0) return EFI_SUCCESS;
  if ((Head->Fragment & kIp4HeadDontFragment) != 0 || (More && Info->Length % 8 != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  *Packet = Ip4Reassemble(Service, *Packet);
  return *Packet != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

INTN Ip4HostCast(IP4_SERVICE* Service, UINT32 Dst, UINT32 Src) {
  const INTN Type = Service->MnpConfig.EnablePromiscuousReceive ? kIp4Promiscuous : kIp4NotForUs;
  for (IP4_INTERFACE& Interface : ListRange<&IP4_INTERFACE::Link>{Service->Interfaces}) {
    // A source that is a broadcast there is not a sender on that subnet.
    if (!Interface.Configured || Ip4CastOnInterface(Src, &Interface) >= kIp4LocalBroadcast) {
      continue;
    }
    const INTN Class = Ip4CastOnInterface(Dst, &Interface);
    if (Class > Type) return Class;
  }
  if (Dst == kIp4AllOnes) {
    IP4_INTERFACE* Interface = Ip4InterfaceOnNet(Service, Src);
    if (Interface != nullptr && Ip4CastOnInterface(Src, Interface) < kIp4LocalBroadcast) {
      return kIp4LocalBroadcast;
    }
  }
  if (Ip4IsMulticast(Dst) && Ip4FindGroup(&Service->Igmp, Dst) != nullptr) return kIp4Multicast;
  return Type;
}

void Ip4AssembleEntryRelease(IP4_ASSEMBLE_ENTRY* Entry) {
  while (!IsListEmpty(&Entry->Fragments)) {
    LIST_NODE* Link = GetFirstNode(&Entry->Fragments);
    UnlinkNode(Link);
    NetBufRelease(NetBufFromLink(Link));
  }
  ReleasePool(Entry);
}

void Ip4AssembleTableRelease(IP4_SERVICE* Service) {
  for (LIST_NODE& Bucket : Service->Assemble) {
    while (!IsListEmpty(&Bucket)) {
      LIST_NODE* Link = GetFirstNode(&Bucket);
      UnlinkNode(Link);
      Ip4AssembleEntryRelease(&EntryOf(Link));
    }
  }
}

void Ip4AssembleTick(IP4_SERVICE* Service) {
  for (LIST_NODE& Bucket : Service->Assemble) {
    LIST_NODE* Link = Bucket.ForwardLink;
    while (Link != &Bucket) {
      LIST_NODE* const Next = Link->ForwardLink;
      IP4_ASSEMBLE_ENTRY& Entry = EntryOf(Link);
      if (Entry.Life > 0 && --Entry.Life == 0) {
        UnlinkNode(Link);
        Ip4AssembleEntryRelease(&Entry);
      }
      Link = Next;
    }
  }
}
