// The display engine on a cell console: through the form browser with a driver's page, and with
// form records built by hand for what no shipped page reaches.
#include <cstring>
#include <deque>

#include <Host/FormTest.h>
#include <Host/HostTest.h>
#include <Library/HiiConfigLib.h>
#include <Library/HiiFormBuilder.h>
#include <Library/HiiStringBuilder.h>
#include <Protocol/FormBrowserExtension.h>

#include "../Renderer.h"
#include "CellScreen.h"

namespace {

using testing::ElementsAre;

// Runs a published setup page through the form browser and the real display engine, from the key
// script to the stored settings. The fixture removes the engine that answers from a script, starts
// the renderer in its place, and serves as the page's driver: Extract hands the browser the bytes
// of Saved, and Route writes the submitted configuration back into them. A page test publishes the
// page, queues keys and looks, and only then calls Run, which returns when the script has left the
// page. Edits are then checked in Saved.
constexpr EFI_GUID kGuid = "6C2B1F3E-0D0A-4B8E-9E51-2A7C4D5B9F10"_guid;
constexpr CHAR16 kStoreName[] = u"Boot";

// The questions address these fields by offset, so the forms follow a change of the layout. Name
// holds 7 characters and a terminator, which fits the maximum of 7 that its question allows.
struct Settings {
  UINT16 Timeout;
  UINT8 Mode;
  UINT8 Enabled;
  CHAR16 Name[8];
};

enum : UINT16 {
  // Identifiers start at 2 since an HII string package keeps 1 for the printable name of the
  // language.
  kTitle = 2,
  kTimeout,
  kTimeoutHelp,
  kMode,
  kEnabled,
  kName,
  kMore,
  kOff,
  kOn,
  kLong,
  kAnswer,
};
constexpr HiiText kTexts[] = {
    {kTitle, u"Boot Manager"},
    {kTimeout, u"Auto Boot Time-out"},
    {kTimeoutHelp, u"Seconds to wait before the first boot option is started"},
    {kMode, u"Mode"},
    {kEnabled, u"Enabled"},
    {kName, u"Name"},
    {kMore, u"More"},
    {kOff, u"Off"},
    {kOn, u"On"},
    {kLong, u"A prompt that is long enough to need a second line here"},
    {kAnswer, u"Answer"},
};
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kTexts}};
constexpr HiiPackages kStrings = StringPackages<kLanguages>();

constexpr Ifr::Question Stored(UINT16 Id, UINT16 Offset, UINT8 Flags = 0) {
  // One identifier serves as question, prompt and help; the 1 is the variable store that the form
  // set declares for Settings.
  return {Id, Id, Id, Flags, {1, Offset}};
}

constexpr HiiPackages kForms = Ifr::FormPackage([] {
  using namespace Ifr;
  return FormSet(
      {kGuid, kTitle, kTitle, kHiiPlatformSetupFormSetGuid}, DefaultStores(),
      VarStore<Settings>(1, kGuid, kStoreName),
      Form(1, kTitle,
           Numeric<UINT16>({kTimeout, kTimeout, kTimeoutHelp, 0, {1, offsetof(Settings, Timeout)}},
                           {0, 60, 1}, Default<UINT16>(5)),
           OneOf(Stored(kMode, offsetof(Settings, Mode)), Option(kOff, 0), DefaultOption(kOn, 1)),
           CheckBox(Stored(kEnabled, offsetof(Settings, Enabled))),
           String(Stored(kName, offsetof(Settings, Name)), 0, 7)));
});

// Drives the browser with the real engine. The keys are scripted; a Wait looks at the screen.
class RendererTest : public FormTest {
 protected:
  RendererTest() {
    // The config access callbacks are static and find the saved settings through mSelf. Further
    // down, the scripted engine must go before the renderer is started, so that the lookup
    // afterwards can only find the new one.
    mSelf = this;
    Screen.Attach();
    CellScreen::ThrowWhenIdle(OnIdle);
    RemoveScriptedEngine();
    EXPECT_EQ(FormRendererImageEntry(gImageHandle, gST), EFI_SUCCESS);
    Engine = LocateProtocolOrNull<FORM_RENDERER_PROTOCOL>();
  }

  EFI_STATUS Run() {
    EFI_HII_HANDLE Handle = Page.HiiHandle;
    const auto* Browser = LocateProtocolOrNull<EFI_FORM_BROWSER2_PROTOCOL>();
    try {
      return Browser->SendForm(Browser, &Handle, 1, nullptr, 0, nullptr, nullptr);
    } catch (KeysExhausted) {
      ADD_FAILURE() << "the script ran out of keys on" << Screen.Dump();
      return EFI_ABORTED;
    }
  }

  // Not part of the constructor, so that a test can do without the page, as the unload test does.
  void Publish() { EXPECT_EQ(Page.Publish(kGuid, Access, kGuid, {kStrings, kForms}), EFI_SUCCESS); }

