// Route tables: longest prefix along the chain, the cache and its purges.
#include <Host/DxeTest.h>

#include "../Ip4Route.h"

namespace {

constexpr UINT32 Ip(UINT8 A, UINT8 B, UINT8 C, UINT8 D) {
  return UINT32{A} << 24 | UINT32{B} << 16 | UINT32{C} << 8 | D;
}
constexpr UINT32 kSubnet = Ip(255, 255, 255, 0);
constexpr UINT32 kHost = 0xFFFFFFFF;
constexpr UINT32 kSrc = Ip(10, 0, 2, 15);

class Ip4RouteTest : public DxeTest {
 protected:
  void SetUp() override { mTable = Ip4RouteTableCreate(); }
  void TearDown() override {
    if (mTable != nullptr) Ip4RouteTableRelease(mTable);
    EXPECT_EQ(Memory.LiveCount(), 0u);
  }

  // The next hop for Dest, or 0 when there is no route.
  UINT32 NextHop(IP4_ROUTE_TABLE* Table, UINT32 Dest, UINT32 Mask = kSubnet, bool Try = false) {
    IP4_ROUTE_CACHE_ITEM* Item = Ip4RouteLookup(Table, Dest, kSrc, Mask, Try);
    if (Item == nullptr) return 0;
    const UINT32 Hop = Item->NextHop;
    Ip4RouteCacheItemRelease(Item);
    return Hop;
  }

