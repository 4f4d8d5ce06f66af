// LoadImage from a path: through a simple file system, a load-file protocol, or neither.
#include <Guid/FileInfo.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

#include "CoreFixture.h"
#include "DxeCoreProbe.h"

namespace {

constexpr char16_t kDirectory[] = u"EFI";
constexpr char16_t kFileName[] = u"probe.efi";

// A device with a path of one vendor node, which offers its file by the protocols under test.
struct FakeDevice {
  struct {
    VENDOR_DEVICE_PATH Vendor;
    EFI_DEVICE_PATH_PROTOCOL End;
  } Path{{kNodeHeader<VENDOR_DEVICE_PATH>, "B7E3F1A2-0C54-4D8E-9A61-2F0D7C3B5E48"_guid},
         kEndDevicePathNode};
  EFI_HANDLE Handle = nullptr;
};

// The path of the device, then one file-path node for each name.
Bytes FilePath(const FakeDevice& Device, std::initializer_list<std::u16string_view> Names) {
  Bytes Path = Raw(Device.Path.Vendor);
  for (const std::u16string_view Name : Names) {
    const UINT16 Length = sizeof(FILEPATH_DEVICE_PATH) + (Name.size() + 1) * sizeof(CHAR16);
    const EFI_DEVICE_PATH_PROTOCOL Header{
        MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {static_cast<UINT8>(Length), 0}};
    const Bytes Node = Raw(Header);
    Path.insert(Path.end(), Node.begin(), Node.end());
    const auto* const Text = reinterpret_cast<const UINT8*>(Name.data());
    Path.insert(Path.end(), Text, Text + Name.size() * sizeof(CHAR16));
    Path.insert(Path.end(), {0, 0});
  }
  const Bytes End = Raw(kEndDevicePathNode);
  Path.insert(Path.end(), End.begin(), End.end());
  return Path;
}

// One directory that holds one file. The root, the directory and the file are one object each.
class FakeFileSystem {
 public:
  explicit FakeFileSystem(Bytes File) : mFile(std::move(File)) { mSelf = this; }

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol{0x00010000, OpenVolume};
  UINTN OpenCount = 0;

 private:
  struct Node : EFI_FILE_PROTOCOL {
    int Depth;
  };

  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*, EFI_FILE_PROTOCOL** Root) {
    ++mSelf->OpenCount;
    *Root = &mSelf->mNodes[0];
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** New,
                                const CHAR16* Name, UINT64 Mode, UINT64) {
    const int Depth = static_cast<Node*>(This)->Depth;
    const std::u16string_view Wanted = Depth == 0 ? kDirectory : kFileName;
    if (Mode != EFI_FILE_MODE_READ || Depth == 2 || Name != Wanted) return EFI_NOT_FOUND;
    ++mSelf->OpenCount;
    *New = &mSelf->mNodes[Depth + 1];
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL*) {
    --mSelf->OpenCount;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL*, UINTN* Size, void* Buffer) {
    *Size = std::min(*Size, mSelf->mFile.size());
    CopyMem(Buffer, mSelf->mFile.data(), *Size);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL*, const EFI_GUID* Type, UINTN* Size,
                                   void* Buffer) {
    constexpr UINTN kNeeded = SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16);
    if (*Type != EFI_FILE_INFO::kGuid) return EFI_UNSUPPORTED;
    if (std::exchange(*Size, kNeeded) < kNeeded) return EFI_BUFFER_TOO_SMALL;
    auto* const Info = static_cast<EFI_FILE_INFO*>(Buffer);
    *Info = {kNeeded, mSelf->mFile.size(), mSelf->mFile.size(), {}, {}, {}, 0};
    Info->FileName[0] = u'\0';
    return EFI_SUCCESS;
  }

  static Node Make(int Depth) {
    Node File{};
    File.Open = Open;
    File.Close = Close;
    File.Read = Read;
    File.GetInfo = GetInfo;
    File.Depth = Depth;
    return File;
  }

  static inline FakeFileSystem* mSelf = nullptr;
  Bytes mFile;
  Node mNodes[3] = {Make(0), Make(1), Make(2)};
};

struct FakeLoadFile {
  explicit FakeLoadFile(Bytes File) : Data(std::move(File)) { mSelf = this; }