  void Look(std::function<void(const CellScreen&)> Examine) {
    Screen.Wait([this, Examine = std::move(Examine)] { Examine(Screen); });
  }

  static EFI_STATUS EFIAPI Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Request,
                                   const CHAR16** Progress, EFI_STRING* Results) {
    return HiiAnswerConfigRequest(kGuid, kStoreName, nullptr, BytesOf(mSelf->Saved), Request,
                                  Progress, Results);
  }
  static EFI_STATUS EFIAPI Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Text,
                                 const CHAR16** Progress) {
    // Size tells ConfigToBlock how much room Saved has, and the call may overwrite it.
    UINTN Size = sizeof(Settings);
    return gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Text, &mSelf->Saved, &Size,
                                            Progress);
  }
  static EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION,
                                    EFI_QUESTION_ID, UINT8, EFI_IFR_TYPE_VALUE*,
                                    EFI_BROWSER_ACTION_REQUEST*) {
    return EFI_UNSUPPORTED;
  }

  CellScreen Screen;
  const FORM_RENDERER_PROTOCOL* Engine = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access{Extract, Route, Callback};
  HiiPage Page;
  // The first page shows these as [5], <On>, [ ] and abc.
  Settings Saved{5, 1, 0, u"abc"};

 private:
  // The fixture's own engine answers from a script; this test wants the real one.
  static void RemoveScriptedEngine() {
    EFI_HANDLE Handle = nullptr;
    UINTN Size = sizeof Handle;
    ASSERT_EQ(
        gBS->LocateHandle(ByProtocol, &FORM_RENDERER_PROTOCOL::kGuid, nullptr, &Size, &Handle),
        EFI_SUCCESS);
    void* Interface = nullptr;
    gBS->HandleProtocol(Handle, &FORM_RENDERER_PROTOCOL::kGuid, &Interface);
    ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &FORM_RENDERER_PROTOCOL::kGuid, Interface),
              EFI_SUCCESS);
  }

  static inline RendererTest* mSelf;
};

// The page as 80x25 puts it: title, menu, help, footer and status row.
TEST_F(RendererTest, PlacesThePartsOfAPlatformPage) {
  Publish();
  Look([](const CellScreen& Shown) {
    EXPECT_TRUE(Shown.HasAt(33, 1, u"Boot Manager")) << Shown.Dump();
    EXPECT_EQ(Shown.At(0, 0).Character, BOXDRAW_DOWN_RIGHT);
    EXPECT_EQ(Shown.At(1, 1).Attribute, Colour::Title);
    EXPECT_TRUE(Shown.HasAt(3, 4, u"Auto Boot Time-out"));
    EXPECT_TRUE(Shown.HasAt(30, 4, u"[5]"));
    EXPECT_EQ(Shown.At(31, 4).Attribute, Colour::KeyHelp) << "the highlight covers the value";
    EXPECT_EQ(Shown.At(3, 4).Attribute, Colour::Field);
    EXPECT_TRUE(Shown.HasAt(30, 5, u"<On>"));
    EXPECT_TRUE(Shown.HasAt(30, 6, u"[ ]"));
    EXPECT_TRUE(Shown.HasAt(30, 7, u"abc"));
    EXPECT_TRUE(Shown.HasAt(57, 4, u"Seconds to wait"));
    EXPECT_EQ(Shown.At(57, 4).Attribute, Colour::Subtitle);
    EXPECT_TRUE(Shown.HasAt(26, 22, u"<Enter>=Select Entry"));
    EXPECT_TRUE(Shown.HasAt(52, 22, u"Esc=Exit"));
    EXPECT_TRUE(Shown.HasAt(2, 21, u"+/- =Adjust Value"));
    EXPECT_TRUE(Shown.HasAt(52, 21, u"F10=Save"));
    EXPECT_TRUE(Shown.HasAt(26, 21, u"F9=Reset to Defaults"));
    EXPECT_EQ(Shown.Row(24), u"");
  });
  Screen.Press(SCAN_ESC);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  // Writing the bottom right cell would scroll the whole page, so a full-screen drawing has to
  // leave it out.
  EXPECT_EQ(Screen.Scrolls, 0U);
}

// Editing marks the page, F10 asks before it saves, and the mark goes with the save.
TEST_F(RendererTest, SavesAnEditedTimeOutOnF10) {
  Publish();
  Screen.Type(u"\r");
  Look([](const CellScreen& Shown) {
    EXPECT_TRUE(Shown.HasAt(26, 21, u"0123456789 are valid inputs")) << Shown.Dump();
  });
  // The first digit replaces the old 5, so the result is 12 and not 512.
  Screen.Type(u"12\r");
  Look([](const CellScreen& Shown) {
    EXPECT_TRUE(Shown.HasAt(52, 24, u"Configuration changed")) << Shown.Dump();
    EXPECT_EQ(Shown.At(52, 24).Attribute, Colour::Changed);
    EXPECT_TRUE(Shown.HasAt(30, 4, u"[12]"));
  });
  Screen.Press(SCAN_F10);
  Look([](const CellScreen& Shown) {
    EXPECT_NE(Shown.RowOf(u"Save configuration changes?"), std::u16string::npos) << Shown.Dump();
    EXPECT_NE(Shown.RowOf(u"Press 'Y' to confirm, 'N'/'ESC' to ignore."), std::u16string::npos)
        << Shown.Dump();
  });
  Screen.Type(u"y");
  Look([](const CellScreen& Shown) { EXPECT_EQ(Shown.Row(24), u"") << Shown.Dump(); });
  // With the change saved, Esc leaves without a question; one would find the script empty.
  Screen.Press(SCAN_ESC);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Saved.Timeout, 12);
}

