// Booting an option: its number, BootCurrent, the expansion of its path and the image's start.
#include <map>

#include <Guid/FileInfo.h>
#include <IndustryStandard/PeImage.h>
#include <Protocol/BlockIo.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

#include "BootManagerTest.h"
#include "Internal.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// The smallest file that the boot accepts as an image of this subsystem.
Bytes ImageFile(UINT16 Subsystem) {
  constexpr UINT32 kPeHeader = 0x40;
  Bytes File(kPeHeader + 0x108);
  std::memcpy(File.data(), "MZ", 2);
  std::memcpy(File.data() + 0x3C, &kPeHeader, 4);
  std::memcpy(File.data() + kPeHeader, "PE\0\0", 4);
  const UINT16 Magic = EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  std::memcpy(File.data() + kPeHeader + 0x18, &Magic, 2);
  std::memcpy(File.data() + kPeHeader + 0x5C, &Subsystem, 2);
  return File;
}

// A volume whose files are known by their whole names.
struct FakeVolume {
  struct Open {
    EFI_FILE_PROTOCOL Protocol;
    const Bytes* Data;  // Null for the root.
  };

  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*, EFI_FILE_PROTOCOL** Root) {
    *Root = &NewHandle(nullptr)->Protocol;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI OpenFile(EFI_FILE_PROTOCOL*, EFI_FILE_PROTOCOL** New, const CHAR16* Name,
                                    UINT64, UINT64) {
    const auto Found = mFiles.find(Name);
    if (Found == mFiles.end()) return EFI_NOT_FOUND;
    *New = &NewHandle(&Found->second)->Protocol;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL* File) {
    std::erase_if(mOpen, [File](const auto& Item) { return &Item->Protocol == File; });
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL* File, UINTN* Size, void* Buffer) {
    const Bytes& Data = *reinterpret_cast<Open*>(File)->Data;
    *Size = std::min(*Size, Data.size());
    std::memcpy(Buffer, Data.data(), *Size);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL* File, const EFI_GUID*, UINTN* Size,
                                   void* Buffer) {
    constexpr UINTN kNeeded = SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16);
    if (std::exchange(*Size, kNeeded) < kNeeded) return EFI_BUFFER_TOO_SMALL;
    const Bytes* const Data = reinterpret_cast<Open*>(File)->Data;
    auto* const Info = static_cast<EFI_FILE_INFO*>(Buffer);
    Info->Size = kNeeded;
    Info->FileSize = Data != nullptr ? Data->size() : 0;
    Info->Attribute = Data != nullptr ? 0 : EFI_FILE_DIRECTORY;
    return EFI_SUCCESS;
  }

  static Open* NewHandle(const Bytes* Data) {
    auto& Added = mOpen.emplace_back(std::make_unique<Open>());
    Added->Protocol = {
        .Revision = 1, .Open = OpenFile, .Close = Close, .Read = Read, .GetInfo = GetInfo};
    Added->Data = Data;
    return Added.get();
  }

  static inline std::map<std::u16string, Bytes> mFiles;
  static inline std::vector<std::unique_ptr<Open>> mOpen;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol{1, OpenVolume};
};

struct StartedImage {
  std::u16string Path;
  std::optional<Bytes> BootCurrent;
  Bytes LoadOptions;
  EFI_HANDLE Parent;
  UINTN Watchdog;
};

class BootTest : public BootManagerTest {
 protected:
  BootTest() {
    mTest = this;
    gBS->LoadImage = LoadImage;
    gBS->StartImage = StartImage;
    // Nobody repairs drivers here: the browser is asked for, and there is no driver health.
    static EFI_FORM_BROWSER2_PROTOCOL Browser{};
    Install(EFI_FORM_BROWSER2_PROTOCOL::kGuid, &Browser);
  }

