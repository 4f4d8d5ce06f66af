// The form browser between a scripted user and a scripted driver.
#include <Host/FormTest.h>
#include <Host/HostTest.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiConfigLib.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/HiiStringBuilder.h>
#include <Protocol/FormBrowserExtension.h>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

constexpr EFI_GUID kGuid = "00112233-4455-6677-8899-AABBCCDDEEFF"_guid;
constexpr EFI_GUID kOtherGuid = "10112233-4455-6677-8899-AABBCCDDEEFF"_guid;
constexpr CHAR16 kStoreName[] = u"Settings";

// Enabled is at 0, Unasked at 1, Port at 2, Name at 4 and Order at 12, 16 bytes in all. No
// question covers Unasked, so its byte shows whether a save keeps what it does not own.
struct Settings {
  UINT8 Enabled;
  UINT8 Unasked;
  UINT16 Port;
  CHAR16 Name[4];
  UINT16 Order[2];
};

// Each question has its prompt's id.
enum : UINT16 {
  // The driver's log shows these numbers: 5 is Name, 6 Mode, 7 Go, 8 More and 9 Hidden.
  kTitle = 2,
  kEnabled,
  kPort,
  kName,
  kMode,
  kGo,
  kMore,
  kHidden,
  kOrder,
  kBack,
  kOff,
  kOn
};
constexpr HiiText kTexts[] = {{kTitle, u"Title"}, {kEnabled, u"Enabled"}, {kPort, u"Port"},
                              {kName, u"Name"},   {kMode, u"Mode"},       {kGo, u"Go"},
                              {kMore, u"More"},   {kHidden, u"Hidden"},   {kOrder, u"Order"},
                              {kBack, u"Back"},   {kOff, u"Off"},         {kOn, u"On"}};
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kTexts}};
constexpr HiiPackages kStrings = StringPackages<kLanguages>();

constexpr Ifr::Question Stored(UINT16 Id, UINT16 Offset, UINT8 Flags = 0) {
  return {Id, Id, Id, Flags, {1, Offset}};
}
// Without storage, the value lives in the browser alone, and the driver hears of it through its
// callback.
constexpr Ifr::Question Called(UINT16 Id) { return {Id, Id, Id, Ifr::kCallback}; }

constexpr HiiPackages kForms = Ifr::FormPackage([] {
  using namespace Ifr;
  // Port depends on Mode, which is on the other form. Hidden is suppressed on form 1 but disabled
  // on form 2, and only the suppressed one is called. The two labels mark the place that the tests
  // with a HiiFormUpdate fill.
  return FormSet(
      {kGuid, kTitle, kTitle, kGuid}, DefaultStores(), VarStore<Settings>(1, kGuid, kStoreName),
      Form(1, kTitle, CheckBox(Stored(kEnabled, offsetof(Settings, Enabled), kResetRequired)),
           SuppressIf(!Equals(kEnabled, 1),
                      GrayOutIf(Equals(kMode, 0) || Equals(kPort, 9),
                                Numeric<UINT16>(Stored(kPort, offsetof(Settings, Port)), {1, 999},
                                                Default<UINT16>(80)))),
           SuppressIf(Always(), Action(Called(kHidden))), Action(Called(kGo)),
           Goto(2, Called(kMore)), Label(1), Label(kIfrEndLabel)),
      Form(2, kMore,
           Subtitle(kTitle, String(Stored(kName, offsetof(Settings, Name), kCallback), 0, 4)),
           OneOf(Called(kMode), Option(kOff, 0), DefaultOption(kOn, 1)),
           OrderedList(Stored(kOrder, offsetof(Settings, Order)), 2, Option<UINT16>(kOff, 1),
                       Option<UINT16>(kOn, 2)),
           DisableIf(Always(), Action(Called(kHidden))), Goto(1, {kBack, kBack, kBack})));
});

