// ICMP: echo replies, redirects applied to the route caches, and the other messages handed to
// the instances. The driver sends no error messages of its own.
#include "Ip4Icmp.h"

#include <Library/MemoryLib.h>
#include <Support/List.h>

#include "Ip4Output.h"

namespace {

constexpr UINT32 kIcmpHeadLength = 4;
constexpr UINT32 kIcmpQueryMinLength = 8;
constexpr UINT32 kIcmpErrorMinLength = 28;  // Head, a word, and the header in question.
constexpr UINT8 kIcmpMaxType = 16;
constexpr UINT8 kEchoReplyTimeToLive = 64;

constexpr IcmpClass kClasses[kIcmpMaxType + 1] = {
    IcmpClass::Query,    // 0 echo reply
    IcmpClass::Invalid,  // 1
    IcmpClass::Invalid,  // 2
    IcmpClass::Error,    // 3 destination unreachable
    IcmpClass::Error,    // 4 source quench
    IcmpClass::Error,    // 5 redirect
    IcmpClass::Invalid,  // 6
    IcmpClass::Invalid,  // 7
    IcmpClass::Query,    // 8 echo request
    IcmpClass::Invalid,  // 9
    IcmpClass::Invalid,  // 10
    IcmpClass::Error,    // 11 time exceeded
    IcmpClass::Error,    // 12 parameter problem
    IcmpClass::Query,    // 13 timestamp
    IcmpClass::Invalid,  // 14 timestamp reply: dropped
    IcmpClass::Query,    // 15 information request
    IcmpClass::Query,    // 16 information reply
};

UINT32 Read32(const UINT8* At) {
  return UINT32{At[0]} << 24 | UINT32{At[1]} << 16 | UINT32{At[2]} << 8 | At[3];
}

void SendEchoReply(IP4_SERVICE* Service, const IP4_HEADER* Head, NET_BUF* Request) {
  NET_BUF* Reply = NetBufReplicate(Request, kIp4HeadRoom);
  if (Reply == nullptr) return;
  // A replica is one block, so the message lies in one piece.
  UINT8* Message = NetBufByteAt(Reply, 0, nullptr);
  Message[0] = kIcmpEchoReply;
  Message[2] = Message[3] = 0;
  const UINT16 Checksum = static_cast<UINT16>(~NetBufSum16(Reply));
  CopyMem(Message + 2, &Checksum, sizeof(Checksum));

  IP4_HEADER ReplyHead{};
  ReplyHead.TimeToLive = kEchoReplyTimeToLive;
  ReplyHead.Protocol = kIp4ProtocolIcmp;
  ReplyHead.Destination = Head->Source;
  if (EFI_ERROR(Ip4Output(Service, nullptr, Reply, &ReplyHead, nullptr, 0, 0, Ip4SystemPacketDone,
                          nullptr))) {
    NetBufRelease(Reply);
  }
}

// Points the cached next hop of the quoted datagram at the new gateway, in the tables of the
// instances on the interface that sent it, when the redirect comes from the current next hop.
void ApplyRedirect(IP4_SERVICE* Service, const IP4_HEADER* Head, NET_BUF* Packet) {
  UINT8 Message[kIcmpErrorMinLength];
  NetBufCopyBytes(Packet, 0, sizeof(Message), Message);
  const UINT32 Gateway = Read32(Message + 4);
  const UINT8* Quoted = Message + 8;
  const UINT32 QuotedSrc = Read32(Quoted + 12);
  const UINT32 QuotedDst = Read32(Quoted + 16);

  IP4_INTERFACE* Interface = Ip4InterfaceByAddress(Service, QuotedSrc);
  if (Interface == nullptr || ((Gateway ^ Interface->Address) & Interface->SubnetMask) != 0) return;
  for (IP4_INSTANCE& Instance : ListRange<&IP4_INSTANCE::InterfaceLink>{Interface->IpInstances}) {
    if (Instance.RouteTable == nullptr) continue;
    IP4_ROUTE_CACHE_ITEM* Item = Ip4RouteCacheFind(Instance.RouteTable, QuotedDst, QuotedSrc);
    if (Item == nullptr) continue;
    if (Item->NextHop == Head->Source) Item->NextHop = Gateway;
    Ip4RouteCacheItemRelease(Item);
  }
}

// Returns whether the packet was handed on.
bool HandleError(IP4_SERVICE* Service, IP4_HEADER* Head, NET_BUF* Packet, UINT8 Type) {
  if (Packet->TotalSize < kIcmpErrorMinLength) return false;
  if (Type == kIcmpRedirect) {
    ApplyRedirect(Service, Head, Packet);
    return false;
  }
  Ip4ClipInfoOf(Packet)->Status = EFI_ICMP_ERROR;
  Ip4Demultiplex(Service, Head, Packet, nullptr, 0);
  return true;
}

bool HandleQuery(IP4_SERVICE* Service, IP4_HEADER* Head, NET_BUF* Packet, UINT8 Type) {
  if (Packet->TotalSize < kIcmpQueryMinLength) return false;
  if (Type == kIcmpEchoRequest) {
    SendEchoReply(Service, Head, Packet);
    return false;
  }
  Ip4Demultiplex(Service, Head, Packet, nullptr, 0);
  return true;
}

}  // namespace

IcmpClass Ip4IcmpClassOf(UINT8 Type) {
  return Type <= kIcmpMaxType ? kClasses[Type] : IcmpClass::Invalid;
}

void Ip4IcmpReceive(IP4_SERVICE* Service, IP4_HEADER* Head, NET_BUF* Packet) {
  UINT8 Message[kIcmpHeadLength];
  bool HandedOn = false;
  if (NetBufCopyBytes(Packet, 0, sizeof(Message), Message) == sizeof(Message)) {
    const bool ChecksumGood = (Message[2] == 0 && Message[3] == 0) || NetBufSum16(Packet) == 0xFFFF;
    const UINT8 Type = Message[0];
    if (ChecksumGood && Ip4IcmpClassOf(Type) == IcmpClass::Error) {
      HandedOn = HandleError(Service, Head, Packet, Type);
    } else if (ChecksumGood && Ip4IcmpClassOf(Type) == IcmpClass::Query) {
      HandedOn = HandleQuery(Service, Head, Packet, Type);
    }
  }
  if (!HandedOn) NetBufRelease(Packet);
}