TEST_F(RendererTest, EditsEachKindOfQuestion) {
  Publish();
  Screen.Press(SCAN_DOWN);
  Screen.Type(u"\r");
  Look([](const CellScreen& Shown) {
    // The blank after "On" keeps the search off the "<On>" on row 5 of the page, which a search
    // for "On" alone could find first.
    EXPECT_EQ(Shown.RowOf(u"On "), Shown.RowOf(u"Off") + 1) << Shown.Dump();
  });
  // The highlight starts on the current value On, so one step up selects Off.
  Screen.Press(SCAN_UP);
  Screen.Type(u"\r");
  Screen.Press(SCAN_DOWN);
  Screen.Type(u" ");
  Look([](const CellScreen& Shown) {
    EXPECT_TRUE(Shown.HasAt(30, 5, u"<Off>")) << Shown.Dump();
    EXPECT_TRUE(Shown.HasAt(30, 6, u"[X]"));
  });
  Screen.Press(SCAN_DOWN);
  Screen.Type(u"\r");
  Look([](const CellScreen& Shown) {
    EXPECT_NE(Shown.RowOf(u"Please type in your data"), std::u16string::npos) << Shown.Dump();
  });
  // The editor starts with the stored text: the backspace turns abc into ab, and de makes it abde.
  Screen.Type(u"\bde\r");
  Screen.Press(SCAN_ESC);
  // A key that is already waiting must not answer the question.
  Screen.Type(u"n");
  Look([](const CellScreen& Shown) {
    EXPECT_NE(Shown.RowOf(u"Changes have not saved. Save Changes and exit?"), std::u16string::npos)
        << Shown.Dump();
  });
  Screen.Type(u"Y");
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Saved.Mode, 0);
  EXPECT_EQ(Saved.Enabled, 1);
  EXPECT_EQ(std::u16string_view{Saved.Name}, u"abde");
}

TEST_F(RendererTest, EscapeInAnEditorKeepsTheValueAndNothingIsAsked) {
  Publish();
  // The 3 is typed but never accepted. The second Enter and Esc open and close the editor
  // unchanged, and the last Esc leaves the page. A question about saving would find no more keys
  // and fail the test.
  Screen.Type(u"\r3");
  Screen.Press(SCAN_ESC);
  Screen.Type(u"\r");
  Screen.Press(SCAN_ESC);
  Screen.Press(SCAN_ESC);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Saved.Timeout, 5);
}

TEST_F(RendererTest, UnloadTakesTheProtocolsAwayOnlyWhenItCan) {
  // An exclusive user of the protocol makes the uninstall fail, and then nothing is freed.
  EFI_HANDLE Renderer = nullptr;
  UINTN Size = sizeof Renderer;
  ASSERT_EQ(
      gBS->LocateHandle(ByProtocol, &FORM_RENDERER_PROTOCOL::kGuid, nullptr, &Size, &Renderer),
      EFI_SUCCESS);
  void* Interface = nullptr;
  const EFI_HANDLE Agent = NewHandle();
  // With this open in place the interface cannot be taken off its handle until Agent closes it.
  ASSERT_EQ(gBS->OpenProtocol(Renderer, &FORM_RENDERER_PROTOCOL::kGuid, &Interface, Agent, Renderer,
                              EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  EXPECT_TRUE(EFI_ERROR(FormRendererUnload(gImageHandle)));
  // The failed unload must leave a working driver behind: its strings can still be read and the
  // popup protocol is still installed.
  EXPECT_EQ(std::u16string_view{EngineString(EngineText::PressEnter)}, u"Press ENTER to continue");
  EXPECT_NE(LocateProtocolOrNull<EFI_HII_POPUP_PROTOCOL>(), nullptr);

  // Once the exclusive user is gone, the same unload succeeds and takes both protocols away.
  gBS->CloseProtocol(Renderer, &FORM_RENDERER_PROTOCOL::kGuid, Agent, Renderer);
  EXPECT_EQ(FormRendererUnload(gImageHandle), EFI_SUCCESS);
  EXPECT_EQ(LocateProtocolOrNull<FORM_RENDERER_PROTOCOL>(), nullptr);
  EXPECT_EQ(LocateProtocolOrNull<EFI_HII_POPUP_PROTOCOL>(), nullptr);
}

}  // namespace