  IP4_ROUTE_TABLE* mTable = nullptr;
};

TEST_F(Ip4RouteTest, LongestPrefixWinsAndTheLaterOfEqualOnes) {
  ASSERT_EQ(Ip4RouteAdd(mTable, 0, 0, Ip(10, 0, 2, 2)), EFI_SUCCESS);
  ASSERT_EQ(Ip4RouteAdd(mTable, Ip(10, 0, 2, 0), kSubnet, 0), EFI_SUCCESS);
  EXPECT_EQ(Ip4RouteAdd(mTable, Ip(10, 0, 2, 0), kSubnet, 0), EFI_ACCESS_DENIED);
  EXPECT_EQ(NextHop(mTable, Ip(10, 0, 2, 9)), Ip(10, 0, 2, 9));  // Direct.
  EXPECT_EQ(NextHop(mTable, Ip(8, 8, 8, 8)), Ip(10, 0, 2, 2));   // The default route.

  ASSERT_EQ(Ip4RouteAdd(mTable, Ip(172, 16, 0, 0), Ip(255, 255, 0, 0), Ip(10, 0, 2, 3)),
            EFI_SUCCESS);
  ASSERT_EQ(Ip4RouteAdd(mTable, Ip(172, 16, 0, 0), Ip(255, 255, 0, 0), Ip(10, 0, 2, 4)),
            EFI_SUCCESS);
  EXPECT_EQ(NextHop(mTable, Ip(172, 16, 1, 1)), Ip(10, 0, 2, 4));
  EXPECT_EQ(mTable->RouteCount, 4u);
}

TEST_F(Ip4RouteTest, ChainedTablesAndHostMasks) {
  IP4_ROUTE_TABLE* Instance = Ip4RouteTableCreate();
  Instance->Next = mTable;
  ASSERT_EQ(Ip4RouteAdd(mTable, Ip(192, 168, 1, 0), kSubnet, Ip(10, 0, 2, 7)), EFI_SUCCESS);
  ASSERT_EQ(Ip4RouteAdd(Instance, Ip(192, 168, 0, 0), Ip(255, 255, 0, 0), Ip(10, 0, 2, 8)),
            EFI_SUCCESS);
  EXPECT_EQ(NextHop(Instance, Ip(192, 168, 1, 5)), Ip(10, 0, 2, 7));  // Longer, in the next table.
  EXPECT_EQ(NextHop(Instance, Ip(192, 168, 2, 5)), Ip(10, 0, 2, 8));
  // A host mask tries every destination directly, and with AlwaysTryDest even without a route.
  EXPECT_EQ(NextHop(Instance, Ip(192, 168, 3, 5), kHost), Ip(192, 168, 3, 5));
  EXPECT_EQ(NextHop(Instance, Ip(1, 2, 3, 4), kHost), 0u);
  EXPECT_EQ(NextHop(Instance, Ip(1, 2, 3, 4), kHost, true), Ip(1, 2, 3, 4));
  Ip4RouteTableRelease(Instance);
}

TEST_F(Ip4RouteTest, DeletePurgesItsCachedHopsAndAddLeavesThem) {
  ASSERT_EQ(Ip4RouteAdd(mTable, 0, 0, Ip(10, 0, 2, 2)), EFI_SUCCESS);
  EXPECT_EQ(NextHop(mTable, Ip(8, 8, 8, 8)), Ip(10, 0, 2, 2));
  ASSERT_EQ(Ip4RouteAdd(mTable, Ip(8, 8, 8, 0), kSubnet, Ip(10, 0, 2, 5)), EFI_SUCCESS);
  EXPECT_EQ(NextHop(mTable, Ip(8, 8, 8, 8)), Ip(10, 0, 2, 2));  // Still the cached hop.
  ASSERT_EQ(Ip4RouteDelete(mTable, 0, 0, Ip(10, 0, 2, 2)), EFI_SUCCESS);
  EXPECT_EQ(NextHop(mTable, Ip(8, 8, 8, 8)), Ip(10, 0, 2, 5));
  EXPECT_EQ(Ip4RouteDelete(mTable, 0, 0, Ip(10, 0, 2, 2)), EFI_NOT_FOUND);
}

// An instance caches a hop made from the default table's route; the default route is deleted
// from its own table. The instance's item must still name a live route.
TEST_F(Ip4RouteTest, AnItemKeepsItsRouteAliveAfterADeleteInAnotherTable) {
  IP4_ROUTE_TABLE* Instance = Ip4RouteTableCreate();
  Instance->Next = mTable;
  ASSERT_EQ(Ip4RouteAdd(mTable, 0, 0, Ip(10, 0, 2, 2)), EFI_SUCCESS);
  IP4_ROUTE_CACHE_ITEM* Held = Ip4RouteLookup(Instance, Ip(8, 8, 8, 8), kSrc, kSubnet, false);
  ASSERT_NE(Held, nullptr);
  ASSERT_EQ(Ip4RouteDelete(mTable, 0, 0, Ip(10, 0, 2, 2)), EFI_SUCCESS);
  ASSERT_NE(Held->Route, nullptr);
  EXPECT_EQ(Held->Route->NextHop, Ip(10, 0, 2, 2));  // Read under ASan: not freed.
  Ip4RouteCacheItemRelease(Held);
  Ip4RouteTableRelease(Instance);
}

TEST_F(Ip4RouteTest, ABucketKeeps63ItemsDroppingTheOldest) {
  ASSERT_EQ(Ip4RouteAdd(mTable, 0, 0, Ip(10, 0, 2, 2)), EFI_SUCCESS);
  // Destinations whose XOR with the source is a multiple of 31 share a bucket.
  const auto Dest = [](UINT32 Index) { return kSrc ^ (31 * (Index + 1)); };
  for (UINT32 Index = 0; Index < 64; ++Index) NextHop(mTable, Dest(Index));
  EXPECT_EQ(Ip4RouteCacheFind(mTable, Dest(0), kSrc), nullptr);
  IP4_ROUTE_CACHE_ITEM* Newest = Ip4RouteCacheFind(mTable, Dest(63), kSrc);
  ASSERT_NE(Newest, nullptr);
  Ip4RouteCacheItemRelease(Newest);
  UINTN Count = 0;
  for (const LIST_NODE& Bucket : mTable->CacheBuckets) {
    for (const LIST_NODE* Link = Bucket.ForwardLink; Link != &Bucket; Link = Link->ForwardLink) {
      ++Count;
    }
  }
  EXPECT_EQ(Count, 63u);
}

}  // namespace
