// Where the options that a refresh appended go in BootOrder.
#include <vector>

#include <Host/DxeTest.h>

#include "../BootOrder.h"

using BootManager::PlaceAddedOptions;

namespace {

using Numbers = std::vector<UINT16>;

// One row is one call of PlaceAddedOptions: Added, Applications and Refreshed go in, and Refreshed
// must come out as Expected. In the first row 5 was appended behind 1 and 2, so it moves in front
// of both.
struct Placement {
  const char* Case;
  Numbers Added;
  Numbers Applications;
  Numbers Refreshed;
  Numbers Expected;
};

// 1 and 2 are the front page and the shell; 5 to 9 are devices' options.
const Placement kPlacements[] = {
    {"a disk after a boot with none goes before both applications",
     {5},
     {1, 2},
     {1, 2, 5},
     {5, 1, 2}},
    {"new disks keep their order, behind an older device", {6, 7}, {2}, {5, 2, 6, 7}, {5, 6, 7, 2}},
    {"an order a user set is kept when nothing was added", {}, {2}, {2, 5, 6}, {2, 5, 6}},
    {"only the added option moves ahead of a shell that a user put first",
     {6},
     {2},
     {2, 5, 6},
     {6, 2, 5}},
    {"an added option in front of the applications stays", {5}, {1, 2}, {5, 1, 2}, {5, 1, 2}},
    {"without an application the new option stays at the end", {6}, {}, {5, 6}, {5, 6}},
    {"an application registered again is not a device", {2}, {2}, {5, 2}, {5, 2}},
};

class BootOrderTest : public DxeTest {};

TEST_F(BootOrderTest, AddedOptionsGoInFrontOfTheApplications) {
  for (const Placement& Case : kPlacements) {
    PoolVector<UINT16> Order;
    ASSERT_EQ(Order.AppendAll(Case.Refreshed), EFI_SUCCESS);
    // Changed starts as true, so a row in which nothing moves also proves that the function writes
    // false.
    bool Changed = true;
    ASSERT_EQ(PlaceAddedOptions(Case.Added, Case.Applications, Order, Changed), EFI_SUCCESS);
    EXPECT_EQ(Numbers(Order.begin(), Order.end()), Case.Expected) << Case.Case;
    // The flag follows from the two lists: {5, 2} in and {5, 2} out must report no change.
    EXPECT_EQ(Changed, Case.Expected != Case.Refreshed) << Case.Case;
  }
}

}  // namespace