  EFI_HANDLE AddVolume(const Bytes& Path, std::map<std::u16string, Bytes> Files) {
    FakeVolume::mFiles = std::move(Files);
    const EFI_HANDLE Handle = Install(mVolume.Protocol);
    Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, Path.data(), Handle);
    return Handle;
  }

  void Boot(LOAD_OPTION_RECORD& Option) { BmBootLoadOption(&Option); }

  LOAD_OPTION_RECORD Option(const Bytes& Path, const Bytes& Data = {}) {
    LOAD_OPTION_RECORD Record{};
    EXPECT_EQ(BmInitLoadOption(&Record, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, 1,
                               u"Disk", AsPath(Path), Data.empty() ? nullptr : Data.data(),
                               static_cast<UINT32>(Data.size())),
              EFI_SUCCESS);
    return Record;
  }

  std::vector<StartedImage> Started;
  EFI_STATUS ReturnStatus = EFI_ABORTED;

 private:
  static EFI_STATUS EFIAPI LoadImage(BOOLEAN, EFI_HANDLE Parent,
                                     const EFI_DEVICE_PATH_PROTOCOL* Path, const void*, UINTN,
                                     EFI_HANDLE* Image) {
    auto& Loaded = mTest->mLoaded.emplace_back(std::make_unique<EFI_LOADED_IMAGE_PROTOCOL>());
    Loaded->ParentHandle = Parent;
    *Image = Install(*Loaded);
    mTest->mPaths[*Image] = DevicePathAsText(Path, false, false).CStr();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI StartImage(EFI_HANDLE Image, UINTN*, CHAR16**) {
    EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
    HandleProtocol(Image, Loaded);
    const auto* const Options = static_cast<const UINT8*>(Loaded->LoadOptions);
    mTest->Started.push_back({mTest->mPaths[Image], mTest->Global(u"BootCurrent"),
                              Bytes(Options, Options + Loaded->LoadOptionsSize),
                              Loaded->ParentHandle, mTest->WatchdogSeconds});
    return mTest->ReturnStatus;
  }

  static inline BootTest* mTest = nullptr;
  FakeVolume mVolume;
  std::vector<std::unique_ptr<EFI_LOADED_IMAGE_PROTOCOL>> mLoaded;
  std::map<EFI_HANDLE, std::u16string> mPaths;
};

constexpr CHAR16 kBootFile[] = u"\\EFI\\BOOT\\BOOTX64.EFI";

TEST_F(BootTest, AnOptionEqualToAStoredOneBootsUnderItsNumber) {
  const Bytes Disk = PciPath({3});
  AddVolume(Disk, {{kBootFile, ImageFile(EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION)}});
  SetGlobal(u"BootOrder", Order({3}));
  SetGlobal(u"Boot0003", StoredOption(1, u"Disk", Disk, kMarker));
  const UINTN Variables = this->Variables.All.size();

  LOAD_OPTION_RECORD Record = Option(Disk, kMarker);
  Boot(Record);
  ASSERT_EQ(Started.size(), 1U);
  EXPECT_EQ(Started[0].Path, u"Pci(0x3,0x0)/\\EFI\\BOOT\\BOOTX64.EFI");
  EXPECT_EQ(Started[0].BootCurrent, Order({3}));
  EXPECT_TRUE(Started[0].LoadOptions.empty()) << "the marker reached the image";
  EXPECT_EQ(Started[0].Parent, nullptr);
  EXPECT_EQ(Started[0].Watchdog, 300U);
  EXPECT_EQ(WatchdogSeconds, 0U);
  EXPECT_EQ(Record.Status, EFI_ABORTED);
  EXPECT_EQ(Global(u"BootCurrent"), std::nullopt);
  EXPECT_EQ(this->Variables.All.size(), Variables) << "a variable was left behind";
  EXPECT_THAT(Log(), HasSubstr("[Bds]Booting Disk\r\n"));
  EXPECT_THAT(Log(),
              HasSubstr("[Bds] Expand Pci(0x3,0x0) -> Pci(0x3,0x0)/\\EFI\\BOOT\\BOOTX64.EFI\r\n"));
  EXPECT_THAT(Log(), HasSubstr("Image Return Status = Aborted\r\n"));
  BmFreeLoadOption(&Record);
}

