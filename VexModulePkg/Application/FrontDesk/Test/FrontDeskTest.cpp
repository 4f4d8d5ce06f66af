// The front page through the form browser, with fake SMBIOS tables and configuration settings.
#include <Guid/GlobalVariable.h>
#include <Host/FakeSettings.h>
#include <Host/FormTest.h>
#include <Host/HostTest.h>
#include <Library/ConsoleModeLib.h>
#include <Library/HiiFormBuilder.h>
#include <Library/HiiLib.h>
#include <Library/HiiStringBuilder.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/SimpleTextInput.h>
#include <Protocol/SimpleTextOutput.h>
#include <Protocol/Smbios.h>
#include <Settings.h>

#include "../FrontDesk.h"
#include "../FrontPage.h"

namespace {

using namespace FrontDesk;
using testing::ElementsAre;
using Bytes = std::vector<UINT8>;
using Text = std::u16string;

// The settings that FrontDesk reads, from one test to the next.
FakeSettings mSettings;

// Structures with their strings, each ending in a double zero.
std::vector<Bytes> mStructures;

EFI_STATUS EFIAPI GetNext(const EFI_SMBIOS_PROTOCOL*, EFI_SMBIOS_HANDLE* Handle,
                          const EFI_SMBIOS_TYPE*, EFI_SMBIOS_TABLE_HEADER** Record, EFI_HANDLE*) {
  const UINTN Next = *Handle == SMBIOS_HANDLE_PI_RESERVED ? 0 : *Handle + 1U;
  if (Next >= mStructures.size()) return EFI_NOT_FOUND;
  *Handle = static_cast<EFI_SMBIOS_HANDLE>(Next);
  *Record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(mStructures[Next].data());
  return EFI_SUCCESS;
}
constinit EFI_SMBIOS_PROTOCOL mSmbios{nullptr, nullptr, nullptr, GetNext, 3, 0};

// A structure of Type whose formatted part is Formatted bytes long, with Fields at their offsets.
Bytes Structure(UINT8 Type, UINT8 Formatted, std::map<UINTN, Bytes> Fields,
                std::vector<std::string> Strings) {
  Bytes Record(Formatted);
  Record[0] = Type;
  Record[1] = Formatted;
  for (const auto& [Offset, Value] : Fields) std::ranges::copy(Value, Record.begin() + Offset);
  for (const std::string& String : Strings)
    Record.insert(Record.end(), String.begin(), String.end() + 1);
  if (Strings.empty()) Record.push_back(0);
  Record.push_back(0);
  return Record;
}

Bytes Le(UINT64 Value, UINTN Size) {
  Bytes Out(Size);
  for (UINTN Index = 0; Index < Size; ++Index)
    Out[Index] = static_cast<UINT8>(Value >> (8 * Index));
  return Out;
}

Bytes Processor(UINT8 Status, UINT16 Speed, UINT8 VersionIndex, std::vector<std::string> Strings) {
  return Structure(4, 0x1A, {{0x10, {VersionIndex}}, {0x16, Le(Speed, 2)}, {0x18, {Status}}},
                   std::move(Strings));
}

Bytes MappedRange(UINT32 StartKiB, UINT32 EndKiB, UINT64 ExtendedStart = 0,
                  UINT64 ExtendedEnd = 0) {
  return Structure(19, 0x1F,
                   {{4, Le(StartKiB, 4)},
                    {8, Le(EndKiB, 4)},
                    {0x0F, Le(ExtendedStart, 8)},
                    {0x17, Le(ExtendedEnd, 8)}},
                   {});
}

// A driver's form set of the front-page class, which the front page lists.
constexpr EFI_GUID kDriverFormSet = "0A0B0C0D-1111-2222-3333-444455556666"_guid;
constexpr HiiText kDriverTexts[] = {{2, u"Driver Page"}, {3, u"Driver Help"}};
constexpr HiiLanguage kDriverLanguages[] = {{"en-US", u"English", kDriverTexts}};
constexpr HiiPackages kDriverStrings = StringPackages<kDriverLanguages>();
constexpr HiiPackages kDriverForms = Ifr::FormPackage([] {
  using namespace Ifr;
  return FormSet({kDriverFormSet, 2, 3, kFrontPageClassGuid}, Form(1, 2, Subtitle(3)));
});

class FrontDeskTest : public FormTest {
 protected:
  FrontDeskTest() {
    mSettings.Values = {{PcdSetupVideoHorizontalResolution.Number, 800},
                        {PcdSetupVideoVerticalResolution.Number, 600}};
    mStructures.clear();
    Install(FakeSettings::Protocol());
    Install(mSmbios);
    gStringPackHandle = HiiPublishPackages(kStringPackageGuid, nullptr, {kStrings});
  }
  ~FrontDeskTest() override {
    if (gFrontPage.HiiHandle != nullptr) TakeDownFrontPage();
    if (gStringPackHandle != nullptr) HiiRemovePackageList(gStringPackHandle);
  }

