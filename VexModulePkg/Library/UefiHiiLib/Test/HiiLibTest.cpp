// The package builders and the HII library, on the real HII database.
#include <Guid/GlobalVariable.h>
#include <Host/FormTest.h>
#include <Host/HostTest.h>
#include <Library/HiiConfigLib.h>
#include <Library/HiiFontBuilder.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/HiiStringBuilder.h>
#include <Library/HiiWalk.h>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using Bytes = std::vector<UINT8>;

constexpr EFI_GUID kGuid = "00112233-4455-6677-8899-AABBCCDDEEFF"_guid;
constexpr EFI_GUID kOtherGuid = "10112233-4455-6677-8899-AABBCCDDEEFF"_guid;

constexpr HiiText kEnglish[] = {{2, u"Two"}, {3, u"Three"}, {300, WithCrLf(u"a\n\u2191")}};
constexpr HiiText kFrench[] = {{3, u"Trois"}};
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kEnglish},
                                      {"fr-FR", u"Français", kFrench, kEnglish},
                                      {"de", u"Deutsch"},
                                      {"x-UEFI-ns", u"Keywords"}};
constexpr HiiPackages kStrings = StringPackages<kLanguages>();
constexpr HiiLanguage kKeywords[] = {{"x-UEFI-ns", u"K", kFrench}};

template <const EFI_GUID& kFormSetGuid>
constexpr HiiPackages kForms = Ifr::FormPackage([] {
  using namespace Ifr;
  return FormSet({kFormSetGuid, 2, 3, kHiiPlatformSetupFormSetGuid},
                 Form(1, 2, Label(7), Subtitle(2)),
                 Form(2, 2, Label(7), Subtitle(2), Label(kIfrEndLabel), Subtitle(3)));
});

Bytes Copy(std::span<const UINT8> Source) { return {Source.begin(), Source.end()}; }

class HiiLibTest : public FormTest {
 protected:
  std::u16string Fetch(EFI_STRING_ID Id, const CHAR8* Language = nullptr) const {
    const PoolString Text = HiiFetchString(Handle, Id, Language);
    return Text ? Text.CStr() : u"(null)";
  }
  std::vector<std::u16string> Prompts(const EFI_GUID& FormSet, EFI_FORM_ID Form) {
    std::vector<std::u16string> Seen;
    Look([&](const Screen& Page) { Seen = Page.Prompts(); });
    EXPECT_EQ(Browse(Handle, &FormSet, Form), EFI_SUCCESS);
    return Seen;
  }

  EFI_HII_HANDLE Handle =
      HiiPublishPackages(kGuid, nullptr, {kStrings, kForms<kGuid>, kForms<kOtherGuid>});
};

TEST_F(HiiLibTest, BuildersWriteTheStandardEncodings) {
  Bytes Strings = {70, 0, 0, 4, 56, 0, 0, 0, 56, 0, 0, 0};
  Strings.resize(44);
  Strings.insert(Strings.end(),
                 {1,    0, 'x', '-',  'U', 'E', 'F', 'I', '-', 'n', 's', 0, 0x14, 'K', 0, 0, 0,
                  0x21, 1, 0,   0x14, 'T', 0,   'r', 0,   'o', 0,   'i', 0, 's',  0,   0, 0, 0});
  Strings[0] = Strings.size();
  EXPECT_EQ(Copy(StringPackages<kKeywords>().Bytes()), Strings);

  using namespace Ifr;
  EXPECT_THAT(SuppressIf(!Equals(0x102, 3) || Always(),
                         Numeric<UINT16>({1, 2, 3, kCallback, {4, 5}}, {6, 7}, Default<UINT16>(8))),
              ElementsAreArray<UINT8>({0x0A, 0x82, 0x12, 6,    2, 1,    3, 0,    0x17, 2, 0x46, 2,
                                       0x16, 2,    0x07, 0x94, 2, 0,    3, 0,    1,    0, 4,    0,
                                       5,    0,    4,    0x11, 6, 0,    7, 0,    0,    0, 0x5B, 7,
                                       0,    0,    1,    8,    0, 0x29, 2, 0x29, 2}));

  static constexpr EFI_NARROW_GLYPH kGlyphs[] = {{u'\u05D0', 0, {9}}};
  Bytes Font = {30, 0, 0, 7, 1, 0, 0, 0, 0xD0, 5, 0, 9};
  Font.resize(30);
  EXPECT_EQ(Copy(SimpleFontPackage<kGlyphs>().Bytes()), Font);
}

TEST_F(HiiLibTest, FetchesInTheRequestedThenThePlatformThenTheFirstLanguage) {
  EXPECT_STREQ(HiiGetLanguageList(Handle).CStr(), "en-US;fr-FR;de;x-UEFI-ns");
  EXPECT_EQ(Fetch(3), u"Three");
  EXPECT_EQ(Fetch(300), u"a\r\n\u2191");
  EXPECT_EQ(Fetch(4), u"(null)");
  Variables.Set(u"PlatformLang", kGlobalVariableGuid, AsBytes("fr-FR", 5));
  EXPECT_EQ(Fetch(3), u"Trois");
  EXPECT_EQ(Fetch(2), u"Two");
  EXPECT_EQ(Fetch(3, "en"), u"Three");
  EXPECT_EQ(Fetch(3, "de"), u"(null)");
  EXPECT_FALSE(HiiFetchStringIn(Handle, 3, "en"));
}

