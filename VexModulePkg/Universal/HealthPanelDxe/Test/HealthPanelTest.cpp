// The driver health pages over a fake driver whose controllers report what a test sets.
#include <cstring>
#include <map>

#include <Host/FormTest.h>
#include <Host/HostTest.h>
#include <Library/HiiConfigLib.h>
#include <Library/HiiFormBuilder.h>
#include <Library/HiiStringBuilder.h>
#include <Protocol/ComponentName.h>

#include "../HealthPanel.h"

namespace {

using testing::ElementsAre;

constexpr EFI_GUID kDriverFormSetGuid = "6B1C2F6E-0A51-4C3B-9D2E-3F1A2B3C4D5E"_guid;
enum : EFI_STRING_ID { kDriverTitle = 2, kFirstMessage, kSecondMessage };
constexpr HiiText kDriverTexts[] = {
    {kDriverTitle, u"Fake settings"}, {kFirstMessage, u"Cable loose"}, {kSecondMessage, u"Retry"}};
constexpr HiiLanguage kDriverLanguages[] = {{"en-US", u"English", kDriverTexts}};
constexpr HiiPackages kDriverStrings = StringPackages<kDriverLanguages>();
constexpr HiiPackages kDriverForms = Ifr::FormPackage([] {
  using namespace Ifr;
  return FormSet({kDriverFormSetGuid, kDriverTitle, kDriverTitle, kDriverHealthClassGuid},
                 Form(1, kDriverTitle));
});

// One driver, healthy as a whole only when all its controllers are.
struct FakeDriver {
  static EFI_STATUS EFIAPI GetHealth(EFI_DRIVER_HEALTH_PROTOCOL*, EFI_HANDLE Controller,
                                     EFI_HANDLE Child, EFI_DRIVER_HEALTH_STATUS* Status,
                                     EFI_DRIVER_HEALTH_HII_MESSAGE** Messages,
                                     EFI_HII_HANDLE* Forms) {
    if (Controller == nullptr) {
      *Status = mSelf->States.empty() ? EfiDriverHealthStatusHealthy
                                      : EfiDriverHealthStatusRepairRequired;
      return EFI_SUCCESS;
    }
    const auto Found = mSelf->States.find(Controller);
    if (Child != nullptr || Found == mSelf->States.end()) return EFI_UNSUPPORTED;
    *Status = Found->second;
    if (Messages != nullptr) {
      *Messages = nullptr;
      if (*Status == EfiDriverHealthStatusReconnectRequired) {
        auto* List =
            static_cast<EFI_DRIVER_HEALTH_HII_MESSAGE*>(AllocZeroPool(3 * sizeof **Messages));
        List[0] = {mSelf->Page.HiiHandle, kFirstMessage, 0};
        List[1] = {mSelf->Page.HiiHandle, kSecondMessage, 0};
        *Messages = List;
      }
    }
    if (Forms != nullptr) *Forms = mSelf->Page.HiiHandle;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Repair(EFI_DRIVER_HEALTH_PROTOCOL*, EFI_HANDLE Controller, EFI_HANDLE,
                                  EFI_DRIVER_HEALTH_REPAIR_NOTIFY Notify) {
    Notify(1, 1);
    mSelf->States[Controller] = EfiDriverHealthStatusHealthy;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI DriverName(EFI_COMPONENT_NAME2_PROTOCOL*, const CHAR8*,
                                      const CHAR16** Name) {
    *Name = u"Fake Driver";
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ControllerName(EFI_COMPONENT_NAME2_PROTOCOL*, EFI_HANDLE Controller,
                                          EFI_HANDLE, const CHAR8*, const CHAR16** Name) {
    *Name = Controller == mSelf->First ? u"First" : u"Second";
    return EFI_SUCCESS;
  }

  FakeDriver() { mSelf = this; }

  EFI_DRIVER_HEALTH_PROTOCOL Health{GetHealth, Repair};
  EFI_COMPONENT_NAME2_PROTOCOL Names{DriverName, ControllerName, "en-US"};
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access{NoVarstoreExtractConfig, NoVarstoreRouteConfig, nullptr};
  HiiPage Page;
  std::map<EFI_HANDLE, EFI_DRIVER_HEALTH_STATUS> States;
  EFI_HANDLE First = nullptr;
  static inline FakeDriver* mSelf;
};

class HealthPanelTest : public FormTest {
 protected:
  HealthPanelTest() { EXPECT_EQ(HealthPanelDxeImageEntry(gImageHandle, gST), EFI_SUCCESS); }

  // The driver, with controllers in these states.
  void AddDriver(std::vector<EFI_DRIVER_HEALTH_STATUS> States) {
    EXPECT_EQ(mDriver.Page.Publish(kDriverFormSetGuid, mDriver.Access, kDriverFormSetGuid,
                                   {kDriverStrings, kDriverForms}),
              EFI_SUCCESS);
    Install(mDriver.Health, mDriver.Page.DriverHandle);
    Install(mDriver.Names, mDriver.Page.DriverHandle);
    for (const EFI_DRIVER_HEALTH_STATUS State : States) {
      const EFI_HANDLE Controller = NewHandle();
      if (mDriver.First == nullptr) mDriver.First = Controller;
      mDriver.States[Controller] = State;
    }
  }
  void Browse(const EFI_GUID& FormSet) {
    EXPECT_EQ(FormTest::Browse(mDriverHealthManagerHiiHandle, &FormSet), EFI_SUCCESS);
  }

  FakeDriver mDriver;
};

TEST_F(HealthPanelTest, ListsNothingWithoutDriverHealth) {
  Look([](const Screen& Page) {
    EXPECT_EQ(Page.Title, u"Driver Health Manager");
    EXPECT_TRUE(Page.Rows.empty());
  });
  Browse(kHealthPanelFormSetGuid);
  Look([](const Screen& Page) { EXPECT_TRUE(Page.Rows.empty()); });
  Browse(kHealthPanelConfigureFormSetGuid);
}

TEST_F(HealthPanelTest, RepairsTheChosenControllerAndShowsItHealthy) {
  AddDriver({EfiDriverHealthStatusRepairRequired, EfiDriverHealthStatusFailed});
  Look([](const Screen& Page) {
    EXPECT_THAT(Page.Prompts(), ElementsAre(u"Fake Driver    First", u"Fake Driver    Second"));
    EXPECT_EQ(Page.Rows[0].OpCode, EFI_IFR_ACTION_OP);
    EXPECT_EQ(Page.Rows[0].Help, u"Repair Required.\r\n");
    EXPECT_EQ(Page.Rows[1].OpCode, EFI_IFR_TEXT_OP);
    EXPECT_EQ(Page.Rows[1].Help, u"Failed.\r\n");
  });
  Choose(u"Fake Driver    First");
  Look([](const Screen& Page) {
    EXPECT_EQ(Page.Rows[0].OpCode, EFI_IFR_TEXT_OP);
    EXPECT_EQ(Page.Rows[0].Help, u"Healthy.\r\n");
  });
  Browse(kHealthPanelFormSetGuid);
  EXPECT_FALSE(HiiFetchString(mDriverHealthManagerHiiHandle, Str::Healthy + 1))
      << "the strings of the visit are gone";
  EXPECT_TRUE(HiiFetchString(mDriverHealthManagerHiiHandle, Str::Healthy));
}

TEST_F(HealthPanelTest, ShowsTheMessagesAndResetsForAReboot) {
  AddDriver({EfiDriverHealthStatusReconnectRequired, EfiDriverHealthStatusRebootRequired});
  Look([](const Screen& Page) {
    EXPECT_EQ(Page[u"Fake Driver    First"].Help,
              u"Reconnect Required.\r\n\r\nCable loose\r\nRetry");
  });
  Choose(u"Fake Driver    First");
  Look([this](const Screen&) { EXPECT_TRUE(Resets.empty()) << "a reconnect that works"; });
  Choose(u"Fake Driver    Second");
  Browse(kHealthPanelFormSetGuid);
  EXPECT_THAT(Resets, ElementsAre(EfiResetWarm));
}

TEST_F(HealthPanelTest, LinksAControllerThatNeedsConfigurationToItsDriversForms) {
  AddDriver({EfiDriverHealthStatusConfigurationRequired, EfiDriverHealthStatusRepairRequired});
  Look([](const Screen& Page) {
    ASSERT_THAT(Page.Prompts(), ElementsAre(u"Fake Driver    First"));
    const auto* Ref = reinterpret_cast<const EFI_IFR_REF4*>(Page.Rows[0].Statement->OpCode);
    EXPECT_EQ(Page.Rows[0].OpCode, EFI_IFR_REF_OP);
    EFI_GUID Target;
    std::memcpy(&Target, &Ref->FormSetId, sizeof(Target));
    EXPECT_EQ(Target, kDriverFormSetGuid);
    EXPECT_NE(EFI_STRING_ID{Ref->DevicePath}, 0);
  });
  Browse(kHealthPanelConfigureFormSetGuid);
  Look([](const Screen& Page) {
    EXPECT_THAT(Page.Prompts(), ElementsAre(u"Fake Driver    First", u"Fake Driver    Second"));
  });
  Browse(kHealthPanelFormSetGuid);
}

}  // namespace