  Text Fetch(EFI_STRING_ID Id, const CHAR8* Language = "en-US") const {
    const PoolString String = HiiFetchString(gFrontPage.HiiHandle, Id, Language);
    return String ? String.CStr() : u"(null)";
  }

  std::vector<Text> LanguageOptions() {
    std::vector<Text> Options;
    Look([&](const Screen& Page) { Options = Page[u"Select Language"].Options; });
    Browse(gFrontPage.HiiHandle, &kFormSetGuid);
    return Options;
  }
};

TEST_F(FrontDeskTest, BannerShowsWhatTheSmbiosTablesSay) {
  mStructures = {
      Structure(0, 0x18, {{5, {2}}}, {"Vendor", "V1"}),
      Structure(1, 0x1B, {{5, {1}}}, {"Box"}),
      Processor(0x01, 1000, 1, {"Empty socket"}),  // Not populated: skipped.
      Processor(0x41, 3050, 1, {"Cpu"}),
      Processor(0x41, 2400, 1, {"Second"}),  // Only the first populated one counts.
      MappedRange(0, 2 * 1024 * 1024 - 1),
      MappedRange(0xFFFFFFFF, 0, 0x100000000, 0x17FFFFFFF),
  };
  ASSERT_EQ(SetUpFrontPage(), EFI_SUCCESS);
  EXPECT_EQ(Fetch(Str::Product), u"Box");
  EXPECT_EQ(Fetch(Str::Processor), u"Cpu");
  EXPECT_EQ(Fetch(Str::ProcessorSpeed), u"3.05 GHz");
  EXPECT_EQ(Fetch(Str::Firmware, "fr-FR"), u"V1");
  EXPECT_EQ(Fetch(Str::Memory), u"4096 MB RAM");
  EXPECT_EQ(Fetch(Str::Line5Left), u"");
}

TEST_F(FrontDeskTest, SmbiosStringsOutsideTheSetAreMissing) {
  const Bytes Record = Structure(1, 0x1B, {}, {"One", "", "Three"});
  const auto Get = [&](UINT8 Index) { return Text{GetSmbiosString(Record, Index).CStr()}; };
  EXPECT_EQ(Get(0), u"");
  EXPECT_EQ(Get(1), u"One");
  EXPECT_EQ(Get(2), u"Missing String");
  EXPECT_EQ(Get(3), u"Missing String");  // Past the empty string the set has ended.
  EXPECT_EQ(Get(9), u"Missing String");
}

TEST_F(FrontDeskTest, WithoutMemoryRangesOrWithATestKeyTheBannerSaysSo) {
  mSettings.Values[PcdTestKeyUsed.Number] = 1;
  ASSERT_EQ(SetUpFrontPage(), EFI_SUCCESS);
  EXPECT_EQ(Fetch(Str::Memory), u"0 MB RAM");
  EXPECT_EQ(Fetch(Str::Line5Left), u"WARNING: Test key detected.");
  EXPECT_EQ(Fetch(Str::Line4Left), u"");
}

TEST_F(FrontDeskTest, LanguagesFollowTheCodesAndTheChoiceIsStored) {
  ASSERT_EQ(SetUpFrontPage(), EFI_SUCCESS);
  EXPECT_THAT(LanguageOptions(),
              ElementsAre(u"Standard English", u"Standard Français", u"English", u"Français"));

  Pick(u"Select Language", u"Français");
  Browse(gFrontPage.HiiHandle, &kFormSetGuid);
  const auto Stored = Variables.Get(EFI_PLATFORM_LANG_VARIABLE_NAME, kGlobalVariableGuid);
  ASSERT_TRUE(Stored);
  EXPECT_EQ(std::string(Stored->begin(), Stored->end()), std::string("fr-FR", 6));
  EXPECT_EQ(Fetch(Str::Continue, "fr-FR"), u"Continuer");
}

TEST_F(FrontDeskTest, PlatformCodesWithoutANameShowTheCode) {
  Variables.Set(EFI_PLATFORM_LANG_CODES_VARIABLE_NAME, kGlobalVariableGuid,
                AsBytes("fr-FR;de-DE", 12));
  Variables.Set(EFI_PLATFORM_LANG_VARIABLE_NAME, kGlobalVariableGuid, AsBytes("de-DE", 6));
  ASSERT_EQ(SetUpFrontPage(), EFI_SUCCESS);
  Screen Seen;
  Look([&](const Screen& Page) { Seen = Page; });
  Browse(gFrontPage.HiiHandle, &kFormSetGuid);
  EXPECT_THAT(Seen[u"Select Language"].Options, ElementsAre(u"Français", u"de-DE"));
  EXPECT_EQ(Seen[u"Select Language"].Number, 1U);
}

TEST_F(FrontDeskTest, ListsFrontPageFormSetsAndContinueExits) {
  const EFI_HII_HANDLE Driver =
      HiiPublishPackages(kDriverFormSet, nullptr, {kDriverStrings, kDriverForms});
  ASSERT_EQ(SetUpFrontPage(), EFI_SUCCESS);
  std::vector<Text> Prompts;
  Look([&](const Screen& Page) { Prompts = Page.Prompts(); });
  Choose(u"Continue");
  Browse(gFrontPage.HiiHandle, &kFormSetGuid);
  EXPECT_THAT(Prompts,
              ElementsAre(u"Select Language", u" ", u"Driver Page", u" ", u"Continue", u"Reset"));
  EXPECT_EQ(Displays, 1U);  // Continue left the form set; nothing was shown again.
  HiiRemovePackageList(Driver);
}

TEST_F(FrontDeskTest, CallbackRefusesWhatItDoesNotHandle) {
  EFI_IFR_TYPE_VALUE Value{};
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  const auto Call = [&](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Id) {
    return FrontPageCallback(nullptr, Action, Id, 0, &Value, &Request);
  };
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_RETRIEVE, kContinue), EFI_UNSUPPORTED);
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_RETRIEVE, kReset), EFI_UNSUPPORTED);
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, kFirstFormSetLink), EFI_UNSUPPORTED);
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, kContinue), EFI_UNSUPPORTED);
  EXPECT_EQ(FrontPageCallback(nullptr, EFI_BROWSER_ACTION_CHANGED, kContinue, 0, &Value, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, kReset), EFI_SUCCESS);
  EXPECT_THAT(Resets, ElementsAre(EfiResetCold));
}

