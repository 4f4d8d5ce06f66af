// The resolution page between the real browser, a scripted user and fake graphics outputs.
#include <Host/FakeSettings.h>
#include <Host/FormTest.h>
#include <Host/HostTest.h>
#include <Library/HiiConfigLib.h>
#include <Protocol/GraphicsOutput.h>
#include <Settings.h>

#include "../BoardSetup.h"

namespace {

using testing::ElementsAre;

// A graphics output that lists fixed sizes, or fails to tell one.
struct FakeGop {
  static EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 Number, UINTN* Size,
                                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
    auto* Self = reinterpret_cast<FakeGop*>(This);
    if (Number >= Self->Sizes.size() || Number == Self->FailingMode) return EFI_DEVICE_ERROR;
    *Size = sizeof(**Info);
    *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(AllocZeroPool(*Size));
    (*Info)->HorizontalResolution = Self->Sizes[Number].Width;
    (*Info)->VerticalResolution = Self->Sizes[Number].Height;
    return EFI_SUCCESS;
  }

  explicit FakeGop(std::vector<RESOLUTION_ENTRY> List, UINT32 Failing = UINT32_MAX)
      : Sizes(std::move(List)), FailingMode(Failing) {
    Mode.MaxMode = static_cast<UINT32>(Sizes.size());
  }

  EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol{QueryMode, nullptr, nullptr, &Mode};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode{};
  std::vector<RESOLUTION_ENTRY> Sizes;
  UINT32 FailingMode;
};

constexpr PLATFORM_CONFIG k800x600{800, 600};

class BoardSetupTest : public FormTest {
 protected:
  BoardSetupTest() { Install(mSettings.Protocol()); }

  void Store(ByteSpan Bytes) { Variables.Set(kPlatformConfigName, kPlatformConfigGuid, Bytes); }
  std::optional<std::vector<UINT8>> Stored() {
    return Variables.Get(kPlatformConfigName, kPlatformConfigGuid);
  }
  void Start() { ASSERT_EQ(BoardSetupDxeImageEntry(gImageHandle, gST), EFI_SUCCESS); }
  void Run() { EXPECT_EQ(Browse(mBoardSetupHiiHandle), EFI_SUCCESS); }

  FakeSettings mSettings;
  FakeGop mGop{{{640, 480}, {800, 600}, {1024, 768}}};
};

TEST_F(BoardSetupTest, ReadsTheStoredRecordByItsSize) {
  struct Case {
    std::vector<UINT8> Bytes;
    UINT64 Flags;
    PLATFORM_CONFIG Config;
  };
  const Case kCases[] = {
      {{0x20, 0x03, 0, 0}, 0, {800, 0}},
      {{0x20, 0x03, 0, 0, 0x58, 0x02, 0, 0}, kPlatformConfigResolution, {800, 600}},
      {{0x20, 0x03, 0, 0, 0x58, 0x02, 0, 0, 9, 9},
       kPlatformConfigResolution | kPlatformConfigUnknownFields,
       {800, 600}},
  };
  for (const Case& Each : kCases) {
    Store(Each.Bytes);
    PLATFORM_CONFIG Config{1, 1};
    UINT64 Flags = 7;
    EXPECT_EQ(BoardSetupLoadConfig(Config, Flags), EFI_SUCCESS);
    EXPECT_EQ(Flags, Each.Flags) << Each.Bytes.size();
    EXPECT_EQ(Config.HorizontalResolution, Each.Config.HorizontalResolution);
    EXPECT_EQ(Config.VerticalResolution, Each.Config.VerticalResolution);
  }
}

TEST_F(BoardSetupTest, HandsAStoredResolutionToTheConsoleAtStart) {
  Store(BytesOf(k800x600));
  Start();
  EXPECT_EQ(mSettings.Values[PcdVideoHorizontalResolution.Number], 800U);
  EXPECT_EQ(mSettings.Values[PcdVideoVerticalResolution.Number], 600U);
}

TEST_F(BoardSetupTest, LeavesTheSettingsAloneWithoutAResolution) {
  Store(std::vector<UINT8>{1, 2, 3});
  Start();
  EXPECT_TRUE(mSettings.Written.empty());
}

