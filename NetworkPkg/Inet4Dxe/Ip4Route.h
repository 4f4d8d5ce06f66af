// The IPv4 route tables: routes in 33 lists by prefix length, searched longest prefix first along
// a chain of tables, and a cache of next hops by (destination, source) in 31 buckets, most recently
// used first. Addresses are in host order.
#pragma once

#include <Base/Status.h>
#include <Library/ListLib.h>

inline constexpr UINTN kIp4RoutePrefixes = 33;
inline constexpr UINTN kIp4RouteCacheBuckets = 31;
inline constexpr UINTN kIp4RouteCacheMax = 63;  // Items kept in one bucket.

inline constexpr UINT32 kIp4DirectRoute = 0x1;

struct IP4_ROUTE_ENTRY {
  LIST_NODE Link;
  INTN RefCnt;  // The table's, and one for each cache item made from it.
  UINT32 Dest;  // As given, not masked.
  UINT32 Netmask;
  UINT32 NextHop;  // 0: the network is on the link.
  UINT32 Flags;
};

struct IP4_ROUTE_CACHE_ITEM {
  LIST_NODE Link;
  INTN RefCnt;  // The bucket's, and one for each holder.
  UINT32 Dest;
  UINT32 Src;
  UINT32 NextHop;
  // The route it was made from, or nullptr. The item holds a reference on it, so that an item
  // held by an instance outlives the deletion of a route in another table.
  IP4_ROUTE_ENTRY* Route;
};

struct IP4_ROUTE_TABLE {
  INTN RefCnt;  // The creator's, and one for each table chained in front of it.
  UINT32 RouteCount;
  LIST_NODE Prefixes[kIp4RoutePrefixes];
  IP4_ROUTE_TABLE* Next;  // Searched after this one; not released with it.
  LIST_NODE CacheBuckets[kIp4RouteCacheBuckets];
};

IP4_ROUTE_TABLE* Ip4RouteTableCreate();
void Ip4RouteTableRelease(IP4_ROUTE_TABLE* Table);

// EFI_ACCESS_DENIED     The route exists.   EFI_OUT_OF_RESOURCES
EFI_STATUS Ip4RouteAdd(IP4_ROUTE_TABLE* Table, UINT32 Dest, UINT32 Netmask, UINT32 Gateway);

// Also drops the table's cached next hops made from the route.
// EFI_NOT_FOUND  No such route.
EFI_STATUS Ip4RouteDelete(IP4_ROUTE_TABLE* Table, UINT32 Dest, UINT32 Netmask, UINT32 Gateway);

// The table's own cached item for the pair, with a reference for the caller; nullptr if none.
IP4_ROUTE_CACHE_ITEM* Ip4RouteCacheFind(IP4_ROUTE_TABLE* Table, UINT32 Dest, UINT32 Src);

// The next hop for the pair, cached, with a reference for the caller. With a 255.255.255.255
// SubnetMask the destination itself is tried first, and with AlwaysTryDest also when no route
// matches. nullptr when there is no route, or no memory.
IP4_ROUTE_CACHE_ITEM* Ip4RouteLookup(IP4_ROUTE_TABLE* Table, UINT32 Dest, UINT32 Src,
                                     UINT32 SubnetMask, bool AlwaysTryDest);

void Ip4RouteRelease(IP4_ROUTE_ENTRY* Route);
void Ip4RouteCacheItemRelease(IP4_ROUTE_CACHE_ITEM* Item);