// Each text is shown when its condition holds: Enabled is 0, Port 443, and 0x7777 is no question,
// so that a condition over it is undefined, which hides nothing.
constexpr HiiPackages kConditionForms = Ifr::FormPackage([] {
  using namespace Ifr;
  const auto ShownIf = [](EFI_STRING_ID Prompt, const auto& When) {
    return SuppressIf(!When, Text(Prompt, Prompt));
  };
  // The questions stand on form 2, while the conditions are on form 1, so the values must come
  // from a form that is not shown. The store is that of kGuid, the one that Extract answers for.
  return FormSet({kOtherGuid, kTitle, kTitle, kGuid}, DefaultStores(),
                 VarStore<Settings>(1, kGuid, kStoreName),
                 Form(1, kTitle, ShownIf(kTitle, EqualsAny(kPort, UINT16{80}, UINT16{443})),
                      ShownIf(kName, EqualsAny(kPort, UINT16{80}, UINT16{81})),
                      ShownIf(kGo, Equals(kEnabled, 0) && ValueOf(kPort) == Constant(UINT16{443})),
                      ShownIf(kMore, Equals(kEnabled, 0) && Equals(kPort, 80)),
                      ShownIf(kHidden, EqualsQuestion(kEnabled, kEnabled)),
                      ShownIf(kBack, EqualsQuestion(kEnabled, kPort)),
                      ShownIf(kOff, !(ValueOf(0x7777) == Constant(UINT8{0}))),
                      ShownIf(kOn, ValueOf(kPort) == Constant(UINT64{443}) || Equals(0x7777, 1))),
                 Form(2, kMore, CheckBox(Stored(kEnabled, offsetof(Settings, Enabled))),
                      Numeric<UINT16>(Stored(kPort, offsetof(Settings, Port)), {1, 999})));
});

class FormBrowserTest : public FormTest {
 protected:
  FormBrowserTest() {
    // The driver's functions are static and reach the fixture through this, so it is set before
    // the page is published.
    mSelf = this;
    EXPECT_EQ(Page.Publish(kGuid, Access, kGuid, {kStrings, kForms}), EFI_SUCCESS);
  }

  void Run() { EXPECT_EQ(Browse(Page.HiiHandle), EFI_SUCCESS); }
  void ExpectNumber(const CHAR16* Prompt, UINT64 Number) {
    // The check is queued and runs when the script gets there, so it takes copies of the
    // arguments.
    Look([=](const Screen& Shown) { EXPECT_EQ(Shown[Prompt].Number, Number); });
  }
  void ExpectForm(EFI_FORM_ID Id) {
    Look([=](const Screen& Shown) { EXPECT_EQ(Shown.FormId, Id); });
  }
  void When(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Id,
            std::function<EFI_STATUS(EFI_IFR_TYPE_VALUE&, EFI_BROWSER_ACTION_REQUEST&)> Answer) {
    mAnswers[{Action, Id}] = std::move(Answer);
  }
  void Requests(EFI_QUESTION_ID Id, EFI_BROWSER_ACTION_REQUEST Wanted) {
    When(EFI_BROWSER_ACTION_CHANGED, Id, [=](auto&, auto& Request) {
      Request = Wanted;
      return EFI_SUCCESS;
    });
  }

  static EFI_STATUS EFIAPI Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Request,
                                   const CHAR16** Progress, EFI_STRING* Results) {
    mSelf->Log += "extract ";
    // CanExtract plays a driver that cannot give its values; a request for another store is
    // refused as well.
    if (!mSelf->CanExtract || !HiiConfigHdrMatches(Request, kGuid, kStoreName))
      return EFI_NOT_FOUND;
    return HiiAnswerConfigRequest(kGuid, kStoreName, nullptr, BytesOf(mSelf->Saved), Request,
                                  Progress, Results);
  }
  static EFI_STATUS EFIAPI Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Text,
                                 const CHAR16** Progress) {
    mSelf->Log += "route ";
    RETURN_IF_ERROR(mSelf->RouteStatus);
    // ConfigToBlock changes only the bytes named in Text; the rest of Saved stays.
    UINTN Size = sizeof(Settings);
    return gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Text, &mSelf->Saved, &Size,
                                            Progress);
  }
  static EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*,
                                    EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Id, UINT8,
                                    EFI_IFR_TYPE_VALUE* Value,
                                    EFI_BROWSER_ACTION_REQUEST* Request) {
    // Indexed by the action, from CHANGING as 0 to FORM_CLOSE as 4.
    constexpr const char* kActions[] = {"changing", "changed", "get", "open", "close"};
    mSelf->Log += kActions[Action] + std::to_string(Id) + " ";
    const auto Answer = mSelf->mAnswers[{Action, Id}];
    return Answer ? Answer(*Value, *Request) : EFI_UNSUPPORTED;
  }

  EFI_HII_CONFIG_ACCESS_PROTOCOL Access{Extract, Route, Callback};
  HiiPage Page;
  Settings Saved{0, 0x55, 443, {u'f', u'u', u'l', u'l'}, {1, 2}};
  bool CanExtract = true;
  EFI_STATUS RouteStatus = EFI_SUCCESS;
  std::string Log;

 private:
  static inline FormBrowserTest* mSelf;
  std::map<std::pair<UINTN, UINT16>,
           std::function<EFI_STATUS(EFI_IFR_TYPE_VALUE&, EFI_BROWSER_ACTION_REQUEST&)>>
      mAnswers;
};

