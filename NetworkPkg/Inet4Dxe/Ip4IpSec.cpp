// The IPsec hand-off.
#include "Ip4IpSec.h"

#include <Library/AllocationLib.h>
#include <Library/MemoryLib.h>

#include "Ip4Output.h"

static_assert(sizeof(EFI_IPSEC_FRAGMENT_DATA) == sizeof(NET_EXT_FRAGMENT) &&
              offsetof(EFI_IPSEC_FRAGMENT_DATA, FragmentBuffer) ==
                  offsetof(NET_EXT_FRAGMENT, Data));

namespace {

NET_EXT_FRAGMENT* AsNetFragments(EFI_IPSEC_FRAGMENT_DATA* Table) {
  return reinterpret_cast<NET_EXT_FRAGMENT*>(Table);
}

void SignalRecycle(EFI_EVENT Recycle) {
  if (Recycle != nullptr) gBS->SignalEvent(Recycle);
}

// The user's datagram goes on over IPsec's data; the wrap's release gives it back.
EFI_STATUS RewrapTransmission(IP4_TX_WRAP* Wrap, EFI_IPSEC_FRAGMENT_DATA* Table, UINT32 Count,
                              EFI_EVENT Recycle, NET_BUF** Packet) {
  Wrap->IpSecRecycle = Recycle;
  NET_BUF* Fresh =
      NetBufFromFragments(AsNetFragments(Table), Count, kIp4HeadRoom, 0, Ip4TxWrapRelease, Wrap);
  if (Fresh == nullptr) return EFI_OUT_OF_RESOURCES;
  // The new packet now completes the user's token, so the old one must not.
  NetBufReleaseAfterIpSec(Wrap->Packet);
  Wrap->Packet = Fresh;
  *Packet = Fresh;
  return EFI_SUCCESS;
}

// Puts the header back in front of an inbound datagram's new packet, to read it in host order
// there, and carries the clip information over.
EFI_STATUS RestoreInboundHeader(NET_BUF* Old, NET_BUF* Fresh, IP4_HEADER** Head, UINT8* Options,
                                UINT32 OptionsLength) {
  RETURN_IF_ERROR(Ip4PrependHeader(Fresh, *Head, Options, OptionsLength));
  auto* Header = reinterpret_cast<IP4_HEADER*>(Fresh->Ip.RawHead);
  Ip4SwapHeaderOrder(Header);
  NetBufShrink(Fresh, Header->HeaderLength * 4u, true);
  CopyMem(Fresh->ProtocolData, Old->ProtocolData, sizeof(IP4_CLIP_INFO));
  *Head = Header;
  return EFI_SUCCESS;
}

// Inbound datagrams and the driver's own: a new packet over IPsec's data that holds the old one.
EFI_STATUS HoldAndRewrap(IP4_HEADER** Head, NET_BUF** Packet, UINT8* Options, UINT32 OptionsLength,
                         UINT32 Direction, EFI_IPSEC_FRAGMENT_DATA* Table, UINT32 Count,
                         EFI_EVENT Recycle) {
  auto* Hold = static_cast<IP4_IPSEC_HOLD*>(AllocZeroPool(sizeof(IP4_IPSEC_HOLD)));
  if (Hold == nullptr) {
    SignalRecycle(Recycle);
    return EFI_OUT_OF_RESOURCES;
  }
  *Hold = {Recycle, *Packet};
  NET_BUF* Fresh =
      NetBufFromFragments(AsNetFragments(Table), Count, kIp4HeadRoom, 0, Ip4IpSecHoldRelease, Hold);
  if (Fresh == nullptr) {
    SignalRecycle(Recycle);
    ReleasePool(Hold);
    return EFI_OUT_OF_RESOURCES;
  }
  // From here the hold owns the old packet: the caller holds the new one, on failure too.
  NET_BUF* Old = *Packet;
  *Packet = Fresh;
  if (Direction != kIp4IpSecInbound || Ip4HeaderIsZero(*Head)) return EFI_SUCCESS;
  return RestoreInboundHeader(Old, Fresh, Head, Options, OptionsLength);
}

}  // namespace

void Ip4SwapHeaderOrder(IP4_HEADER* Head) {
  Head->TotalLength = ByteSwap16(Head->TotalLength);
  Head->Identification = ByteSwap16(Head->Identification);
  Head->Fragment = ByteSwap16(Head->Fragment);
  Head->Source = ByteSwap32(Head->Source);
  Head->Destination = ByteSwap32(Head->Destination);
}

bool Ip4HeaderIsZero(const IP4_HEADER* Head) {
  const auto* Bytes = reinterpret_cast<const UINT8*>(Head);
  for (UINT32 Index = 0; Index < kIp4MinHeaderLength; ++Index) {
    if (Bytes[Index] != 0) return false;
  }
  return true;
}

EFI_STATUS Ip4IpSecProcess(IP4_SERVICE* Service, IP4_HEADER** Head, NET_BUF** Packet,
                           UINT8** Options, UINT32* OptionsLength, UINT32 Direction,
                           IP4_TX_WRAP* Wrap) {
  if (IpSecProtocol->DisabledFlag) {
    Service->MaxPacketSize = Service->BaseMaxPacketSize;
    return EFI_SUCCESS;
  }
  Service->MaxPacketSize = Service->BaseMaxPacketSize - kIp4IpSecHeadRoom;

  UINT32 Count = (*Packet)->BlockOpNum;
  auto* const Original =
      static_cast<EFI_IPSEC_FRAGMENT_DATA*>(AllocZeroPool(Count * sizeof(EFI_IPSEC_FRAGMENT_DATA)));
  if (Original == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status = NetBufToFragments(*Packet, AsNetFragments(Original), &Count);
  if (EFI_ERROR(Status)) {
    ReleasePool(Original);
    return Status;
  }

  const UINT32 OriginalCount = Count;
  EFI_IPSEC_FRAGMENT_DATA* Table = Original;
  EFI_EVENT Recycle = nullptr;
  Ip4SwapHeaderOrder(*Head);
  Status = IpSecProtocol->ProcessExt(IpSecProtocol, Service->Controller, kIpSecIpVersion4, *Head,
                                     &(*Head)->Protocol, reinterpret_cast<void**>(Options),
                                     OptionsLength, &Table, &Count,
                                     static_cast<EFI_IPSEC_TRAFFIC_DIR>(Direction), &Recycle);
  Ip4SwapHeaderOrder(*Head);
  const bool Bypassed = Table == Original && Count == OriginalCount;
  ReleasePool(Original);
  if (EFI_ERROR(Status) || Bypassed) return Status;
  if (Table == nullptr || Count == 0) {
    SignalRecycle(Recycle);
    return EFI_OUT_OF_RESOURCES;
  }

  if (Direction == kIp4IpSecOutbound && Wrap != nullptr) {
    return RewrapTransmission(Wrap, Table, Count, Recycle, Packet);
  }
  return HoldAndRewrap(Head, Packet, *Options, *OptionsLength, Direction, Table, Count, Recycle);
}

void EFIAPI Ip4IpSecHoldRelease(void* Arg) {
  auto* Hold = static_cast<IP4_IPSEC_HOLD*>(Arg);
  SignalRecycle(Hold->IpSecRecycle);
  NetBufRelease(Hold->Packet);
  ReleasePool(Hold);
}
