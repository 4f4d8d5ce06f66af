// The repair of drivers that report their health, against a fake driver and form browser.
#include <Protocol/FormBrowser2.h>
#include <Protocol/SimpleTextOutput.h>

#include "BootManagerTest.h"

namespace {

using testing::HasSubstr;

// A driver whose one controller reports the statuses of Script in turn, the last one for ever.
struct FakeHealth {
  static EFI_STATUS EFIAPI GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL*, EFI_HANDLE Controller,
                                           EFI_HANDLE Child, EFI_DRIVER_HEALTH_STATUS* Status,
                                           EFI_DRIVER_HEALTH_HII_MESSAGE** Messages,
                                           EFI_HII_HANDLE* Form) {
    if (Controller == nullptr) {
      *Status = mScript.size() == 1 && mScript[0] == EfiDriverHealthStatusHealthy
                    ? EfiDriverHealthStatusHealthy
                    : EfiDriverHealthStatusFailed;
      return EFI_SUCCESS;
    }
    if (Controller != mController || Child != nullptr) return EFI_UNSUPPORTED;
    *Status = mScript.front();
    if (Messages != nullptr) *Messages = nullptr;
    if (Form != nullptr) *Form = nullptr;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Repair(EFI_DRIVER_HEALTH_PROTOCOL*, EFI_HANDLE, EFI_HANDLE,
                                  EFI_DRIVER_HEALTH_REPAIR_NOTIFY Notify) {
    Notify(1, 1);
    Advance();
    return EFI_SUCCESS;
  }
  static void Advance() {
    if (mScript.size() > 1) mScript.erase(mScript.begin());
  }

  static inline std::vector<EFI_DRIVER_HEALTH_STATUS> mScript;
  static inline EFI_HANDLE mController = nullptr;
  EFI_DRIVER_HEALTH_PROTOCOL Protocol{GetHealthStatus, Repair};
};

std::u16string mConsole;

EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* Text) {
  mConsole += Text;
  return EFI_SUCCESS;
}

class DriverHealthTest : public BootManagerTest {
 protected:
  DriverHealthTest() {
    gST->ConOut = &mOutput;
    Install(mBrowser);
    FakeHealth::mController = NewHandle();
    Install(mHealth.Protocol);
  }

  FakeHealth mHealth;
  EFI_FORM_BROWSER2_PROTOCOL mBrowser{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL mOutput{.OutputString = OutputString};
};

TEST_F(DriverHealthTest, ARepairIsReportedAndTheBootGoesOn) {
  FakeHealth::mScript = {EfiDriverHealthStatusRepairRequired, EfiDriverHealthStatusHealthy};
  BmRepairAllControllers(0);
  EXPECT_THAT(Log(), HasSubstr("[BDS]RepairNotify: 1/1\r\n"));
  EXPECT_EQ(mConsole, u"[BDS]RepairNotify: 1/1\r\n");
  EXPECT_THAT(Log(), HasSubstr(" - Healthy\r\n"));
  EXPECT_TRUE(Resets.empty());
}

TEST_F(DriverHealthTest, AHealthyDriverGivesOneRecordWithoutAController) {
  FakeHealth::mScript = {EfiDriverHealthStatusHealthy};
  UINTN Count = 0;
  DRIVER_HEALTH_RECORD* const Records = BmGatherDriverHealthInfo(&Count);
  ASSERT_EQ(Count, 1U);
  EXPECT_EQ(Records[0].ControllerHandle, nullptr);
  BmFreeDriverHealthInfo(Records, Count);
  BmRepairAllControllers(0);
  EXPECT_THAT(Log(), HasSubstr("00: <null string> - Healthy"));
}

TEST_F(DriverHealthTest, AControllerThatAlwaysWantsAReconnectIsRetriedTenTimes) {
  FakeHealth::mScript = {EfiDriverHealthStatusReconnectRequired};
  BmRepairAllControllers(0);
  EXPECT_THAT(Log(), HasSubstr("[BmRepairAllControllers:"));
  EXPECT_THAT(Log(), HasSubstr("] Repair failed after 10 retries."));
  EXPECT_TRUE(Resets.empty());
}

TEST_F(DriverHealthTest, ARepairThatNeverEndsStopsAfterTenPasses) {
  FakeHealth::mScript = {EfiDriverHealthStatusRepairRequired};
  BmRepairAllControllers(0);
  size_t Notified = 0;
  for (size_t At = 0; (At = Log().find("RepairNotify", At)) != std::string::npos; ++At) ++Notified;
  EXPECT_EQ(Notified, 10U);
}

TEST_F(DriverHealthTest, AReconnectThatCannotDisconnectResetsThePlatform) {
  FakeHealth::mScript = {EfiDriverHealthStatusReconnectRequired};
  gBS->DisconnectController = [](EFI_HANDLE, EFI_HANDLE, EFI_HANDLE)
                                  EFIAPI { return EFI_DEVICE_ERROR; };
  BmRepairAllControllers(0);
  EXPECT_THAT(Log(), HasSubstr("[BDS] One of the Driver Health instances requires rebooting."));
  EXPECT_THAT(Resets, testing::ElementsAre(EfiResetWarm));
}

}  // namespace