TEST_F(HiiLibTest, StoresInEveryLanguageButTheKeywords) {
  EXPECT_EQ(HiiStoreString(Handle, 0, u"New"), 301);
  EXPECT_EQ(HiiStoreString(Handle, 2, u"Second"), 2);
  EXPECT_EQ(Fetch(301, "de"), u"New");
  EXPECT_EQ(Fetch(2, "fr"), u"Second");
  EXPECT_EQ(Fetch(301, "x-UEFI-ns"), u"(null)");
  const EFI_HII_HANDLE Keywords =
      HiiPublishPackages(kOtherGuid, nullptr, {StringPackages<kKeywords>()});
  EXPECT_EQ(HiiStoreString(Keywords, 3, u"New"), 0);

  // A batch names the languages itself: only those get the string.
  const EFI_STRING_ID Batched = HiiStoreStringIn(Handle, 0, u"Batch", "fr-FR;x-UEFI-ns");
  EXPECT_EQ(Batched, 302);
  EXPECT_EQ(Fetch(Batched, "fr"), u"Batch");
  EXPECT_EQ(Fetch(Batched, "de"), u"(null)");
  EXPECT_EQ(HiiStoreStringIn(Handle, 0, u"Batch", "x-UEFI-ns"), 0);
}

TEST_F(HiiLibTest, DatabaseListsInOrderAndUpdatesOnlyTheTypesGiven) {
  EXPECT_EQ(HiiPublishPackages(kOtherGuid, nullptr, {}), nullptr);
  EXPECT_EQ(HiiPublishPackages(kGuid, nullptr, {kStrings}), nullptr);
  HiiPage Page;
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access{};
  ASSERT_EQ(Page.Publish(kGuid, Access, kGuid, {kStrings}), EFI_SUCCESS);
  EXPECT_EQ(HiiPage{}.Publish(kGuid, Access, kGuid, {kStrings}), EFI_ALREADY_STARTED);
  EFI_HII_HANDLE WithPath = nullptr;
  UINTN Size = sizeof WithPath;
  gHiiDatabase->ListPackageLists(gHiiDatabase, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &Size,
                                 &WithPath);
  EXPECT_EQ(WithPath, Page.HiiHandle);

  const EFI_STRING_ID Added = HiiStoreString(Handle, 0, u"New");
  PoolPtr<EFI_HII_PACKAGE_LIST_HEADER> List;
  ASSERT_EQ(HiiBuildPackageList(kGuid, {kStrings}, List), EFI_SUCCESS);
  ASSERT_EQ(gHiiDatabase->UpdatePackageList(gHiiDatabase, Handle, List.Get()), EFI_SUCCESS);
  EXPECT_EQ(Fetch(Added), u"(null)");
  PoolBytes FormSets;
  ASSERT_EQ(HiiGetFormSetOpCodes(Handle, FormSets), EFI_SUCCESS);
  EXPECT_EQ(FormSets.size(), 2U * 39);
  EXPECT_TRUE(FormSetHasClass(*IfrCast<EFI_IFR_FORM_SET>(*IfrOpCodes{FormSets}.begin()),
                              kHiiPlatformSetupFormSetGuid));
  EXPECT_EQ(HiiGetFormSetOpCodes(Page.HiiHandle, FormSets), EFI_NOT_FOUND);

  List->PackageLength -= sizeof kHiiEndPackage + 1;
  EXPECT_EQ(gHiiDatabase->UpdatePackageList(gHiiDatabase, Handle, List.Get()),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(std::ranges::equal(HiiGetAllHandles(), std::array{Handle, Page.HiiHandle}));
  EXPECT_EQ(Page.Withdraw(), EFI_SUCCESS);
  EXPECT_EQ(HiiGetAllHandles().size(), 1U);
  EXPECT_ASSERTION(HiiRemovePackageList(WithPath), "EFI_ERROR");
}

TEST_F(HiiLibTest, AppendersSurviveGrowthAndRefuseLongOpCodes) {
  const auto Options = HiiNewOpCodeHandle();
  const auto Target = HiiNewOpCodeHandle();
  for (int Count = 0; Count < 75; ++Count) {
    HiiAppendOneOfOptionOpCode(*Options, 2, 0x10, EFI_IFR_TYPE_NUM_SIZE_16, 0x99991234);
  }
  const UINT8* OneOf = HiiAppendOneOfOpCode(*Target, {1, 2, 3}, EFI_IFR_NUMERIC_SIZE_2, *Options);
  EXPECT_EQ(Target->BufferSize, 512U + 600 + 512);
  EXPECT_THAT(Copy({OneOf, 28}),
              ElementsAreArray<UINT8>({5, 0x94, 2, 0, 3, 0, 1, 0, 0, 0, 0,    0, 0,    1,
                                       0, 0,    0, 0, 0, 0, 9, 8, 2, 0, 0x10, 1, 0x34, 0x12}));
  EXPECT_EQ(HiiAppendGotoFormSetOpCode(*Target, {0, 0, kGuid, 0}, {})[1], 33);
  EXPECT_EQ(HiiAppendGotoFormSetOpCode(*Target, {0, 0, kGuid, 5}, {})[1], 35);
  EXPECT_THAT(Copy({HiiAppendNumericOpCode(*Target, {}, 0, {1, 2, 3}) + 13, 4}),
              ElementsAre(0, 1, 2, 3));
  UINT8 Template[128];
  EXPECT_ASSERTION(HiiAppendOpCode(*Target, Template, 1, sizeof Template), "kMaxLength");
}

TEST_F(HiiLibTest, SpliceReplacesOrInsertsWithinOneForm) {
  const HiiFormUpdate Update{7};
  HiiAppendSubtitleOpCode(*Update, HiiStoreString(Handle, 0, u"New"));
  EXPECT_EQ(Update.Apply(Handle, kGuid, 1), EFI_NOT_FOUND) << "the end label is another form's";
  EXPECT_EQ(Update.Apply(Handle, kGuid, 3), EFI_NOT_FOUND);
  EXPECT_EQ(Update.Apply(Handle, kGuid, 2), EFI_SUCCESS);
  EXPECT_EQ(Update.Apply(Handle, kGuid, 2), EFI_SUCCESS);
  EXPECT_THAT(Prompts(kGuid, 1), ElementsAre(u"Two"));
  EXPECT_THAT(Prompts(kGuid, 2), ElementsAre(u"New", u"Three"));
  EXPECT_THAT(Prompts(kOtherGuid, 2), ElementsAre(u"Two", u"Three"));
  EXPECT_EQ(HiiUpdateFormOpCodes(Handle, kGuid, 1, *Update, nullptr), EFI_SUCCESS);
  EXPECT_THAT(Prompts(kGuid, 1), ElementsAre(u"New", u"Two"));
}

TEST_F(HiiLibTest, HeadersAreLowerCaseAndMatchWithoutThePath) {
  const std::u16string Header = HiiConstructConfigHdr(kGuid, u"AZ", nullptr).CStr();
  EXPECT_EQ(Header, u"GUID=33221100554477668899aabbccddeeff&NAME=0041005a&PATH=");
  EXPECT_FALSE(HiiConstructConfigHdr(kGuid, u"AZ", NewHandle()));
  EXPECT_TRUE(HiiConfigHdrMatches((Header + u"7fff0400&OFFSET=0").c_str(), kGuid, u"AZ"));
  EXPECT_FALSE(HiiConfigHdrMatches(Header.c_str(), kGuid, u"A"));
  EXPECT_FALSE(HiiConfigHdrMatches(Header.c_str(), kOtherGuid, u"AZ"));
  EXPECT_FALSE(HiiConfigHdrMatches(Header.substr(0, Header.size() - 1).c_str(), kGuid, u"AZ"));
}

TEST_F(HiiLibTest, RoutingConvertsBlocksAndRejectsBadText) {
  const std::u16string Header{kHiiPlaceholderHeader};
  Bytes Block = {1, 2, 0xAB, 4};
  const CHAR16* Progress = nullptr;
  const auto Answer = [&](const std::u16string& Elements) -> std::u16string {
    PoolPtr<CHAR16> Results;
    const EFI_STATUS Status = HiiAnswerConfigRequest(
        kGuid, u"A", nullptr, Block, (Header + Elements).c_str(), &Progress, Results.Put());
    return Status == EFI_DEVICE_ERROR ? u"beyond"
                                      : std::u16string{Results.Get()}.substr(Header.size() - 2);
  };
  EXPECT_EQ(Answer(u"&OFFSET=1&WIDTH=02&OFFSET=0&WIDTH=1"),
            u"00&OFFSET=1&WIDTH=02&VALUE=ab02&OFFSET=0&WIDTH=1&VALUE=01");
  EXPECT_EQ(Answer(u""), u"&OFFSET=0&WIDTH=0000000000000004&VALUE=04ab0201");
  EXPECT_EQ(Answer(u"&OFFSET=3&WIDTH=2"), u"beyond");

  UINTN Size = Block.size();
  const auto Apply = [&](const CHAR16* Elements) {
    return gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, (Header + Elements).c_str(),
                                            Block.data(), &Size, &Progress);
  };
  EXPECT_EQ(Apply(u"&OFFSET=0&WIDTH=3&VALUE=Fe1"), EFI_SUCCESS);
  for (const CHAR16* Bad : {u"&OFFSET=0&WIDTH=1", u"&OFFSET=0&WIDTH=1&VALUE=g",
                            u"&OFFSET=ffffffffffffffff&WIDTH=2&VALUE=0"}) {
    EXPECT_EQ(Apply(Bad), EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ(Apply(u"&OFFSET=0&WIDTH=1&VALUE=0&OFFSET=4&WIDTH=2&VALUE=0"), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 6U);
  EXPECT_THAT(Block, ElementsAre(0xE1, 0x0F, 0, 4));
}

}  // namespace