TEST_F(BootTest, AnUnknownOptionBootsUnderATemporaryNumberOutsideTheOrder) {
  const Bytes Disk = PciPath({4});
  AddVolume(Disk, {{kBootFile, ImageFile(EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION)}});
  SetGlobal(u"BootOrder", Order({0}));
  SetGlobal(u"Boot0000", StoredOption(1, u"Other", PciPath({9})));
  LOAD_OPTION_RECORD Record = Option(Disk, {1, 2});
  Boot(Record);
  ASSERT_EQ(Started.size(), 1U);
  EXPECT_EQ(Started[0].BootCurrent, Order({1}));
  EXPECT_EQ(Started[0].LoadOptions, (Bytes{1, 2}));
  EXPECT_EQ(Global(u"Boot0001"), StoredOption(1, u"Disk", Disk, {1, 2}));
  EXPECT_EQ(Global(u"BootOrder"), Order({0}));
  EXPECT_EQ(Record.OptionNumber, LOAD_OPTION_NUMBER_UNASSIGNED);
  BmFreeLoadOption(&Record);
}

TEST_F(BootTest, WithoutVariableServicesTheOptionStillBoots) {
  const Bytes Disk = PciPath({4});
  AddVolume(Disk, {{kBootFile, ImageFile(EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION)}});
  gRT->GetVariable = [](const CHAR16*, const EFI_GUID*, UINT32*, UINTN*, void*)
                         EFIAPI { return EFI_NOT_AVAILABLE_YET; };
  gRT->SetVariable = [](const CHAR16*, const EFI_GUID*, UINT32, UINTN, const void*)
                         EFIAPI { return EFI_NOT_AVAILABLE_YET; };
  LOAD_OPTION_RECORD Record = Option(Disk);
  ReturnStatus = EFI_SUCCESS;
  Boot(Record);
  ASSERT_EQ(Started.size(), 1U);
  EXPECT_EQ(Record.Status, EFI_SUCCESS);
  EXPECT_THAT(Log(), HasSubstr("[Bds] No variable services"));
  BmFreeLoadOption(&Record);
}

TEST_F(BootTest, OnlyApplicationsAreStarted) {
  const Bytes Disk = PciPath({4});
  AddVolume(Disk, {{kBootFile, ImageFile(EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER)}});
  LOAD_OPTION_RECORD Record = Option(Disk);
  Boot(Record);
  EXPECT_TRUE(Started.empty());
  EXPECT_EQ(Record.Status, EFI_NOT_FOUND);
  EXPECT_THAT(Log(), HasSubstr("[Bds] Expand Pci(0x4,0x0) -> \r\n"));
  BmFreeLoadOption(&Record);
}

TEST_F(BootTest, LegacyPathsGoToTheHookOrAreUnsupported) {
  static LOAD_OPTION_RECORD* Booted = nullptr;
  const auto BbsPath = [](UINT8 SubType) {
    const BBS_BBS_DEVICE_PATH Node{
        {BBS_DEVICE_PATH, SubType, {sizeof(BBS_BBS_DEVICE_PATH) + 1, 0}}, BBS_TYPE_HARDDRIVE, 0};
    Bytes Path(reinterpret_cast<const UINT8*>(&Node), reinterpret_cast<const UINT8*>(&Node + 1));
    Path.push_back(0);  // The empty description.
    const auto* const End = reinterpret_cast<const UINT8*>(&kEndDevicePathNode);
    Path.insert(Path.end(), End, End + sizeof kEndDevicePathNode);
    return Path;
  };
  for (const UINT8 SubType : {BBS_BBS_DP, UINT8{2}}) {
    for (const bool WithHook : {false, true}) {
      Booted = nullptr;
      BmLegacyHooks.Boot = WithHook ? [](LOAD_OPTION_RECORD* Record) { Booted = Record; } : nullptr;
      LOAD_OPTION_RECORD Record = Option(BbsPath(SubType));
      Boot(Record);
      const bool Handed = WithHook && SubType == BBS_BBS_DP;
      EXPECT_EQ(Booted != nullptr, Handed);
      if (!Handed) EXPECT_EQ(Record.Status, EFI_UNSUPPORTED);
      BmFreeLoadOption(&Record);
    }
  }
  EXPECT_TRUE(Started.empty());
}

