// Loading, starting, leaving and unloading the probe driver, whole and damaged.
#include <functional>

#include <IndustryStandard/PeImage.h>
#include <Protocol/LoadedImage.h>

#include "CoreFixture.h"
#include "DxeCoreProbe.h"

namespace {

class ImageTest : public CoreTest {
 protected:
  void SetUp() override { Start(); }

  EFI_STATUS Load(const Bytes& File, EFI_HANDLE& Image) {
    return gBS->LoadImage(false, gImageHandle, nullptr, File.data(), File.size(), &Image);
  }

  static EFI_LOADED_IMAGE_PROTOCOL* LoadedImageOf(EFI_HANDLE Image) {
    void* Interface = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL::kGuid, &Interface))) {
      return nullptr;
    }
    return static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
  }

  // The pages that hold images; pool, which keeps what it took, uses other types.
  static UINT64 UsedPages() {
    UINT64 Pages = 0;
    for (const auto& Entry : MemoryMap()) {
      if (Entry.Type == EfiBootServicesCode) Pages += Entry.NumberOfPages;
    }
    return Pages;
  }

  const Bytes mProbe = ReadProbeImage();
};

TEST_F(ImageTest, ADriverRunsAndStaysLoaded) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Load(mProbe, Image), EFI_SUCCESS);
  const EFI_LOADED_IMAGE_PROTOCOL* const Loaded = LoadedImageOf(Image);
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->ParentHandle, gImageHandle);
  EXPECT_EQ(Loaded->SystemTable, gST);
  EXPECT_EQ(Loaded->ImageCodeType, EfiBootServicesCode);
  EXPECT_EQ(Loaded->ImageDataType, EfiBootServicesData);
  EXPECT_TRUE(IsAligned(ToAddress(Loaded->ImageBase), EFI_PAGE_SIZE));
  EXPECT_EQ(LocateProtocolOrNull(kProbeProtocolGuid), nullptr);

  EXPECT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(LocateProtocolOrNull(kProbeProtocolGuid), Image);
  EXPECT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // It has no unload routine.
  EXPECT_EQ(gBS->UnloadImage(Image), EFI_UNSUPPORTED);
  EXPECT_NE(LoadedImageOf(Image), nullptr);
}

TEST_F(ImageTest, ExitFromDeepInsideReturnsItsStatusAndDataAndUnloads) {
  const UINT64 Before = UsedPages();
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Load(mProbe, Image), EFI_SUCCESS);
  UINT32 Command = kExitWithData;
  EFI_LOADED_IMAGE_PROTOCOL* const Loaded = LoadedImageOf(Image);
  Loaded->LoadOptions = &Command;
  Loaded->LoadOptionsSize = sizeof Command;

  UINTN Size = 0;
  CHAR16* Data = nullptr;
  EXPECT_EQ(gBS->StartImage(Image, &Size, &Data), EFI_ABORTED);
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(Size, sizeof kProbeExitData);
  EXPECT_EQ(std::u16string_view{Data}, kProbeExitData);
  EXPECT_EQ(gBS->FreePool(Data), EFI_SUCCESS);

  // A driver that failed is gone, and its handle with it.
  EXPECT_EQ(LoadedImageOf(Image), nullptr);
  EXPECT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->UnloadImage(Image), EFI_INVALID_PARAMETER);
  EXPECT_EQ(UsedPages(), Before);
}

TEST_F(ImageTest, AnImageNotStartedUnloadsAndItsHandleGoesStale) {
  const UINT64 Before = UsedPages();
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Load(mProbe, Image), EFI_SUCCESS);
  EXPECT_GT(UsedPages(), Before);
  EXPECT_EQ(gBS->UnloadImage(Image), EFI_SUCCESS);
  EXPECT_EQ(UsedPages(), Before);
  for (const EFI_HANDLE Stale : {Image, static_cast<EFI_HANDLE>(nullptr)}) {
    EXPECT_EQ(gBS->StartImage(Stale, nullptr, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(gBS->UnloadImage(Stale), EFI_INVALID_PARAMETER);
    EXPECT_EQ(gBS->Exit(Stale, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER);
  }
  // The core itself is not for unloading.
  EXPECT_EQ(gBS->UnloadImage(gImageHandle), EFI_INVALID_PARAMETER);
}

TEST_F(ImageTest, LoadImageRefusesBadCallers) {
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(gBS->LoadImage(false, gImageHandle, nullptr, mProbe.data(), mProbe.size(), nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->LoadImage(false, nullptr, nullptr, mProbe.data(), mProbe.size(), &Image),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->LoadImage(false, gImageHandle, nullptr, nullptr, 0, &Image), EFI_NOT_FOUND);
  const EFI_DEVICE_PATH_PROTOCOL Unended{MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {2, 0}};
  EXPECT_EQ(gBS->LoadImage(false, gImageHandle, &Unended, nullptr, 0, &Image),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->LoadImage(false, gImageHandle, &kEndDevicePathNode, nullptr, 0, &Image),
            EFI_NOT_FOUND);
}

// Each damage leaves nothing behind: no handle, no pages.
TEST_F(ImageTest, MalformedImagesAreRefusedWithAStatus) {
  const auto& Dos = *reinterpret_cast<const EFI_IMAGE_DOS_HEADER*>(mProbe.data());
  const UINTN Nt = Dos.e_lfanew;
  const UINTN Optional = Nt + offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader);
  const struct {
    const char* Damage;
    std::function<void(Bytes&)> Apply;
  } kDamages[] = {
      {"cut inside the headers", [](Bytes& File) { File.resize(200); }},
      {"cut inside the sections", [](Bytes& File) { File.resize(File.size() / 2); }},
      {"no PE signature", [&](Bytes& File) { File[Nt] = 'X'; }},
      {"another processor",
       [&](Bytes& File) { WriteUnaligned<UINT16>(&File[Nt + 4], EFI_IMAGE_MACHINE_IA32); }},
      {"not a UEFI subsystem",
       [&](Bytes& File) {
         WriteUnaligned<UINT16>(&File[Optional + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, Subsystem)],
                                2);
       }},
      {"entry point outside the image",
       [&](Bytes& File) {
         WriteUnaligned<UINT32>(
             &File[Optional + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, AddressOfEntryPoint)],
             0x7FFFFFF0);
       }},
  };
  const UINT64 Before = UsedPages();
  for (const auto& [Damage, Apply] : kDamages) {
    Bytes File = mProbe;
    Apply(File);
    EFI_HANDLE Image = nullptr;
    EXPECT_TRUE(EFI_ERROR(Load(File, Image))) << Damage;
    EXPECT_EQ(Image, nullptr) << Damage;
    EXPECT_EQ(UsedPages(), Before) << Damage;
  }
}

}  // namespace
