// StatusSinkPei's ring of status codes, filled through the handler that it registers.
#include <Guid/MemoryStatusCodeRecord.h>
#include <Host/FakePeiServices.h>
#include <Host/HostTest.h>
#include <Library/HobLib.h>
#include <Library/MemoryLib.h>
#include <Ppi/ReportStatusCodeHandler.h>

#include "../StatusSink.h"

namespace {

EFI_PEI_RSC_HANDLER_CALLBACK mRegistered;

EFI_STATUS EFIAPI Register(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  mRegistered = Callback;
  return EFI_SUCCESS;
}

constexpr EFI_PEI_RSC_HANDLER_PPI kRouter{Register, nullptr};
constexpr EFI_PEI_PPI_DESCRIPTOR kRouterDescriptor{kLastPpi, &EFI_PEI_RSC_HANDLER_PPI::kGuid,
                                                   &kRouter};

class StatusSinkPeiTest : public testing::Test {
 protected:
  void SetUp() override {
    Services.Install(kRouterDescriptor);
    ASSERT_EQ(StatusSinkPeiImageEntry(nullptr, Services.Table()), EFI_SUCCESS);
    ASSERT_EQ(mRegistered, StatusSinkMemoryWorker);
  }

  void Report(UINT32 Value) {
    const EFI_STATUS_CODE_DATA Data{sizeof Data, 0, {}};
    EXPECT_EQ(mRegistered(Services.Table(), EFI_PROGRESS_CODE, Value, Value + 1, nullptr, &Data),
              EFI_SUCCESS);
  }

  const MEMORY_STATUS_CODE_PACKET& Packet() {
    return *GuidHobData<MEMORY_STATUS_CODE_PACKET>(FindFirstGuidHob(kMemoryStatusCodeRecordGuid));
  }

  FakePeiServices Services;
};

TEST_F(StatusSinkPeiTest, StartsAnEmptyRingOfEightyFiveRecords) {
  EXPECT_EQ(FindFirstGuidHob(kMemoryStatusCodeRecordGuid)->Header.HobLength, 1056U);
  EXPECT_EQ(ReadUnaligned<UINT64>(&Packet().Header), 0x0000005500000000U);
}

TEST_F(StatusSinkPeiTest, WrapsAfterTheLastRecordAndOverwritesTheOldest) {
  for (UINT32 Value = 0; Value < 84; ++Value) Report(Value);
  EXPECT_EQ(Packet().Header.NextRecord, 84U);
  EXPECT_EQ(Packet().Header.WrapCount, 0U);

  Report(84);
  EXPECT_EQ(Packet().Header.NextRecord, 0U);
  EXPECT_EQ(Packet().Header.WrapCount, 1U);
  EXPECT_EQ(Packet().Records[84].Value, 84U);

  Report(1000);
  const STATUS_CODE_RING_RECORD& First = Packet().Records[0];
  EXPECT_EQ(First.CodeType, EFI_PROGRESS_CODE);
  EXPECT_EQ(First.Value, 1000U);
  EXPECT_EQ(First.Instance, 1001U);
  EXPECT_EQ(Packet().Header.NextRecord, 1U);
}

TEST(StatusSinkPeiEntryTest, NeedsTheRouter) {
  FakePeiServices Services;
  EXPECT_ASSERTION(StatusSinkPeiImageEntry(nullptr, Services.Table()), "!EFI_ERROR (Status)");
}

}  // namespace