TEST_F(BoardSetupTest, CommitsTheChosenModeForTheNextBoot) {
  Install(mGop.Protocol);
  Start();
  Look([](const Screen& Page) {
    EXPECT_EQ(Page.Title, u"QUAB Settings");
    EXPECT_EQ(Page[u"Preferred Resolution at Next Boot"].Text, u"Unset");
    EXPECT_THAT(Page[u"Change Preferred Resolution for Next Boot"].Options,
                ElementsAre(u"640x480", u"800x600", u"1024x768"));
    EXPECT_THAT(Page.Prompts(),
                ElementsAre(u"Preferred Resolution at Next Boot",
                            u"Change Preferred Resolution for Next Boot",
                            u"Commit Changes and Exit", u"Discard Changes and Exit"));
  });
  Pick(u"Change Preferred Resolution for Next Boot", u"800x600");
  Choose(u"Commit Changes and Exit");
  Run();
  EXPECT_EQ(Stored(), (std::vector<UINT8>{0x20, 0x03, 0, 0, 0x58, 0x02, 0, 0}));

  Look([](const Screen& Page) {
    EXPECT_EQ(Page[u"Preferred Resolution at Next Boot"].Text, u"800x600");
    EXPECT_EQ(Page[u"Change Preferred Resolution for Next Boot"].Number, 1U);
  });
  Run();
}

TEST_F(BoardSetupTest, DiscardLeavesTheVariableAsItWas) {
  Install(mGop.Protocol);
  Start();
  Pick(u"Change Preferred Resolution for Next Boot", u"1024x768");
  Choose(u"Discard Changes and Exit");
  Run();
  EXPECT_FALSE(Stored());
}

TEST_F(BoardSetupTest, WaitsForAnOutputThatListsAllItsModes) {
  FakeGop Broken{{{640, 480}, {800, 600}}, 1};
  Install(Broken.Protocol);
  Start();
  Look([](const Screen& Page) {
    EXPECT_THAT(Page.Prompts(),
                ElementsAre(u"Preferred Resolution at Next Boot", u"Commit Changes and Exit",
                            u"Discard Changes and Exit"));
  });
  Run();
  // Without a list nothing can be committed.
  const CHAR16* Progress = nullptr;
  const PoolString Header = HiiConstructConfigHdr(kPlatformConfigGuid, kFormStateName, nullptr);
  const PoolString Text = AppendFormatted(Header.CStr(), u"&OFFSET=0020&WIDTH=0004&VALUE=00000000");
  EXPECT_EQ(BoardSetupRouteConfig(nullptr, Text.CStr(), &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Progress, Text.CStr());
  EXPECT_FALSE(Stored());

  Install(mGop.Protocol);
  Look([](const Screen& Page) {
    EXPECT_THAT(Page[u"Change Preferred Resolution for Next Boot"].Options,
                ElementsAre(u"640x480", u"800x600", u"1024x768"));
  });
  Run();
}

TEST_F(BoardSetupTest, RefusesAnotherVarstore) {
  Start();
  const PoolString Other = HiiConstructConfigHdr(kPlatformConfigGuid, u"Other", nullptr);
  const CHAR16* Progress = nullptr;
  EFI_STRING Results = nullptr;
  EXPECT_EQ(BoardSetupExtractConfig(nullptr, Other.CStr(), &Progress, &Results), EFI_NOT_FOUND);
  EXPECT_EQ(BoardSetupRouteConfig(nullptr, Other.CStr(), &Progress), EFI_NOT_FOUND);
}

TEST_F(BoardSetupTest, UnloadRemovesThePage) {
  Install(mGop.Protocol);
  Start();
  ASSERT_NE(LoadedImage.Unload, nullptr);
  const EFI_HII_HANDLE Handle = mBoardSetupHiiHandle;
  EXPECT_EQ(LoadedImage.Unload(gImageHandle), EFI_SUCCESS);
  const auto Handles = HiiGetAllHandles();
  EXPECT_EQ(std::ranges::find(Handles, Handle), Handles.end());
  void* Access = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(gImageHandle, &EFI_HII_CONFIG_ACCESS_PROTOCOL::kGuid, &Access),
            EFI_UNSUPPORTED);
}

}  // namespace
