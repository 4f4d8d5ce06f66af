// Volumes, their protocol, and the order in which the dispatcher starts their drivers.
#include <algorithm>

#include <Library/DevicePathLib.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>

#include "../Dispatcher.h"
#include "../Image.h"
#include "CoreFixture.h"
#include "DxeCoreProbe.h"

namespace {

constexpr EFI_GUID kFirst = "A1000000-0000-4000-8000-000000000001"_guid;
constexpr EFI_GUID kSecond = "A2000000-0000-4000-8000-000000000002"_guid;
constexpr EFI_GUID kThird = "A3000000-0000-4000-8000-000000000003"_guid;
constexpr EFI_GUID kNeverInstalled = "A4000000-0000-4000-8000-000000000004"_guid;
constexpr EFI_GUID kData = "A5000000-0000-4000-8000-000000000005"_guid;

class DispatchTest : public CoreTest {
 protected:
  // A probe driver that installs a protocol named after its file.
  Bytes Driver(const EFI_GUID& Name, std::optional<Bytes> Dependencies = std::nullopt) {
    std::vector<Bytes> Sections{Section(EFI_SECTION_PE32, mProbe)};
    if (Dependencies) Sections.push_back(Section(EFI_SECTION_DXE_DEPEX, *Dependencies));
    return FfsFile(Name, EFI_FV_FILETYPE_DRIVER, Sections);
  }

  static Bytes Apriori(const std::vector<EFI_GUID>& Names) {
    Bytes List;
    for (const EFI_GUID& Name : Names) {
      const Bytes One = Raw(Name);
      List.insert(List.end(), One.begin(), One.end());
    }
    return FfsFile(kDxeAprioriFileGuid, EFI_FV_FILETYPE_FREEFORM, {Section(EFI_SECTION_RAW, List)});
  }

  // The files that the started drivers came from, in the order of their loading.
  static std::vector<EFI_GUID> StartedDrivers() {
    UINTN Count = 0;
    EFI_HANDLE* Handles = nullptr;
    EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, &EFI_LOADED_IMAGE_PROTOCOL::kGuid, nullptr,
                                      &Count, &Handles),
              EFI_SUCCESS);
    std::vector<EFI_GUID> Names;
    for (const EFI_HANDLE Handle : std::span{Handles, Count}) {
      if (Handle == gImageHandle) continue;
      void* Loaded = nullptr;
      gBS->HandleProtocol(Handle, &EFI_LOADED_IMAGE_PROTOCOL::kGuid, &Loaded);
      const auto* const Path = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Loaded)->FilePath;
      const EFI_GUID* const Name = GetFvFileNameGuid(Path);
      Names.push_back(Name != nullptr ? *Name : EFI_GUID{});
    }
    gBS->FreePool(Handles);
    return Names;
  }

  static EFI_FIRMWARE_VOLUME2_PROTOCOL* OnlyVolume() {
    return static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(
        LocateProtocolOrNull(EFI_FIRMWARE_VOLUME2_PROTOCOL::kGuid));
  }

  const Bytes mProbe = ReadProbeImage();
};

TEST_F(DispatchTest, DriversStartWhenTheirDependenciesHold) {
  AddVolume(FirmwareVolumeOf({Driver(kFirst, DependsOn({kSecond})), Driver(kSecond),
                              Driver(kThird, DependsOn({kSecond, kNeverInstalled}))}));
  Start();
  EXPECT_EQ(gDS->Dispatch(), EFI_SUCCESS);
  EXPECT_EQ(StartedDrivers(), (std::vector{kSecond, kFirst}));
  EXPECT_NE(LocateProtocolOrNull(kFirst), nullptr);
  EXPECT_EQ(LocateProtocolOrNull(kThird), nullptr);
  // Nothing new can start, and saying so lets callers' connect loops end.
  EXPECT_EQ(gDS->Dispatch(), EFI_NOT_FOUND);
}