TEST_F(FrontDeskTest, ARunShowsTheFrontPageOnceAndTakesEverythingDown) {
  HiiRemovePackageList(std::exchange(gStringPackHandle, nullptr));
  std::vector<Text> Prompts;
  Look([&](const Screen& Page) { Prompts = Page.Prompts(); });
  Choose(u"Continue");
  EXPECT_EQ(RunFrontDesk(), EFI_SUCCESS);
  EXPECT_THAT(Prompts, ElementsAre(u"Select Language", u" ", u"Device Manager", u"Boot Manager",
                                   u"Boot Maintenance Manager", u" ", u"Continue", u"Reset"));
  EXPECT_EQ(Displays, 1U);
  EXPECT_TRUE(HiiGetAllHandles().empty());
  EXPECT_EQ(gStringPackHandle, nullptr);
  EXPECT_TRUE(Resets.empty());
}

// A console whose user presses Keys in turn, and which keeps what is written to it.
std::deque<EFI_INPUT_KEY> mKeys;
std::u16string mWritten;
EFI_STATUS EFIAPI ReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* Key) {
  if (mKeys.empty()) return EFI_DEVICE_ERROR;
  *Key = mKeys.front();
  mKeys.pop_front();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Write(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* Text) {
  mWritten += Text;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Query(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN, UINTN* Columns, UINTN* Rows) {
  *Columns = 80;
  *Rows = 25;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Accept(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI AcceptPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN, UINTN) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI AcceptCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }

TEST_F(FrontDeskTest, TheResetReminderWaitsForEnterThenResetsCold) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Input{.ReadKeyStroke = ReadKey};
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode{.MaxMode = 1};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Output{.OutputString = Write,
                                         .QueryMode = Query,
                                         .SetAttribute = Accept,
                                         .SetCursorPosition = AcceptPosition,
                                         .EnableCursor = AcceptCursor,
                                         .Mode = &Mode};
  gST->ConIn = &Input;
  gST->ConOut = &Output;
  mKeys = {{0, u'x'}, {SCAN_ESC, 0}, {0, u' '}, {0, CHAR_CARRIAGE_RETURN}, {0, u'y'}};
  mWritten.clear();
  ShowResetReminder();
  gST->ConIn = nullptr;
  gST->ConOut = nullptr;

  EXPECT_EQ(mKeys.size(), 1U);  // Enter was the last key read.
  UINTN Shown = 0;
  for (UINTN At = 0; (At = mWritten.find(u"Press ENTER to reset", At)) != Text::npos; ++At) ++Shown;
  EXPECT_EQ(Shown, 4U);
  EXPECT_NE(mWritten.find(u"Configuration changed. Reset to apply it Now."), Text::npos);
  EXPECT_THAT(Resets, ElementsAre(EfiResetCold));
}

TEST_F(FrontDeskTest, AConsoleWithoutGraphicsKeepsItsMode) {
  EXPECT_EQ(FrontPageSetConsoleMode(true), EFI_UNSUPPORTED);
}

// A display of two resolutions and a text console of two modes, which note what is set.
struct FakeConsole {
  static constexpr std::pair<UINT32, UINT32> kResolutions[] = {{800, 600}, {1024, 768}};
  static constexpr std::pair<UINTN, UINTN> kTextModes[] = {{80, 25}, {128, 40}};

  static FakeConsole& Of(void* Protocol, UINTN Offset) {
    return *reinterpret_cast<FakeConsole*>(static_cast<UINT8*>(Protocol) - Offset);
  }
  static EFI_STATUS EFIAPI QueryGraphics(EFI_GRAPHICS_OUTPUT_PROTOCOL*, UINT32 Mode, UINTN* Size,
                                         EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
    if (Mode >= std::size(kResolutions)) return EFI_INVALID_PARAMETER;
    gBS->AllocatePool(EfiBootServicesData, sizeof **Info, reinterpret_cast<void**>(Info));
    **Info = {.HorizontalResolution = kResolutions[Mode].first,
              .VerticalResolution = kResolutions[Mode].second};
    *Size = sizeof **Info;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetGraphics(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 Mode) {
    auto& Self = Of(This, offsetof(FakeConsole, Graphics));
    Self.GraphicsModes.push_back(Mode);
    Self.GraphicsMode.Mode = Mode;
    Self.Info = {.HorizontalResolution = kResolutions[Mode].first,
                 .VerticalResolution = kResolutions[Mode].second};
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI QueryText(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Mode, UINTN* Columns,
                                     UINTN* Rows) {
    if (Mode >= std::size(kTextModes)) return EFI_UNSUPPORTED;
    std::tie(*Columns, *Rows) = kTextModes[Mode];
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetText(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Mode) {
    auto& Self = Of(This, offsetof(FakeConsole, Text));
    Self.TextModes.push_back(Mode);
    Self.TextMode.Mode = static_cast<INT32>(Mode);
    return EFI_SUCCESS;
  }

  FakeConsole(UINT32 Resolution, INT32 Text) {
    GraphicsMode.Info = &Info;
    SetGraphics(&Graphics, Resolution);
    TextMode.Mode = Text;
    GraphicsModes.clear();
  }

  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE GraphicsMode{.MaxMode = 2};
  EFI_GRAPHICS_OUTPUT_PROTOCOL Graphics{QueryGraphics, SetGraphics, nullptr, &GraphicsMode};
  EFI_SIMPLE_TEXT_OUTPUT_MODE TextMode{.MaxMode = 2};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Text{
      .QueryMode = QueryText, .SetMode = SetText, .Mode = &TextMode};
  std::vector<UINT32> GraphicsModes;
  std::vector<UINTN> TextModes;
};

TEST_F(FrontDeskTest, TheSetupModeChangesTheResolutionOrOnlyTheTextMode) {
  mSettings.Values[PcdSetupVideoHorizontalResolution.Number] = 800;
  mSettings.Values[PcdSetupVideoVerticalResolution.Number] = 600;
  FakeConsole Console{1, 1};
  gST->ConsoleOutHandle = Install(Console.Graphics);
  Install(Console.Text, gST->ConsoleOutHandle);
  SAVED_CONSOLE_MODES Modes{};
  CaptureConsoleModes(Modes);
  EXPECT_EQ(Modes.BootScreenWidth, 1024U);
  EXPECT_EQ(Modes.BootTextColumns, 128U);

  // A new resolution: the display changes, and the settings follow.
  EXPECT_EQ(SetConsoleMode(Modes, true), EFI_SUCCESS);
  EXPECT_THAT(Console.GraphicsModes, ElementsAre(0U));
  EXPECT_EQ(mSettings.Values[PcdVideoHorizontalResolution.Number], 800U);
  EXPECT_EQ(mSettings.Values[PcdVideoVerticalResolution.Number], 600U);
  EXPECT_TRUE(Console.TextModes.empty());

  // The resolution already is the wanted one: only the text mode changes.
  EXPECT_EQ(SetConsoleMode(Modes, true), EFI_SUCCESS);
  EXPECT_THAT(Console.GraphicsModes, ElementsAre(0U));
  EXPECT_THAT(Console.TextModes, ElementsAre(0U));

  // Both are already right: nothing changes.
  EXPECT_EQ(SetConsoleMode(Modes, true), EFI_SUCCESS);
  EXPECT_THAT(Console.TextModes, ElementsAre(0U));

  // No display mode has the wanted resolution.
  Modes.BootScreenWidth = 640;
  EXPECT_EQ(SetConsoleMode(Modes, false), EFI_UNSUPPORTED);
  EXPECT_THAT(Console.GraphicsModes, ElementsAre(0U));
  gST->ConsoleOutHandle = nullptr;
}

}  // namespace
