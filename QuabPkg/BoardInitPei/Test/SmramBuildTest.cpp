// What only the SMRAM build refuses.
#include "BoardFixture.h"

namespace {

using testing::HasSubstr;

TEST_F(BoardTest, StopsWhenTheHostOffersS3) {
  Boot({.S3Offered = true});
  EXPECT_ASSERTION(Run(), "((BOOLEAN)(0==1))");
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("S3Verification: WakePathPei doesn't support X64 PEI + SMM yet.\r\n"));
  // The refusal has to come before PEI memory is published, so the boot cannot go on with S3 on
  // offer.
  EXPECT_FALSE(Pei.PeiMemory);
}

TEST_F(BoardTest, RefusesAHostBridgeWithoutTseg) {
  Boot({.HostBridge = kI440FxDeviceId});
  // The i440FX has no TSEG, and this build cannot run without SMRAM, so it has to stop instead of
  // going on without it.
  EXPECT_ASSERTION(Run(), "((BOOLEAN)(0==1))");
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("Q35BoardVerification: no TSEG (SMRAM) on host bridge DID=0x1237; only "
                        "DID=0x29C0 (Q35) is supported\r\n"));
}

TEST_F(BoardTest, ReservesTsegAndTheDefaultSmbase) {
  Boot();
  Run();
  const auto Kept = Allocations();
  // TSEG is the 16 MiB that end at 0x20000000.
  EXPECT_THAT(Kept, testing::Contains(Allocation{0x1F000000, 0x1000000, EfiReservedMemoryType}));
  EXPECT_THAT(Kept, testing::Contains(Allocation{0x30000, 0x20000, EfiReservedMemoryType}));
  // The default SMBASE range needs both records: the allocation keeps it from being handed out,
  // and the resource describes it as reserved.
  EXPECT_THAT(Resources(), testing::Contains(Resource{EFI_RESOURCE_MEMORY_RESERVED, kRamAttributes,
                                                      0x30000, 0x20000}));
}

}  // namespace