// Expressions over one protocol that is installed (kSecond's) and one that never is.
TEST_F(DispatchTest, DependencyExpressionsAreEvaluatedAndMalformedOnesNeverHold) {
  const auto Push = [](const EFI_GUID& Protocol) {
    Bytes Code{EFI_DEP_PUSH};
    const Bytes Name = Raw(Protocol);
    Code.insert(Code.end(), Name.begin(), Name.end());
    return Code;
  };
  const auto Code = [](std::initializer_list<Bytes> Parts) { return Join(Parts); };
  const Bytes End{EFI_DEP_END};
  Bytes CutGuid = Push(kSecond);
  CutGuid.resize(1 + sizeof(EFI_GUID) / 2);
  const struct {
    const char* Expression;
    Bytes Dependencies;
    bool Starts;
  } kCases[] = {
      {"TRUE", {EFI_DEP_TRUE, EFI_DEP_END}, true},
      {"FALSE", {EFI_DEP_FALSE, EFI_DEP_END}, false},
      {"installed NOT", Code({Push(kSecond), {EFI_DEP_NOT}, End}), false},
      {"missing NOT", Code({Push(kNeverInstalled), {EFI_DEP_NOT}, End}), true},
      {"missing installed OR", Code({Push(kNeverInstalled), Push(kSecond), {EFI_DEP_OR}, End}),
       true},
      {"missing installed AND", Code({Push(kNeverInstalled), Push(kSecond), {EFI_DEP_AND}, End}),
       false},
      {"no END", Push(kSecond), false},
      {"a cut GUID", CutGuid, false},
      {"AND of one operand", Code({Push(kSecond), {EFI_DEP_AND}, End}), false},
      {"BEFORE", Code({{EFI_DEP_BEFORE}, Raw(kSecond), End}), false},
      {"empty", {}, false},
  };
  std::vector<Bytes> Files{Driver(kSecond)};
  std::vector<EFI_GUID> Expected{kSecond};
  UINT32 Number = 0x100;
  for (const auto& Case : kCases) {
    const EFI_GUID Name{++Number, 0, 0, {}};
    Files.push_back(Driver(Name, Case.Dependencies));
    if (Case.Starts) Expected.push_back(Name);
  }
  AddVolume(FirmwareVolumeOf(Files));
  Start();
  EXPECT_EQ(gDS->Dispatch(), EFI_SUCCESS);
  const auto Started = StartedDrivers();
  for (UINTN Index = 0; Index < std::size(kCases); ++Index) {
    const EFI_GUID Name{static_cast<UINT32>(0x101 + Index), 0, 0, {}};
    const bool DidStart = std::ranges::find(Started, Name) != Started.end();
    EXPECT_EQ(DidStart, kCases[Index].Starts) << kCases[Index].Expression;
  }
  EXPECT_EQ(Started, Expected);
}

TEST_F(DispatchTest, AprioriDriversStartFirstInTheirOrder) {
  AddVolume(FirmwareVolumeOf({Driver(kFirst), Driver(kSecond),
                              Driver(kThird, DependsOn({kNeverInstalled})),
                              Apriori({kThird, kSecond, kNeverInstalled})}));
  Start();
  EXPECT_EQ(gDS->Dispatch(), EFI_SUCCESS);
  EXPECT_EQ(StartedDrivers(), (std::vector{kThird, kSecond, kFirst}));
}

TEST_F(DispatchTest, ADispatchedDriverKnowsItsVolumeAndFile) {
  AddVolume(FirmwareVolumeOf({Driver(kFirst)}));
  Start();
  ASSERT_EQ(gDS->Dispatch(), EFI_SUCCESS);
  const EFI_HANDLE Image = LocateProtocolOrNull(kFirst);
  ASSERT_NE(Image, nullptr);
  void* Interface = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL::kGuid, &Interface), EFI_SUCCESS);
  const auto& Loaded = *static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
  void* Volume = nullptr;
  EXPECT_EQ(
      gBS->HandleProtocol(Loaded.DeviceHandle, &EFI_FIRMWARE_VOLUME2_PROTOCOL::kGuid, &Volume),
      EFI_SUCCESS);
  EXPECT_NE(GetHandleDevicePath(Loaded.DeviceHandle), nullptr);
  ASSERT_NE(GetFvFileNameGuid(Loaded.FilePath), nullptr);
  EXPECT_EQ(*GetFvFileNameGuid(Loaded.FilePath), kFirst);
  EXPECT_TRUE(IsDevicePathEnd(GetNextDevicePathNode(Loaded.FilePath)));
}

// A driver's image is copied once, from where it lies in the volume into its pages.
TEST_F(DispatchTest, AFileOfTheCoresVolumeIsReadWhereItLies) {
  AddVolume(FirmwareVolumeOf({Driver(kFirst)}));
  Start();
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL::kGuid, nullptr,
                                    &Count, &Handles),
            EFI_SUCCESS);
  ASSERT_EQ(Count, 1U);
  const EFI_DEVICE_PATH_PROTOCOL* const VolumePath = GetHandleDevicePath(Handles[0]);
  gBS->FreePool(Handles);
  const UINTN VolumeNodes = DxeCore::DevicePathSize(VolumePath) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  const struct {
    MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File;
    EFI_DEVICE_PATH_PROTOCOL End;
  } Tail{{kNodeHeader<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH>, kFirst}, kEndDevicePathNode};
  Bytes Path(reinterpret_cast<const UINT8*>(VolumePath),
             reinterpret_cast<const UINT8*>(VolumePath) + VolumeNodes);
  const Bytes TailBytes = Raw(Tail);
  Path.insert(Path.end(), TailBytes.begin(), TailBytes.end());

  PoolPtr<void> Owner;
  ByteSpan File;
  EFI_HANDLE Device = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* Rest = nullptr;
  ASSERT_EQ(DxeCore::ReadFileOfPath(false, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path.data()),
                                    Owner, File, Device, Rest),
            EFI_SUCCESS);
  EXPECT_FALSE(Owner) << "a copy of the image was made";
  EXPECT_EQ(Bytes(File.begin(), File.end()), mProbe);
  const ByteSpan Volume = VolumeBytes(0);
  EXPECT_TRUE(Volume.data() <= File.data() &&
              File.data() + File.size() <= Volume.data() + Volume.size());
}

