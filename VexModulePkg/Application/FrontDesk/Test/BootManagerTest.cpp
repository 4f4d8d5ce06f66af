// The boot manager page through the form browser: the list, the legacy groups and the boot.
#include <Host/FormTest.h>
#include <Host/HostTest.h>
#include <Library/BootManagerLib.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Library/HiiLib.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>

#include "../BootManager.h"
#include "BootOptionFixture.h"

namespace {

using namespace FrontDesk::BootManager;
using namespace FrontDeskTesting;
using testing::ElementsAre;
using Text = std::u16string;

class BootManagerPageTest : public FormTest {
 protected:
  BootManagerPageTest() {
    UseFullDevicePathProtocols();
    Install(FakeSettings::Protocol());
    SetUpBootManager();
  }
  ~BootManagerPageTest() override {
    TakeDownBootManager();
    BmLegacyHooks = {};
  }

  FakeSettings mSettings;

  void Store(UINT16 Number, UINT32 Attributes, const Text& Description, const Bytes& Path,
             const Bytes& Data = {}) {
    Variables.Set(BootName(Number).c_str(), kGlobalVariableGuid,
                  StoredOption(Attributes, Description, Path, Data));
  }
  void SetBootOrder(std::initializer_list<UINT16> Numbers) {
    Variables.Set(u"BootOrder", kGlobalVariableGuid, Order(Numbers));
  }
  Bytes BootOrder() { return Variables.Get(u"BootOrder", kGlobalVariableGuid).value_or(Bytes{}); }

  // The page as the user first sees it, with the question ids of its actions.
  Screen Open() {
    Screen Seen;
    Look(Keep(Seen));
    Browse(gBootManagerPage.HiiHandle, &kFormSetGuid);
    return Seen;
  }

  // Statements live only while the form is shown: their ids are taken then.
  std::function<void(const Screen&)> Keep(Screen& Seen) {
    return [this, &Seen](const Screen& Page) {
      Seen = Page;
      mIds = ActionIds(Page);
    };
  }
  std::vector<EFI_QUESTION_ID> mIds;

