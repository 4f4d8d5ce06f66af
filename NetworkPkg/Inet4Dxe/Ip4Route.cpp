// The route tables and their cache.
#include "Ip4Route.h"

#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/NetLib.h>

namespace {

static_assert(offsetof(IP4_ROUTE_ENTRY, Link) == 0 && offsetof(IP4_ROUTE_CACHE_ITEM, Link) == 0);

IP4_ROUTE_ENTRY* RouteOf(LIST_NODE* Link) { return reinterpret_cast<IP4_ROUTE_ENTRY*>(Link); }
IP4_ROUTE_CACHE_ITEM* ItemOf(LIST_NODE* Link) {
  return reinterpret_cast<IP4_ROUTE_CACHE_ITEM*>(Link);
}

LIST_NODE& BucketOf(IP4_ROUTE_TABLE* Table, UINT32 Dest, UINT32 Src) {
  return Table->CacheBuckets[(Dest ^ Src) % kIp4RouteCacheBuckets];
}

bool Matches(const IP4_ROUTE_ENTRY& Route, UINT32 Dest, UINT32 Netmask) {
  return ((Route.Dest ^ Dest) & Netmask) == 0;
}

IP4_ROUTE_ENTRY* FindRoute(IP4_ROUTE_TABLE* Table, UINT32 Dest, UINT32 Netmask, UINT32 Gateway) {
  LIST_NODE& List = Table->Prefixes[NetMaskToPrefixLength(Netmask) % kIp4RoutePrefixes];
  for (LIST_NODE* Link = List.ForwardLink; Link != &List; Link = Link->ForwardLink) {
    IP4_ROUTE_ENTRY* Route = RouteOf(Link);
    if (Matches(*Route, Dest, Netmask) && Route->NextHop == Gateway) return Route;
  }
  return nullptr;
}

// Longest prefix first; at equal length the earlier table, and in a list the route added last.
IP4_ROUTE_ENTRY* LongestMatch(IP4_ROUTE_TABLE* Table, UINT32 Dest) {
  for (INTN Length = kIp4RoutePrefixes - 1; Length >= 0; --Length) {
    for (IP4_ROUTE_TABLE* Each = Table; Each != nullptr; Each = Each->Next) {
      LIST_NODE& List = Each->Prefixes[Length];
      for (LIST_NODE* Link = List.ForwardLink; Link != &List; Link = Link->ForwardLink) {
        IP4_ROUTE_ENTRY* Route = RouteOf(Link);
        if (Matches(*Route, Dest, Route->Netmask)) return Route;
      }
    }
  }
  return nullptr;
}

void DropFromBucket(IP4_ROUTE_CACHE_ITEM* Item) {
  UnlinkNode(&Item->Link);
  InitListHead(&Item->Link);
  Ip4RouteCacheItemRelease(Item);
}

}  // namespace

IP4_ROUTE_TABLE* Ip4RouteTableCreate() {
  auto* Table = static_cast<IP4_ROUTE_TABLE*>(AllocZeroPool(sizeof(IP4_ROUTE_TABLE)));
  if (Table == nullptr) return nullptr;
  Table->RefCnt = 1;
  for (LIST_NODE& List : Table->Prefixes) InitListHead(&List);
  for (LIST_NODE& Bucket : Table->CacheBuckets) InitListHead(&Bucket);
  return Table;
}

void Ip4RouteTableRelease(IP4_ROUTE_TABLE* Table) {
  ASSERT(Table->RefCnt > 0);
  if (--Table->RefCnt > 0) return;
  // Cache items first: each holds a reference on its route.
  for (LIST_NODE& Bucket : Table->CacheBuckets) {
    while (!IsListEmpty(&Bucket)) DropFromBucket(ItemOf(Bucket.ForwardLink));
  }
  for (LIST_NODE& List : Table->Prefixes) {
    while (!IsListEmpty(&List)) {
      IP4_ROUTE_ENTRY* Route = RouteOf(List.ForwardLink);
      UnlinkNode(&Route->Link);
      InitListHead(&Route->Link);
      Ip4RouteRelease(Route);
    }
  }
  ReleasePool(Table);
}