  static EFI_STATUS EFIAPI Load(EFI_LOAD_FILE_PROTOCOL*, const EFI_DEVICE_PATH_PROTOCOL* Rest,
                                BOOLEAN BootPolicy, UINTN* Size, void* Buffer) {
    mSelf->SawBootPolicy = BootPolicy;
    if (!IsDevicePathEnd(Rest)) return EFI_NOT_FOUND;
    if (std::exchange(*Size, mSelf->Data.size()) < mSelf->Data.size()) return EFI_BUFFER_TOO_SMALL;
    CopyMem(Buffer, mSelf->Data.data(), mSelf->Data.size());
    return EFI_SUCCESS;
  }

  EFI_LOAD_FILE_PROTOCOL Protocol{Load};
  Bytes Data;
  bool SawBootPolicy = false;
  static inline FakeLoadFile* mSelf = nullptr;
};

class ImageSourceTest : public CoreTest {
 protected:
  void SetUp() override { Start(); }

  void Publish(const EFI_GUID& Protocol, void* Interface) {
    ASSERT_EQ(
        gBS->InstallMultipleProtocolInterfaces(&mDevice.Handle, &EFI_DEVICE_PATH_PROTOCOL::kGuid,
                                               &mDevice.Path, &Protocol, Interface, nullptr),
        EFI_SUCCESS);
  }

  static EFI_STATUS Load(bool BootPolicy, const Bytes& Path, EFI_HANDLE& Image) {
    return gBS->LoadImage(BootPolicy, gImageHandle,
                          reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Path.data()), nullptr,
                          0, &Image);
  }

  const Bytes mProbe = ReadProbeImage();
  FakeDevice mDevice;
};

TEST_F(ImageSourceTest, AFileOfAFileSystemLoadsWithItsDeviceAndPath) {
  FakeFileSystem FileSystem{mProbe};
  Publish(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid, &FileSystem.Protocol);
  const Bytes Path = FilePath(mDevice, {kDirectory, kFileName});
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Load(false, Path, Image), EFI_SUCCESS);
  EXPECT_EQ(FileSystem.OpenCount, 0u);  // Everything it opened is closed again.

  void* Interface = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL::kGuid, &Interface), EFI_SUCCESS);
  const auto& Loaded = *static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
  EXPECT_EQ(Loaded.DeviceHandle, mDevice.Handle);
  const auto* const FileNodes = reinterpret_cast<const UINT8*>(Loaded.FilePath);
  EXPECT_EQ(Bytes(FileNodes, FileNodes + Path.size() - sizeof mDevice.Path.Vendor),
            Bytes(Path.begin() + sizeof mDevice.Path.Vendor, Path.end()));
  ASSERT_EQ(gBS->HandleProtocol(Image, &kLoadedImageDevicePathProtocolGuid, &Interface),
            EFI_SUCCESS);
  EXPECT_EQ(Bytes(static_cast<UINT8*>(Interface), static_cast<UINT8*>(Interface) + Path.size()),
            Path);
  EXPECT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(LocateProtocolOrNull(kProbeProtocolGuid), Image);

  EXPECT_EQ(Load(false, FilePath(mDevice, {kDirectory, u"other.efi"}), Image), EFI_NOT_FOUND);
  EXPECT_EQ(Load(false, FilePath(mDevice, {}), Image), EFI_NOT_FOUND);
  EXPECT_EQ(FileSystem.OpenCount, 0u);
}

TEST_F(ImageSourceTest, ADeviceWithoutAFileSystemLoadsThroughLoadFile) {
  FakeLoadFile Loader{mProbe};
  Publish(EFI_LOAD_FILE_PROTOCOL::kGuid, &Loader.Protocol);
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Load(true, FilePath(mDevice, {}), Image), EFI_SUCCESS);
  EXPECT_TRUE(Loader.SawBootPolicy);
  EXPECT_EQ(gBS->UnloadImage(Image), EFI_SUCCESS);

  // What the device sends is checked like any other file.
  Loader.Data.resize(300);
  EXPECT_EQ(Load(true, FilePath(mDevice, {}), Image), EFI_UNSUPPORTED);
}

// An application is gone when it returns, whatever it returns.
TEST_F(ImageSourceTest, AnApplicationIsUnloadedWhenItReturns) {
  const Bytes Application = WithSubsystem(mProbe, EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION);
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(
      gBS->LoadImage(false, gImageHandle, nullptr, Application.data(), Application.size(), &Image),
      EFI_SUCCESS);
  void* Interface = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL::kGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface)->ImageCodeType, EfiLoaderCode);
  EXPECT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_NE(gBS->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL::kGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(gBS->UnloadImage(Image), EFI_INVALID_PARAMETER);
}

}  // namespace