TEST_F(BootTest, TheFilePathShortFormPrefersRemovableMedia) {
  static EFI_BLOCK_IO_MEDIA Fixed{.MediaId = 1, .RemovableMedia = false, .BlockSize = 512};
  static EFI_BLOCK_IO_MEDIA Removable{.MediaId = 1, .RemovableMedia = true, .BlockSize = 512};
  static EFI_BLOCK_IO_PROTOCOL FixedIo{.Revision = 1, .Media = &Fixed};
  static EFI_BLOCK_IO_PROTOCOL RemovableIo{.Revision = 1, .Media = &Removable};
  const Bytes First = PciPath({1});
  const Bytes Second = PciPath({2});
  const Bytes Third = PciPath({3});
  const std::map<std::u16string, Bytes> Files{{u"\\app.efi", Bytes{}}};
  Install(FixedIo, AddVolume(First, Files));
  AddVolume(Second, Files);
  Install(RemovableIo, AddVolume(Third, Files));

  Bytes ShortForm(4);
  ShortForm[0] = MEDIA_DEVICE_PATH;
  ShortForm[1] = MEDIA_FILEPATH_DP;
  const Bytes Name = Utf16(u"\\app.efi");
  ShortForm.insert(ShortForm.end(), Name.begin(), Name.end());
  ShortForm[2] = static_cast<UINT8>(ShortForm.size());
  const auto* const End = reinterpret_cast<const UINT8*>(&kEndDevicePathNode);
  ShortForm.insert(ShortForm.end(), End, End + sizeof kEndDevicePathNode);

  std::vector<std::u16string> Expansions;
  PoolDevicePath Full;
  while ((Full = PoolDevicePath{BmExpandNextDevicePath(AsPath(ShortForm), Full.Get())})) {
    Expansions.emplace_back(DevicePathAsText(Full.Get(), false, false).CStr());
  }
  EXPECT_THAT(Expansions, ElementsAre(u"Pci(0x3,0x0)/\\app.efi", u"Pci(0x1,0x0)/\\app.efi",
                                      u"Pci(0x2,0x0)/\\app.efi"));
}

TEST_F(BootTest, ThePartitionCacheKeepsTheTwelveLatestInFront) {
  PoolDevicePath Cache;
  std::vector<Bytes> Paths;
  for (UINT8 Device = 1; Device <= 13; ++Device) Paths.push_back(PciPath({Device, 1}));
  for (const Bytes& Path : Paths) BmPrependCachedDevicePath(Cache, AsPath(Path));
  BmPrependCachedDevicePath(Cache, AsPath(Paths[2]));
  const PoolString Text = DevicePathAsText(Cache.Get(), false, false);
  std::u16string Expected = u"Pci(0x3,0x0)/Pci(0x1,0x0)";
  for (UINT8 Device = 13; Device >= 2; --Device) {
    if (Device == 3) continue;
    Expected += u",Pci(0x" + std::u16string(1, Device < 10 ? u'0' + Device : u'A' + Device - 10) +
                u",0x0)/Pci(0x1,0x0)";
  }
  EXPECT_EQ(std::u16string{Text.CStr()}, Expected);
}

TEST_F(BootTest, InstancesMatchWholeInMultiPathsAndByPrefixWhenDeleted) {
  PoolDevicePath Multi =
      UtilAppendDevicePathInstance(AsPath(PciPath({1, 2})), AsPath(PciPath({3})));
  EXPECT_TRUE(BmDevicePathInMultiInstance(Multi.Get(), AsPath(PciPath({3}))));
  EXPECT_FALSE(BmDevicePathInMultiInstance(Multi.Get(), AsPath(PciPath({1}))));
  EXPECT_FALSE(BmDevicePathInMultiInstance(Multi.Get(), AsPath(PciPath({3, 4}))));
  EXPECT_FALSE(BmDevicePathInMultiInstance(nullptr, AsPath(PciPath({3}))));

  const PoolDevicePath Left{BmDeleteDevicePathInstance(Multi.Get(), AsPath(PciPath({1})))};
  EXPECT_EQ(std::u16string{DevicePathAsText(Left.Get(), false, false).CStr()}, u"Pci(0x3,0x0)");
  EXPECT_EQ(BmDeleteDevicePathInstance(Left.Get(), AsPath(PciPath({3}))), nullptr);
  EXPECT_EQ(BmDeleteDevicePathInstance(Multi.Get(), nullptr), Multi.Get());
}

}  // namespace