EFI_STATUS Ip4RouteAdd(IP4_ROUTE_TABLE* Table, UINT32 Dest, UINT32 Netmask, UINT32 Gateway) {
  if (FindRoute(Table, Dest, Netmask, Gateway) != nullptr) return EFI_ACCESS_DENIED;
  auto* Route = static_cast<IP4_ROUTE_ENTRY*>(AllocZeroPool(sizeof(IP4_ROUTE_ENTRY)));
  if (Route == nullptr) return EFI_OUT_OF_RESOURCES;
  Route->RefCnt = 1;
  Route->Dest = Dest;
  Route->Netmask = Netmask;
  Route->NextHop = Gateway;
  Route->Flags = Gateway == 0 ? kIp4DirectRoute : 0;
  InsertNodeAtHead(&Table->Prefixes[NetMaskToPrefixLength(Netmask) % kIp4RoutePrefixes],
                   &Route->Link);
  ++Table->RouteCount;
  return EFI_SUCCESS;
}

EFI_STATUS Ip4RouteDelete(IP4_ROUTE_TABLE* Table, UINT32 Dest, UINT32 Netmask, UINT32 Gateway) {
  IP4_ROUTE_ENTRY* Route = FindRoute(Table, Dest, Netmask, Gateway);
  if (Route == nullptr) return EFI_NOT_FOUND;
  for (LIST_NODE& Bucket : Table->CacheBuckets) {
    for (LIST_NODE* Link = Bucket.ForwardLink; Link != &Bucket;) {
      LIST_NODE* Next = Link->ForwardLink;
      if (ItemOf(Link)->Route == Route) DropFromBucket(ItemOf(Link));
      Link = Next;
    }
  }
  UnlinkNode(&Route->Link);
  InitListHead(&Route->Link);
  --Table->RouteCount;
  Ip4RouteRelease(Route);
  return EFI_SUCCESS;
}

IP4_ROUTE_CACHE_ITEM* Ip4RouteCacheFind(IP4_ROUTE_TABLE* Table, UINT32 Dest, UINT32 Src) {
  LIST_NODE& Bucket = BucketOf(Table, Dest, Src);
  for (LIST_NODE* Link = Bucket.ForwardLink; Link != &Bucket; Link = Link->ForwardLink) {
    IP4_ROUTE_CACHE_ITEM* Item = ItemOf(Link);
    if (Item->Dest == Dest && Item->Src == Src) {
      ++Item->RefCnt;
      return Item;
    }
  }
  return nullptr;
}

IP4_ROUTE_CACHE_ITEM* Ip4RouteLookup(IP4_ROUTE_TABLE* Table, UINT32 Dest, UINT32 Src,
                                     UINT32 SubnetMask, bool AlwaysTryDest) {
  LIST_NODE& Bucket = BucketOf(Table, Dest, Src);
  if (IP4_ROUTE_CACHE_ITEM* Hit = Ip4RouteCacheFind(Table, Dest, Src); Hit != nullptr) {
    UnlinkNode(&Hit->Link);
    InsertNodeAtHead(&Bucket, &Hit->Link);
    return Hit;
  }

  constexpr UINT32 kHostMask = 0xFFFFFFFF;
  IP4_ROUTE_ENTRY* Route = LongestMatch(Table, Dest);
  UINT32 NextHop = 0;
  if (Route == nullptr) {
    if (SubnetMask != kHostMask || !AlwaysTryDest) return nullptr;
    NextHop = Dest;
  } else if (SubnetMask == kHostMask || (Route->Flags & kIp4DirectRoute) != 0) {
    NextHop = Dest;
  } else {
    NextHop = Route->NextHop;
  }

  auto* Item = static_cast<IP4_ROUTE_CACHE_ITEM*>(AllocZeroPool(sizeof(IP4_ROUTE_CACHE_ITEM)));
  if (Item == nullptr) return nullptr;
  Item->RefCnt = 2;  // The bucket's and the caller's.
  Item->Dest = Dest;
  Item->Src = Src;
  Item->NextHop = NextHop;
  Item->Route = Route;
  if (Route != nullptr) ++Route->RefCnt;
  InsertNodeAtHead(&Bucket, &Item->Link);

  UINTN Count = 0;
  for (LIST_NODE* Link = Bucket.ForwardLink; Link != &Bucket;) {
    LIST_NODE* Next = Link->ForwardLink;
    if (++Count > kIp4RouteCacheMax) DropFromBucket(ItemOf(Link));
    Link = Next;
  }
  return Item;
}

void Ip4RouteRelease(IP4_ROUTE_ENTRY* Route) {
  ASSERT(Route->RefCnt > 0);
  if (--Route->RefCnt == 0) ReleasePool(Route);
}

void Ip4RouteCacheItemRelease(IP4_ROUTE_CACHE_ITEM* Item) {
  ASSERT(Item->RefCnt > 0);
  if (--Item->RefCnt != 0) return;
  if (Item->Route != nullptr) Ip4RouteRelease(Item->Route);
  ReleasePool(Item);
}
