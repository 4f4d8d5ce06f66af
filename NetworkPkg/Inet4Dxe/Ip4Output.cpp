// IPv4 output and fragmentation.
#include "Ip4Output.h"

#include <Library/MemoryLib.h>
#include <Support/List.h>

#include "Ip4IpSec.h"
#include "Ip4Option.h"
#include "Ip4Route.h"

namespace {

void Put16(UINT8* At, UINT32 Value) {
  At[0] = static_cast<UINT8>(Value >> 8);
  At[1] = static_cast<UINT8>(Value);
}
void Put32(UINT8* At, UINT32 Value) {
  Put16(At, Value >> 16);
  Put16(At + 2, Value);
}

UINT32 HeaderLengthFor(UINT32 OptionsLength) {
  return kIp4MinHeaderLength + ((OptionsLength + 3) & ~3u);
}

// The interface for the driver's own packets: the one on the destination's subnet, the one that
// owns the source, the first with an address, or the last configured one.
IP4_INTERFACE* SystemInterface(IP4_SERVICE* Service, const IP4_HEADER* Head) {
  IP4_INTERFACE* Interface = Ip4InterfaceOnNet(Service, Head->Destination);
  if (Interface != nullptr && Interface->Address != 0) return Interface;
  if (Head->Source != 0) {
    Interface = Ip4InterfaceByAddress(Service, Head->Source);
    if (Interface != nullptr) return Interface;
  }
  IP4_INTERFACE* Last = nullptr;
  for (IP4_INTERFACE& Candidate : ListRange<&IP4_INTERFACE::Link>{Service->Interfaces}) {
    if (!Candidate.Configured) continue;
    if (Candidate.Address != 0) return &Candidate;
    Last = &Candidate;
  }
  return Last;
}

// The next hop of the datagram, or EFI_NOT_FOUND.
EFI_STATUS NextHopFor(IP4_SERVICE* Service, IP4_INSTANCE* Instance, IP4_INTERFACE* Interface,
                      const IP4_HEADER* Head, UINT32 Gateway, UINT32* NextHop) {
  const UINT32 Dest = Head->Destination;
  if (Dest == kIp4AllOnes || Ip4CastOnInterface(Dest, Interface) >= kIp4LocalBroadcast) {
    *NextHop = kIp4AllOnes;
    return EFI_SUCCESS;
  }
  if (Ip4IsMulticast(Dest)) {
    *NextHop = Dest;
    return EFI_SUCCESS;
  }
  if (Gateway != 0) {
    *NextHop = Gateway;
    return EFI_SUCCESS;
  }
  IP4_ROUTE_CACHE_ITEM* Item = nullptr;
  if (Instance != nullptr) {
    Item = Ip4RouteLookup(Instance->RouteTable, Dest, Head->Source, Interface->SubnetMask, false);
  }
  if (Item == nullptr) {
    Item =
        Ip4RouteLookup(Service->DefaultRouteTable, Dest, Head->Source, Interface->SubnetMask, true);
  }
  if (Item == nullptr) return EFI_NOT_FOUND;
  *NextHop = Item->NextHop;
  Ip4RouteCacheItemRelease(Item);
  return EFI_SUCCESS;
}

struct OutputJob {
  IP4_SERVICE* Service;
  IP4_INSTANCE* Instance;
  IP4_INTERFACE* Interface;
  NET_BUF* Packet;
  IP4_HEADER* Head;
  UINT8* Options;
  UINT32 OptionsLength;
  UINT32 NextHop;
};

// Sends Length bytes at Offset of the packet as one fragment that completes on its own.
EFI_STATUS SendFragment(const OutputJob& Job, UINT32 Offset, UINT32 Length, bool More) {
  NET_BUF* Fragment = NetBufSlice(Job.Packet, Offset, Length, kIp4HeadRoom);
  if (Fragment == nullptr) return EFI_OUT_OF_RESOURCES;
  Job.Head->Fragment = static_cast<UINT16>((More ? kIp4HeadMoreFragments : 0) | (Offset / 8));
  EFI_STATUS Status = Ip4PrependHeader(Fragment, Job.Head, Job.Options, Job.OptionsLength);
  if (!EFI_ERROR(Status)) {
    Status = Ip4InterfaceSend(Job.Interface, Job.Instance, Fragment, Job.NextHop,
                              Ip4SystemPacketDone, Job.Packet, Job.Service);
  }
  if (EFI_ERROR(Status)) NetBufRelease(Fragment);
  return Status;
}

// Sends every fragment but the first, the last one first, and leaves the first fragment's bytes
// in the packet with its header fields set.
EFI_STATUS SendLaterFragments(const OutputJob& Job, UINT32 Mtu, UINT32 HeaderLength) {
  const UINT32 Length = Job.Packet->TotalSize;
  const UINT32 PerFragment = (Mtu - HeaderLength) & ~7u;
  const UINT32 Count = (Length + PerFragment - 1) / PerFragment;
  const UINT32 LastOffset = (Count - 1) * PerFragment;
  RETURN_IF_ERROR(SendFragment(Job, LastOffset, Length - LastOffset, false));
  for (UINT32 Index = Count - 2; Index >= 1; --Index) {
    RETURN_IF_ERROR(SendFragment(Job, Index * PerFragment, PerFragment, true));
  }
  NetBufShrink(Job.Packet, Length - PerFragment, false);
  Job.Head->Fragment = kIp4HeadMoreFragments;
  return EFI_SUCCESS;
}

// Steps 1-4: the interface, the source, the header fields and the IPsec hand-off.
EFI_STATUS PrepareDatagram(IP4_SERVICE* Service, IP4_INSTANCE* Instance, OutputJob& Job,
                           void* Context) {
  Job.Interface = Instance != nullptr ? Instance->Interface : SystemInterface(Service, Job.Head);
  if (Job.Interface == nullptr) return EFI_NO_MAPPING;
  if (Instance == nullptr && Job.Head->Source == 0) Job.Head->Source = Job.Interface->Address;
  if (Instance == nullptr || !Instance->ConfigData.RawData) {
    Job.Head->HeaderLength = static_cast<UINT8>(HeaderLengthFor(Job.OptionsLength) / 4);
    Job.Head->Identification = mIp4Id++;
    Job.Head->Version = 4;
  }
  if (IpSecInstalled) {
    auto* Wrap = Instance != nullptr ? static_cast<IP4_TX_WRAP*>(Context) : nullptr;
    RETURN_IF_ERROR(Ip4IpSecProcess(Service, &Job.Head, &Job.Packet, &Job.Options,
                                    &Job.OptionsLength, kIp4IpSecOutbound, Wrap));
  }
  return EFI_SUCCESS;
}

// Steps 5-8: the next hop, the fragments and the frames.
EFI_STATUS RouteAndSend(OutputJob& Job, UINT32 Gateway, IP4_FRAME_DONE Callback, void* Context) {
  IP4_SERVICE* const Service = Job.Service;
  RETURN_IF_ERROR(
      NextHopFor(Service, Job.Instance, Job.Interface, Job.Head, Gateway, &Job.NextHop));
  const UINT32 Mtu = Service->MaxPacketSize + kIp4MinHeaderLength;
  const UINT32 HeaderLength = HeaderLengthFor(Job.OptionsLength);
  EFI_STATUS Status = EFI_SUCCESS;
  if (Job.Packet->TotalSize + HeaderLength > Mtu) {
    if (Job.Instance != nullptr && Job.Instance->ConfigData.RawData) return EFI_BAD_BUFFER_SIZE;
    Status = SendLaterFragments(Job, Mtu, HeaderLength);
  }
  if (!EFI_ERROR(Status)) {
    Status = Ip4PrependHeader(Job.Packet, Job.Head, Job.Options, Job.OptionsLength);
  }
  if (!EFI_ERROR(Status)) {
    Status = Ip4InterfaceSend(Job.Interface, Job.Instance, Job.Packet, Job.NextHop, Callback,
                              Context, Service);
  }
  if (EFI_ERROR(Status)) Ip4InterfaceCancelPacket(Job.Interface, Job.Packet, Status);
  return Status;
}

}  // namespace