TEST_F(DispatchTest, TheVolumeProtocolReadsFilesAndSections) {
  const Bytes Data{1, 2, 3, 4, 5, 6, 7};
  AddVolume(FirmwareVolumeOf({Driver(kFirst), FfsFile(kData, EFI_FV_FILETYPE_FREEFORM,
                                                      {Section(EFI_SECTION_RAW, Data)})}));
  Start();
  EFI_FIRMWARE_VOLUME2_PROTOCOL* const Fv = OnlyVolume();
  ASSERT_NE(Fv, nullptr);

  void* Buffer = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  ASSERT_EQ(Fv->ReadSection(Fv, &kFirst, EFI_SECTION_PE32, 0, &Buffer, &Size, &Authentication),
            EFI_SUCCESS);
  EXPECT_EQ(Bytes(static_cast<UINT8*>(Buffer), static_cast<UINT8*>(Buffer) + Size), mProbe);
  gBS->FreePool(Buffer);
  EXPECT_EQ(Fv->ReadSection(Fv, &kFirst, EFI_SECTION_PE32, 1, &Buffer, &Size, &Authentication),
            EFI_NOT_FOUND);
  EXPECT_EQ(Fv->ReadSection(Fv, &kSecond, EFI_SECTION_PE32, 0, &Buffer, &Size, &Authentication),
            EFI_NOT_FOUND);

  UINT8 Short[3] = {};
  Buffer = Short;
  Size = sizeof Short;
  EXPECT_EQ(Fv->ReadSection(Fv, &kData, EFI_SECTION_RAW, 0, &Buffer, &Size, &Authentication),
            EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof Short);
  EXPECT_EQ(Bytes(Short, Short + 3), (Bytes{1, 2, 3}));

  UINT8 Type = 0;
  UINT32 Attributes = 0;
  ASSERT_EQ(Fv->ReadFile(Fv, &kData, nullptr, &Size, &Type, &Attributes, &Authentication),
            EFI_SUCCESS);
  EXPECT_EQ(Type, EFI_FV_FILETYPE_FREEFORM);
  EXPECT_EQ(Size, 4 + Data.size());

  // All files, then only drivers.
  for (const auto& [Filter, Expected] : {std::pair{EFI_FV_FILETYPE_ALL, std::vector{kFirst, kData}},
                                         std::pair{EFI_FV_FILETYPE_DRIVER, std::vector{kFirst}}}) {
    UINT64 Key = 0;
    std::vector<EFI_GUID> Found;
    for (;;) {
      Type = Filter;
      EFI_GUID Name{};
      if (Fv->GetNextFile(Fv, &Key, &Type, &Name, &Attributes, &Size) != EFI_SUCCESS) break;
      Found.push_back(Name);
    }
    EXPECT_EQ(Found, Expected);
  }
  UINT64 Wrong = 12345;
  Type = EFI_FV_FILETYPE_ALL;
  EFI_GUID Name{};
  EXPECT_EQ(Fv->GetNextFile(Fv, &Wrong, &Type, &Name, &Attributes, &Size), EFI_INVALID_PARAMETER);
}

TEST_F(DispatchTest, DamagedVolumesAndFilesAreRefused) {
  Bytes Volume = FirmwareVolumeOf({Driver(kFirst), Driver(kSecond)});
  Start();
  EFI_HANDLE Handle = nullptr;
  Bytes NoSignature = Volume;
  NoSignature[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature)] = 'X';
  EXPECT_EQ(gDS->ProcessFirmwareVolume(NoSignature.data(), NoSignature.size(), &Handle),
            EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(gDS->ProcessFirmwareVolume(Volume.data(), Volume.size() / 2, &Handle),
            EFI_VOLUME_CORRUPTED);

  // The second file's header checksum is wrong: the walk stops before it.
  const UINTN Second = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + AlignUp(Driver(kFirst).size(), 8) +
                       offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck);
  Volume[Second] ^= 0x55;
  ASSERT_EQ(gDS->ProcessFirmwareVolume(Volume.data(), Volume.size(), &Handle), EFI_SUCCESS);
  EXPECT_EQ(gDS->ProcessFirmwareVolume(Volume.data(), Volume.size(), &Handle), EFI_ALREADY_STARTED);
  EXPECT_EQ(gDS->Dispatch(), EFI_SUCCESS);
  EXPECT_EQ(StartedDrivers(), (std::vector{kFirst}));

  // A file that the volume lacks.
  struct {
    MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File;
    EFI_DEVICE_PATH_PROTOCOL End;
  } Missing{{kNodeHeader<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH>, kSecond}, kEndDevicePathNode};
  const auto* const VolumePath = GetHandleDevicePath(Handle);
  ASSERT_NE(VolumePath, nullptr);
  Bytes Path(reinterpret_cast<const UINT8*>(VolumePath),
             reinterpret_cast<const UINT8*>(GetNextDevicePathNode(VolumePath)));
  const Bytes Tail = Raw(Missing);
  Path.insert(Path.end(), Tail.begin(), Tail.end());
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(
      gBS->LoadImage(false, gImageHandle, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path.data()),
                     nullptr, 0, &Image),
      EFI_NOT_FOUND);
}

}  // namespace