TEST_F(FormBrowserTest, CallsTheDriverInOrderAndLeaksNothing) {
  const UINTN Live = Memory.LiveCount();
  Choose(u"Go");
  PressEsc();
  Run();
  EXPECT_EQ(Log,
            "extract open9 open7 open8 get9 get7 get8 changing7 changed7 close9 close7 close8 ");
  EXPECT_EQ(Memory.LiveCount(), Live);

  Log.clear();
  Choose(u"More");
  PressEsc();
  Look([](const Screen& Shown) { EXPECT_EQ(Shown.Highlight, u"More"); });
  Run();
  // Form 1 is closed before form 2 opens, and Esc opens it again. There is no changed8, as a link
  // hears only CHANGING, and no 9 on form 2, where Hidden is disabled.
  EXPECT_THAT(
      Log, HasSubstr("changing8 close9 close7 close8 open5 open6 get5 get6 close5 close6 open9"));
  EXPECT_EQ(Exits, 2U);
  EXPECT_EQ(Confirmations, 0U);
}

TEST_F(FormBrowserTest, DrawsNothingForAMissingFormSetOrForm) {
  EXPECT_EQ(Browse(Page.HiiHandle, &kOtherGuid), EFI_NOT_FOUND);
  EXPECT_EQ(Browse(Page.HiiHandle, &kGuid, 3), EFI_NOT_FOUND);
  EXPECT_EQ(Displays + Exits, 0U);
}

TEST_F(FormBrowserTest, ConditionsFollowValuesOfOtherForms) {
  Look([](const Screen& Shown) {
    EXPECT_THAT(Shown.Prompts(), ElementsAre(u"Enabled", u"Go", u"More"));
  });
  Toggle(u"Enabled");
  // Mode is on another form and still at its default 1, and Port is 443, so neither half of the
  // gray-out condition holds.
  Look([](const Screen& Shown) { EXPECT_EQ(Shown[u"Port"].Attribute, 0U); });
  Choose(u"More");
  Pick(u"Mode", u"Off");
  Choose(u"Back");
  Look([](const Screen& Shown) { EXPECT_EQ(Shown[u"Port"].Attribute, DISPLAY_GRAY_OUT); });
  PressEsc();
  Run();
  EXPECT_EQ(Confirmations, 1U) << "the link back unwinds the history, so one Esc leaves";
  EXPECT_EQ(Saved.Enabled, 0);
}

TEST_F(FormBrowserTest, SavesEditsAndDefaultsWithTheBytesAroundThem) {
  EFI_STRING_ID Carrier = 0;
  // A string's text travels as the id of a temporary string, which must be readable now and blank
  // after the call; the end of the test looks at it again.
  When(EFI_BROWSER_ACTION_CHANGING, kName, [&](auto& Value, auto&) {
    Carrier = Value.string;
    EXPECT_TRUE(HiiFetchString(Page.HiiHandle, Carrier) == u"ab");
    return EFI_SUCCESS;
  });
  PressF9();
  Toggle(u"Enabled");
  Choose(u"More");
  Look([](const Screen& Shown) {
    EXPECT_EQ(Shown[u"Name"].Text, u"full");
    EXPECT_TRUE(Shown[u"Name"].IsNested && Shown.IsChanged && Shown.HasHotKeys);
  });
  Type(u"Name", u"ab");
  // These are bytes: 2, 0 and 1, 0 are the UINT16 values 2 and 1.
  Reorder(u"Order", {2, 0, 1, 0});
  PressF10();
  Look([](const Screen& Shown) { EXPECT_FALSE(Shown.IsChanged); });
  Run();
  // The short name is filled with zeros, Port has its default, and 0x55 has survived. All 16 bytes
  // are compared.
  const Settings Expected{1, 0x55, 80, u"ab", {2, 1}};
  EXPECT_TRUE(std::ranges::equal(BytesOf(Saved), BytesOf(Expected)));
  EXPECT_THAT(Log, HasSubstr("route extract "));
  EXPECT_TRUE(HiiFetchString(Page.HiiHandle, Carrier) == u"") << "a secret stays in no string";
  // Enabled has the reset flag, and its change was saved.
  EXPECT_EQ(LastRequest, EFI_BROWSER_ACTION_REQUEST_RESET);
  EXPECT_TRUE(LocateProtocolOrNull<FORM_BROWSER_EXTENSION_PROTOCOL>()->IsResetRequired());
}