EFI_STATUS Ip4Output(IP4_SERVICE* Service, IP4_INSTANCE* Instance, NET_BUF* Packet,
                     IP4_HEADER* Head, UINT8* Options, UINT32 OptionsLength, UINT32 Gateway,
                     IP4_FRAME_DONE Callback, void* Context) {
  OutputJob Job{Service, Instance, nullptr, Packet, Head, Options, OptionsLength, 0};
  RETURN_IF_ERROR(PrepareDatagram(Service, Instance, Job, Context));
  const EFI_STATUS Status = RouteAndSend(Job, Gateway, Callback, Context);
  if (EFI_ERROR(Status) && Instance == nullptr && Job.Packet != Packet) {
    // IPsec's packet holds the caller's, which the caller releases after a failure: keep it
    // alive for that.
    Packet->RefCnt++;
    NetBufRelease(Job.Packet);
  }
  return Status;
}

EFI_STATUS Ip4PrependHeader(NET_BUF* Packet, IP4_HEADER* Head, UINT8* Options,
                            UINT32 OptionsLength) {
  const bool First = (Head->Fragment & kIp4HeadOffsetMask) == 0;
  UINT32 Length = 0;
  RETURN_IF_ERROR(Ip4CopyOptions(Options, OptionsLength, First, nullptr, &Length));
  const UINT32 HeaderLength = kIp4MinHeaderLength + Length;
  if (HeaderLength > kIp4MaxHeaderLength) return EFI_BAD_BUFFER_SIZE;
  UINT8* Wire = NetBufGrow(Packet, HeaderLength, true);
  if (Wire == nullptr) return EFI_OUT_OF_RESOURCES;

  Wire[0] = static_cast<UINT8>(0x40 | (HeaderLength / 4));
  Wire[1] = Head->TypeOfService;
  Put16(Wire + 2, Packet->TotalSize);
  Put16(Wire + 4, Head->Identification);
  Put16(Wire + 6, Head->Fragment);
  Wire[8] = Head->TimeToLive;
  Wire[9] = Head->Protocol;
  Put16(Wire + 10, 0);
  Put32(Wire + 12, Head->Source);
  Put32(Wire + 16, Head->Destination);
  if (Length != 0)
    Ip4CopyOptions(Options, OptionsLength, First, Wire + kIp4MinHeaderLength, &Length);
  // The sum is of words in memory order, so it goes back in memory order.
  const UINT16 Checksum = static_cast<UINT16>(~NetBlockSum16(Wire, HeaderLength));
  CopyMem(Wire + 10, &Checksum, sizeof(Checksum));
  Packet->Ip.RawHead = Wire;
  return EFI_SUCCESS;
}

void Ip4SystemPacketDone(IP4_INSTANCE*, NET_BUF* Packet, EFI_STATUS, UINT32, void*) {
  NetBufRelease(Packet);
}
