// The DXE IPL's S3 path, over fake PEI services: the resume PPI takes over, and PEI does not end.
#include <Host/FakePeiServices.h>
#include <Host/HostTest.h>
#include <Ppi/DxeIpl.h>
#include <Ppi/EndOfPei.h>
#include <Ppi/S3Resume2.h>

extern "C" EFI_STATUS EFIAPI ModuleEntryPoint(EFI_PEI_FILE_HANDLE File,
                                              const EFI_PEI_SERVICES** Services);

namespace {

EFI_PEI_S3_RESUME2_PPI* mResumedWith;

EFI_STATUS EFIAPI Resume(EFI_PEI_S3_RESUME2_PPI* This) {
  mResumedWith = This;
  return EFI_ABORTED;  // As it would only when the wake fails.
}

class DxeIplTest : public testing::Test {
 protected:
  EFI_STATUS Enter() {
    Pei.BootMode = BOOT_ON_S3_RESUME;
    EXPECT_EQ(ModuleEntryPoint(nullptr, Pei.Table()), EFI_SUCCESS);
    auto* const Ipl = Pei.Find<EFI_DXE_IPL_PPI>();
    EXPECT_NE(Ipl, nullptr);
    return Ipl->Entry(Ipl, Pei.Table(), static_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(Pei.HobList()));
  }

  FakePeiServices Pei;
};

TEST_F(DxeIplTest, AWakeGoesToTheResumePpiAndLoadsNothing) {
  EFI_PEI_S3_RESUME2_PPI ResumePpi{Resume};
  const EFI_PEI_PPI_DESCRIPTOR Descriptor{kLastPpi, &EFI_PEI_S3_RESUME2_PPI::kGuid, &ResumePpi};
  Pei.Install(Descriptor);
  EXPECT_EQ(Enter(), EFI_ABORTED);
  EXPECT_EQ(mResumedWith, &ResumePpi);
  EXPECT_EQ(PeiSvcLocatePpi(EFI_PEI_END_OF_PEI_PHASE_PPI::kGuid, 0, nullptr, nullptr),
            EFI_NOT_FOUND);
  EXPECT_TRUE(Pei.HobsOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION).empty());
}

TEST_F(DxeIplTest, AWakeWithoutTheResumePpiIsAnAssertion) {
  EXPECT_ASSERTION(Enter(), "!EFI_ERROR (Status)");
}

}  // namespace