TEST_F(FormBrowserTest, ARefusalKeepsTheOldValueOrTheOldForm) {
  const auto Refuse = [](auto&, auto&) { return EFI_INVALID_PARAMETER; };
  When(EFI_BROWSER_ACTION_CHANGING, kName, Refuse);
  When(EFI_BROWSER_ACTION_CHANGED, kMode, Refuse);
  When(EFI_BROWSER_ACTION_CHANGING, kMore, Refuse);
  Type(u"Name", u"ab");
  Pick(u"Mode", u"Off");
  ExpectNumber(u"Mode", 1);
  Look([](const Screen& Shown) { EXPECT_EQ(Shown[u"Name"].Text, u"full"); });
  Choose(u"Back");
  // Back has no callback flag and works; More is refused, which leaves form 1 on the screen.
  Choose(u"More");
  ExpectForm(1);
  EXPECT_EQ(Browse(Page.HiiHandle, &kGuid, 2), EFI_SUCCESS);
}

TEST_F(FormBrowserTest, DiscardsOneFormAndSubmitsEvenWhenNothingChanged) {
  // Leaving by Mode drops the edits of form 2 but not Enabled, which belongs to form 1 and is then
  // saved by Go.
  Requests(kMode, EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT);
  Requests(kGo, EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT);
  Toggle(u"Enabled");
  Choose(u"More");
  Type(u"Name", u"ab");
  Pick(u"Mode", u"Off");
  Choose(u"Go");
  Run();
  EXPECT_EQ(Saved.Enabled, 1);
  EXPECT_EQ(Saved.Name[0], u'f');
  Log.clear();
  Choose(u"Go");
  Run();
  EXPECT_THAT(Log, HasSubstr("route"));
  EXPECT_EQ(LastRequest, EFI_BROWSER_ACTION_REQUEST_NONE);
}

TEST_F(FormBrowserTest, AFailedSaveOnLeavingLetsTheUserStayOrDiscard) {
  RouteStatus = EFI_DEVICE_ERROR;
  ConfirmAnswer = BROWSER_ACTION_SUBMIT;
  Toggle(u"Enabled");
  // The save fails, so Esc does not leave and the edit is still there.
  PressEsc();
  ExpectNumber(u"Enabled", 1);
  // Set from within the script, so that the first failure still gets the fixture's own answer and
  // only the second one discards.
  Look([&](const Screen&) { StatusAnswer = BROWSER_ACTION_DISCARD; });
  PressF10();
  ExpectNumber(u"Enabled", 0);
  Run();
  EXPECT_THAT(Statuses, ElementsAre(BROWSER_SUBMIT_FAIL, BROWSER_SUBMIT_FAIL));
  EXPECT_EQ(LastRequest, EFI_BROWSER_ACTION_REQUEST_NONE);
}

TEST_F(FormBrowserTest, WithoutTheDriversValuesOnlyDefaultsAndEditsAreRouted) {
  CanExtract = false;
  Toggle(u"Enabled");
  PressF10();
  Run();
  // Port was never extracted and goes out with its default 80. Name, Order and Unasked have
  // neither value nor default, so they are left out and keep what the driver has.
  const Settings Expected{1, 0x55, 80, {u'f', u'u', u'l', u'l'}, {1, 2}};
  EXPECT_TRUE(std::ranges::equal(BytesOf(Saved), BytesOf(Expected)));
}

TEST_F(FormBrowserTest, BrowserDataIsThatOfTheInnermostVisit) {
  When(EFI_BROWSER_ACTION_CHANGED, kGo, [&](auto&, auto&) {
    // Runs a second visit inside the callback. It uses up the next steps of the script, Type and
    // PressEsc, before the outer visit goes on.
    EXPECT_EQ(Browse(Page.HiiHandle, &kGuid, 2), EFI_SUCCESS);
    Settings Edited{};
    EXPECT_FALSE(HiiGetBrowserDataBlock(&kOtherGuid, kStoreName, sizeof Edited, &Edited));
    // Null for both matches any store. The data is the outer visit's: its unsaved Enabled is
    // there, the inner visit's Name is not.
    EXPECT_TRUE(HiiGetBrowserDataBlock(nullptr, nullptr, sizeof Edited, &Edited));
    EXPECT_EQ(Edited.Enabled, 1);
    EXPECT_EQ(Edited.Name[0], u'f');
    Edited.Port = 7;
    EXPECT_TRUE(HiiSetBrowserDataBlock(&kGuid, kStoreName, sizeof Edited, &Edited));
    return EFI_SUCCESS;
  });
  Toggle(u"Enabled");
  Choose(u"Go");
  Type(u"Name", u"ab");
  PressEsc();
  ExpectNumber(u"Port", 7);
  Run();
  EXPECT_FALSE(HiiGetOrSetBrowserData(nullptr, nullptr, nullptr));
}