  static std::vector<EFI_QUESTION_ID> ActionIds(const Screen& Page) {
    std::vector<EFI_QUESTION_ID> Ids;
    for (const ScreenRow& Row : Page.Rows) {
      if (Row.OpCode == EFI_IFR_ACTION_OP && Row.Statement != nullptr) {
        EFI_IFR_ACTION Action{};
        std::memcpy(&Action, Row.Statement->OpCode, sizeof Action);
        Ids.push_back(Action.Question.QuestionId);
      }
    }
    return Ids;
  }
};

TEST_F(BootManagerPageTest, LegacyOptionsOfATypeStandTogetherUnderTheirSubtitle) {
  Store(1, LOAD_OPTION_ACTIVE, u"Floppy A", BbsPath(BBS_TYPE_FLOPPY, "A"));
  Store(2, LOAD_OPTION_ACTIVE, u"UEFI Disk", PciPath(2));
  Store(3, LOAD_OPTION_ACTIVE, u"Floppy B", BbsPath(BBS_TYPE_FLOPPY, "B"));
  Store(4, LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN, u"Hidden", PciPath(4));
  Store(5, LOAD_OPTION_ACTIVE, u"Odd Device", BbsPath(0x0F, "X"));  // No name of its own.
  Store(6, LOAD_OPTION_ACTIVE, u"Hard Disk", BbsPath(BBS_TYPE_HARDDRIVE, "H"));
  SetBootOrder({1, 2, 3, 4, 5, 6});

  const Screen Page = Open();
  EXPECT_EQ(BootOrder(), Order({1, 3, 2, 4, 5, 6}));
  EXPECT_THAT(
      Page.Prompts(),
      ElementsAre(u"", u"Boot Manager Menu", u"", u"Legacy Floppy", u"Floppy A", u"Floppy B",
                  u"UEFI Disk", u"Legacy Unknown Device", u"Odd Device", u"Legacy Hard Drive",
                  u"Hard Disk", u"",
                  testing::Truly([](const Text& Help) { return Help.starts_with(u"Use the"); })));
  EXPECT_TRUE(Page[u"Floppy B"].IsNested);
  EXPECT_FALSE(Page[u"UEFI Disk"].IsNested);
  EXPECT_EQ(Page[u"UEFI Disk"].Help.rfind(u"Device Path : ", 0), 0U);
  // The hidden option keeps its number: the next one is question 5.
  EXPECT_THAT(mIds, ElementsAre(1, 2, 3, 5, 6));
}

TEST_F(BootManagerPageTest, WithoutBootOrderTheListIsEmptyAndNothingIsWritten) {
  const Screen Page = Open();
  EXPECT_THAT(mIds, ElementsAre());
  EXPECT_FALSE(Variables.Get(u"BootOrder", kGlobalVariableGuid));
}

TEST_F(BootManagerPageTest, AFailedBootWaitsForAKeyAndShowsTheListAgain) {
  FakeTextConsole Console;
  Console.Keys = {{0, u'q'}};
  Store(1, LOAD_OPTION_ACTIVE, u"Gone", PciPath(9));
  SetBootOrder({1});
  std::vector<Text> Shown;
  Choose(u"Gone");
  Look([&](const Screen& Page) { Shown = Page.Prompts(); });
  Browse(gBootManagerPage.HiiHandle, &kFormSetGuid);
  EXPECT_NE(Console.Written.find(u"Press any key to continue..."), Text::npos);
  EXPECT_TRUE(Console.Keys.empty());
  EXPECT_NE(std::ranges::find(Shown, u"Gone"), Shown.end());
}

// A legacy boot that returns after it removed the first option, as a boot might.
void ReturningBoot(LOAD_OPTION_RECORD* Record) {
  BmDeleteLoadOptionVariable(1, LoadOptionTypeBoot);
  Record->Status = EFI_SUCCESS;
}
std::vector<UINTN> mLegacyBoots;
void NotingBoot(LOAD_OPTION_RECORD* Record) {
  mLegacyBoots.push_back(Record->OptionNumber);
  Record->Status = EFI_SUCCESS;
}

TEST_F(BootManagerPageTest, AfterABootReturnsTheQuestionsFollowTheNewList) {
  FakeTextConsole Console;
  Store(1, LOAD_OPTION_ACTIVE, u"First", BbsPath(BBS_TYPE_FLOPPY, "A"));
  Store(2, LOAD_OPTION_ACTIVE, u"Second", BbsPath(BBS_TYPE_HARDDRIVE, "B"));
  SetBootOrder({1, 2});
  BmLegacyHooks.Boot = ReturningBoot;
  Screen After;
  Choose(u"First");
  Look(Keep(After));
  Browse(gBootManagerPage.HiiHandle, &kFormSetGuid);
  EXPECT_THAT(After.Prompts(), testing::Contains(Text{u"Second"}));
  EXPECT_THAT(mIds, ElementsAre(1));

  // Question 1 is now the second option, and a question beyond the list boots nothing.
  mLegacyBoots.clear();
  BmLegacyHooks.Boot = NotingBoot;
  EFI_IFR_TYPE_VALUE Value{};
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EXPECT_EQ(BootManagerCallback(nullptr, EFI_BROWSER_ACTION_CHANGED, 1, 0, &Value, &Request),
            EFI_SUCCESS);
  EXPECT_EQ(BootManagerCallback(nullptr, EFI_BROWSER_ACTION_CHANGED, 2, 0, &Value, &Request),
            EFI_SUCCESS);
  EXPECT_THAT(mLegacyBoots, ElementsAre(2U));
  EXPECT_TRUE(Console.Written.find(u"Press any key") == Text::npos);
}

TEST_F(BootManagerPageTest, TheCallbackRefusesWhatItDoesNotHandle) {
  EFI_IFR_TYPE_VALUE Value{};
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EXPECT_EQ(BootManagerCallback(nullptr, EFI_BROWSER_ACTION_CHANGING, 1, 0, &Value, &Request),
            EFI_UNSUPPORTED);
  EXPECT_EQ(BootManagerCallback(nullptr, EFI_BROWSER_ACTION_CHANGED, 1, 0, nullptr, &Request),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootManagerCallback(nullptr, EFI_BROWSER_ACTION_FORM_OPEN, 1, 0, &Value, &Request),
            EFI_SUCCESS);
}

}  // namespace