TEST_F(FormBrowserTest, AGeneratedQuestionKeepsItsValueOnlyWhileItIsTheSame) {
  // Captured by reference: the next generated checkbox takes whatever help is set by then.
  EFI_STRING_ID Help = kOff;
  const auto Generate = [&](auto&, auto&) {
    const HiiFormUpdate Update{1};
    // A new string each time changes the subtitle, which must not cost the checkbox its value.
    HiiAppendSubtitleOpCode(*Update, HiiStoreString(Page.HiiHandle, 0, u"Changes every time"));
    HiiAppendCheckBoxOpCode(*Update, {0x100, kOn, Help});
    return Update.Apply(Page.HiiHandle, kGuid, 1);
  };
  // Hidden is suppressed but is called when form 1 opens, so it can generate the rest of the form.
  When(EFI_BROWSER_ACTION_FORM_OPEN, kHidden, Generate);
  When(EFI_BROWSER_ACTION_CHANGED, kGo, Generate);
  When(EFI_BROWSER_ACTION_RETRIEVE, kMode, [](auto& Value, auto&) {
    Value.u8 = 0;
    return EFI_SUCCESS;
  });
  Toggle(u"On");
  Choose(u"Go");
  ExpectNumber(u"On", 1);
  // With another help text the checkbox counts as a new question, though its id is the same, and
  // starts at 0.
  Look([&](const Screen&) { Help = kOn; });
  Choose(u"Go");
  ExpectNumber(u"On", 0);
  Choose(u"More");
  ExpectNumber(u"Mode", 0);
  Run();
}

TEST_F(FormBrowserTest, ALinkPicksAmongEqualFormSetsByDevicePath) {
  HiiPage Twin;
  // The twin has the same form set GUID as the page, so only the path can tell them apart.
  ASSERT_EQ(Twin.Publish(kOtherGuid, Access, kGuid, {kStrings, kForms}), EFI_SUCCESS);
  const EFI_STRING_ID Path = HiiStoreString(
      Page.HiiHandle, 0, DevicePathAsText(Twin.DevicePath.Get(), false, false).CStr());
  const HiiFormUpdate Update{1};
  HiiAppendGotoFormSetOpCode(*Update, {0, 0, kGuid, Path}, {0, kOn});
  // No page has a form set of this GUID, so this link leads nowhere and the form stays.
  HiiAppendGotoFormSetOpCode(*Update, {0, 0, kOtherGuid, 0}, {0, kOff});
  ASSERT_EQ(Update.Apply(Page.HiiHandle, kGuid, 1), EFI_SUCCESS);
  Choose(u"Off");
  Choose(u"On");
  Look([&](const Screen& Shown) { EXPECT_EQ(Shown.HiiHandle, Twin.HiiHandle); });
  Toggle(u"Enabled");
  PressEsc();
  Look([](const Screen& Shown) { EXPECT_EQ(Shown.Highlight, u"On"); });
  Run();
  EXPECT_THAT(Statuses, ElementsAre(BROWSER_FORM_NOT_FOUND));
  EXPECT_EQ(Confirmations, 1U);
}

TEST_F(FormBrowserTest, EvaluatesListsComparisonsAndConjunctions) {
  HiiPage Conditions;
  ASSERT_EQ(Conditions.Publish(kOtherGuid, Access, kOtherGuid, {kStrings, kConditionForms}),
            EFI_SUCCESS);
  Look([](const Screen& Shown) {
    // Name is missing as 443 is neither 80 nor 81, More as Port is not 80, and Back as 0 is not
    // 443. Off survives because its undefined condition hides nothing; for On, Port equals 443
    // though the constant is wider.
    EXPECT_THAT(Shown.Prompts(), ElementsAre(u"Title", u"Go", u"Hidden", u"Off", u"On"));
  });
  PressEsc();
  EXPECT_EQ(Browse(Conditions.HiiHandle), EFI_SUCCESS);
}

}  // namespace
