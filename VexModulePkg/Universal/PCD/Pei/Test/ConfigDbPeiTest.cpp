// ConfigDbPei, through its PPIs, over the few PEI services that it uses.
#include <Guid/VariableStore.h>
#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Host/SettingsFixture.h>
#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/Pcd.h>
#include <Ppi/ReadOnlyVariable2.h>

#include "Service.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using Services = const EFI_PEI_SERVICES**;

HobBuffer mHobs;
Bytes mImage;
std::optional<Bytes> mSetupVariable;
std::vector<EFI_PEI_PPI_DESCRIPTOR> mPpis;
const EFI_PEI_NOTIFY_DESCRIPTOR* mEndOfPei;
EFI_BOOT_MODE mBootMode;
std::vector<UINTN> mCalls;

void EFIAPI NoteCall(const EFI_GUID*, UINTN Token, void*, UINTN) { mCalls.push_back(Token); }

EFI_STATUS EFIAPI GetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI*, const CHAR16* Name,
                              const EFI_GUID* Vendor, UINT32*, UINTN* Size, void* Data) {
  if (!mSetupVariable || std::u16string{Name} != u"Setup" || *Vendor != kVendor)
    return EFI_NOT_FOUND;
  if (std::exchange(*Size, mSetupVariable->size()) < mSetupVariable->size())
    return EFI_BUFFER_TOO_SMALL;
  std::ranges::copy(*mSetupVariable, static_cast<UINT8*>(Data));
  return EFI_SUCCESS;
}
constexpr EFI_PEI_READ_ONLY_VARIABLE2_PPI kVariables{.GetVariable = GetVariable};

struct FakeServices {
  static EFI_STATUS EFIAPI InstallPpi(Services, const EFI_PEI_PPI_DESCRIPTOR* List) {
    do mPpis.push_back(*List);
    while (((List++)->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) == 0);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI LocatePpi(Services, const EFI_GUID* Guid, UINTN,
                                     const EFI_PEI_PPI_DESCRIPTOR**, void** Ppi) {
    const auto Found = std::ranges::find(mPpis, *Guid, [](auto Entry) { return *Entry.Guid; });
    if (Found == mPpis.end()) return EFI_NOT_FOUND;
    *Ppi = const_cast<void*>(Found->Ppi);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI NotifyPpi(Services, const EFI_PEI_NOTIFY_DESCRIPTOR* List) {
    return Give(&mEndOfPei, List);
  }
  static EFI_STATUS EFIAPI GetBootMode(Services, EFI_BOOT_MODE* Mode) {
    return Give(Mode, mBootMode);
  }
  static EFI_STATUS EFIAPI GetHobList(Services, void** List) { return Give(List, mHobs.List()); }
  static EFI_STATUS EFIAPI CreateHob(Services, UINT16 Type, UINT16 Length, void** Hob) {
    return Give(Hob, mHobs.Add(Type, Length));
  }
  static EFI_STATUS EFIAPI AllocatePool(Services, UINTN Size, void** Buffer) {
    return Give(Buffer, AtOffset(mHobs.Add(EFI_HOB_TYPE_MEMORY_POOL, 8 + Size), 8));
  }
  // The module's file is in the second volume.
  static EFI_STATUS EFIAPI FindVolume(Services, UINTN Instance, EFI_PEI_FV_HANDLE* Volume) {
    return Give(Volume, ToPointer(Instance + 1));
  }
  static EFI_STATUS EFIAPI FindFile(const EFI_GUID*, EFI_PEI_FV_HANDLE Volume,
                                    EFI_PEI_FILE_HANDLE* File) {
    return Volume == ToPointer(2) ? Give(File, &mImage) : EFI_NOT_FOUND;
  }
  static EFI_STATUS EFIAPI FindSection(Services, EFI_SECTION_TYPE Type, EFI_PEI_FILE_HANDLE,
                                       void** Data) {
    return Type == EFI_SECTION_RAW ? Give(Data, mImage.data()) : EFI_NOT_FOUND;
  }

  static EFI_STATUS Give(auto* Out, auto Value) {
    *Out = Value;
    return EFI_SUCCESS;
  }
};

constexpr EFI_PEI_SERVICES kServices{.InstallPpi = FakeServices::InstallPpi,
                                     .LocatePpi = FakeServices::LocatePpi,
                                     .NotifyPpi = FakeServices::NotifyPpi,
                                     .GetBootMode = FakeServices::GetBootMode,
                                     .GetHobList = FakeServices::GetHobList,
                                     .CreateHob = FakeServices::CreateHob,
                                     .FfsFindNextVolume = FakeServices::FindVolume,
                                     .FfsFindSectionData = FakeServices::FindSection,
                                     .AllocatePool = FakeServices::AllocatePool,
                                     .FfsFindFileByName = FakeServices::FindFile};

class ConfigDbPeiTest : public testing::Test {
 protected:
  void Start(Bytes Image = BuildPeiDatabase(FixtureSettings())) {
    mImage = std::move(Image);
    LoadIdtRegister({0, ToAddress(&mIdt[1])});
    SetPeiServicesInIdt(&mTable);
    ASSERT_EQ(ConfigDbPeiImageEntry(&mImage, &mTable), EFI_SUCCESS);
    Pcd = static_cast<const PCD_SERVICES*>(mPpis[0].Ppi);
    Info = static_cast<const PCD_INFO_SERVICES*>(mPpis[2].Ppi);
  }

  UINTN DatabaseHobsAfterEndOfPei() {
    mEndOfPei->Notify(&mTable, mEndOfPei, nullptr);
    return 1 + (FindNextGuidHob(kPcdDatabaseHobGuid,
                                GetHobAfter(FindFirstGuidHob(kPcdDatabaseHobGuid))) != nullptr);
  }

  const PCD_SERVICES* Pcd = nullptr;
  const PCD_INFO_SERVICES* Info = nullptr;

 private:
  const EFI_PEI_SERVICES* mTable = &kServices;
  UINT64 mIdt[2] = {};
};

// Written without the build's tool, so that the two cannot share a mistake.
// clang-format off
const std::vector<UINT32> kImageByHand = {
    0x3C7D193C, 0x4C14682C, 0x2D558FA6, 0x7E434FEA, 7, 164, 0, 0,  // Signature, version, Length, SKU
    220, 8, 80, 96, 104, 120, 124, 128, 0, 0x00010004, 1, 0,       // FullLength ... counts
    0x08000000 | 164, 0x10000000 | 152, 0x02000000 | 157, 0x02000000 | 160,  //  80: tokens
    0x30004, 4,                                                              //  96: ex map
    0xA1AFF049, 0x442AFDEB, 0xAB1320B3, 0xBC2BB74C,                          // 104: GUIDs
    0x00CCBBAA,                                                              // 120: strings
    0x00020003,                                                              // 124: sizes
    2, 0, 0, 0, 5, 0,                                                        // 128: SKUs
    1, 0x00123400, 0, 0,                                                     // 152: values, padding
    5, 0, 1, 0, 24, 0xEE000000 | 157,                                        // 168: from SKU 1
    5, 0, 0, 0, 28, 0x77000000 | 158, 0x01000000 | 171};                     // 192: from SKU 0
// clang-format on

TEST_F(ConfigDbPeiTest, ReadsAnImageWrittenByHand) {
  Start(ToBytes(kImageByHand));
  EXPECT_EQ(Pcd->Get64(1), 0U);
  EXPECT_EQ(BytesAt(Pcd->GetPtr(2), Pcd->GetSize(2)), (Bytes{0xBB, 0xCC}));
  EXPECT_EQ(Pcd->Get16(3), 0x1234);
  EFI_PCD_INFO About;
  ASSERT_EQ(Info->GetInfo(3, &About), EFI_SUCCESS);
  EXPECT_EQ(About.PcdName, nullptr);

  Pcd->SetSku(5);
  EXPECT_EQ(Pcd->Get16(3), 0x7734);
  EXPECT_EQ(Pcd->Get64(1), 1ULL << 56);
}

TEST_F(ConfigDbPeiTest, ValuesLastAcrossTheMoveOfTheHobList) {
  const UINT8 Vpd[] = {0, 0, 7, 8, 9};
  Start(BuildPeiDatabase(FixtureSettings({}, ToAddress(Vpd))));
  EXPECT_TRUE(Pcd->GetBool(kFlag));
  UINTN Size = 3;
  EXPECT_EQ(Pcd->SetPtr(kBuffer, &Size, "abc"), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Set16(kWord, 0xBEEF), EFI_SUCCESS);
  const auto& Pi = *static_cast<const EFI_PCD_SERVICES*>(mPpis[1].Ppi);
  EXPECT_EQ(Pi.Set32(&kSharedSpace, 5, 99), EFI_SUCCESS);

  mHobs.Move();
  EXPECT_EQ(Pcd->Get16(kWord), 0xBEEF);
  EXPECT_EQ(Pi.Get32(&kSharedSpace, 5), 99U);
  EXPECT_EQ(BytesAt(Pcd->GetPtr(kBuffer), Pcd->GetSize(kBuffer)), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(BytesAt(Pcd->GetPtr(kVpdBuffer), Pcd->GetSize(kVpdBuffer)), (Bytes{7, 8, 9}));
}

TEST_F(ConfigDbPeiTest, RefusedCallsChangeNothing) {
  Start();
  const Bytes Before = BytesAt(mHobs.List(), 4_KiB);
  UINTN Size = 5;
  EXPECT_EQ(Pcd->SetPtr(kBuffer, &Size, "abcde"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Size, 4U);
  Size = 2;
  EXPECT_EQ(Pcd->SetPtr(kWord, &Size, "ab"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->Set32(kWord, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->Set8Ex(&kSharedSpace, 6, 1), EFI_NOT_FOUND);
  EXPECT_ASSERTION(Pcd->Set16(kMirrored, 1), "0==1");
  EXPECT_ASSERTION(Pcd->Set8(0, 1), "LocalTokenCount");
  EXPECT_ASSERTION(Pcd->Get8(11), "LocalTokenCount");
  EXPECT_ASSERTION(Pcd->Get8(kWord), "GetSize == PeiPcdGetSize");
  EXPECT_ASSERTION(Pcd->Get8Ex(&kDxeSpace, 1), "MatchGuid");
  EXPECT_ASSERTION(Pcd->GetPtr(kVpdBuffer), "VpdBaseAddress != 0");
  EXPECT_ASSERTION(Pcd->CallbackOnSet(nullptr, 0, NoteCall), "PeiNexTokenNumber");
  EXPECT_ASSERTION(Pcd->CallbackOnSet(nullptr, kMirrored, NoteCall), "0x8U << 28");
  EXPECT_EQ(BytesAt(mHobs.List(), 4_KiB), Before);
}

TEST_F(ConfigDbPeiTest, AVariableOverridesTheDefaultWhenItIsLongEnough) {
  Start();
  EXPECT_ASSERTION(Pcd->Get16(kMirrored), "EFI_ERROR");
  mPpis.push_back({kLastPpi, &kVariables.kGuid, &kVariables});
  EXPECT_EQ(Pcd->Get16(kMirrored), 0x0B0A);
  mSetupVariable = Bytes{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(Pcd->Get16(kMirrored), 0x0302);
  EXPECT_EQ(BytesAt(Pcd->GetPtr(kMirrored), 3), (Bytes{2, 3, 0}));
  mSetupVariable = Bytes{8, 9};
  EXPECT_EQ(Pcd->Get16(kMirrored), 0x0302);
}

TEST_F(ConfigDbPeiTest, Callbacks) {
  Start();
  for (int Slot = 0; Slot < 8; ++Slot)
    EXPECT_EQ(Pcd->CallbackOnSet(nullptr, kWord, NoteCall), EFI_SUCCESS);
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, kWord, NoteCall), EFI_OUT_OF_RESOURCES);
  for (int Slot = 0; Slot < 6; ++Slot)
    EXPECT_EQ(Pcd->CancelCallback(nullptr, kWord, NoteCall), EFI_SUCCESS);
  EXPECT_EQ(Pcd->CancelCallback(nullptr, kFlag, NoteCall), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->CallbackOnSet(&kSharedSpace, 7, NoteCall), EFI_SUCCESS);

  // Only a qualified token's callback sees a set that is then refused.
  UINTN Size = 3;
  Pcd->Set8(kWord, 1);
  Pcd->SetPtrEx(&kSharedSpace, 7, &Size, "abc");
  Pcd->Set16(kWord, 1);
  EXPECT_THAT(mCalls, ElementsAre(7, kWord, kWord));
}

TEST_F(ConfigDbPeiTest, ListsAndDescribesTokens) {
  Start();
  EXPECT_THAT(ListTokens(*Pcd, nullptr), ElementsAre(1, 2, 3, 4, 5, 0));
  EXPECT_THAT(ListTokens(*Pcd, &kSharedSpace), ElementsAre(7, 5, 0));
  EXPECT_THAT(ListSpaces(*Pcd), ElementsAre(kCoreSpace, kSharedSpace));
  UINTN Token = 6;
  EXPECT_EQ(Pcd->GetNextToken(nullptr, &Token), EFI_NOT_FOUND);
  EXPECT_EQ(Token, 6U);

  EFI_PCD_INFO About;
  ASSERT_EQ(Info->GetInfo(kFlag, &About), EFI_SUCCESS);
  EXPECT_EQ(About.PcdType, EFI_PCD_TYPE_BOOL);
  EXPECT_STREQ(About.PcdName, "Test.Flag");
  ASSERT_EQ(Info->GetInfoEx(&kSharedSpace, 0, &About), EFI_SUCCESS);
  EXPECT_STREQ(About.PcdName, "Test");
  EXPECT_EQ(Info->GetInfo(6, &About), EFI_NOT_FOUND);
}

TEST_F(ConfigDbPeiTest, TheSkuChangesOnce) {
  Start();
  Pcd->SetSku(3);
  EXPECT_THAT(Machine().DebugLog, HasSubstr("ConfigDbPei - Invalid input SkuId"));
  EXPECT_EQ(Pcd->Get16(kWord), 0x1234);
  Pcd->SetSku(2);
  Pcd->SetSku(2);
  EXPECT_THAT(Machine().DebugLog, HasSubstr("ConfigDbPei - Set current SKU Id to 0x2.\r\n"));
  EXPECT_ASSERTION(Pcd->SetSku(1), "0==1");
  EXPECT_EQ(Info->GetSku(), 2U);
  EXPECT_EQ(Pcd->Get16(kWord), 0x2222);
  EXPECT_EQ(DatabaseHobsAfterEndOfPei(), 1U);
}

TEST_F(ConfigDbPeiTest, LeavesItsImageForDxeExceptOnAWake) {
  Start();
  mBootMode = BOOT_ON_S3_RESUME;
  EXPECT_EQ(DatabaseHobsAfterEndOfPei(), 1U);
  mBootMode = BOOT_WITH_FULL_CONFIGURATION;
  EXPECT_EQ(DatabaseHobsAfterEndOfPei(), 2U);
}

// A store whose last byte is 0 for default 0, and is patched to the ID for 1; 2 patches outside it.
Bytes VariableDefaults() {
  Bytes Store = ToBytes(VARIABLE_STORE_HEADER{.Signature = kAuthVariableStoreGuid, .Size = 29});
  Store.push_back(0);
  const Bytes Payloads[] = {Store, ToBytes(PCD_DELTA_ENTRY{28, 1}),
                            ToBytes(PCD_DELTA_ENTRY{29, 2})};
  Bytes Buffer(sizeof(PCD_NV_DEFAULT_BUFFER));
  for (UINT16 Id = 0; const Bytes& Payload : Payloads) {
    Append(Buffer, PCD_DEFAULT_SECTION{static_cast<UINT32>(24 + Payload.size()), 20}, 8);
    Append(Buffer, PCD_DEFAULT_INFO{.DefaultId = Id++});
    Append(Buffer, Payload);
  }
  Append(Buffer, PCD_DEFAULT_SECTION{0xFFFFFFFF, 0xFFFFFFFF}, 8);
  ::Store(Buffer, 4, static_cast<UINT32>(Buffer.size()));
  return Buffer;
}

class DefaultStoreTest : public ConfigDbPeiTest, public testing::WithParamInterface<UINT16> {};

TEST_P(DefaultStoreTest, IsPublishedOnce) {
  Start(BuildPeiDatabase(FixtureSettings(VariableDefaults())));
  EXPECT_EQ(Pcd->Set8Ex(&kCoreSpace, PcdNvStoreDefaultId, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindFirstGuidHob(kAuthVariableStoreGuid), nullptr);

  Pcd->Set16Ex(&kCoreSpace, PcdNvStoreDefaultId, GetParam());
  Pcd->Set16Ex(&kCoreSpace, PcdNvStoreDefaultId, 0);
  EFI_HOB_GUID_TYPE* const Hob = FindFirstGuidHob(kAuthVariableStoreGuid);
  ASSERT_NE(Hob, nullptr);
  EXPECT_EQ(GuidHobData<UINT8>(Hob)[28], GetParam() == 1 ? 1 : 0);
  EXPECT_NE(GuidHobData<UINT8>(Hob)[29], 2);
  EXPECT_EQ(FindNextGuidHob(kAuthVariableStoreGuid, GetHobAfter(Hob)), nullptr);
}
INSTANTIATE_TEST_SUITE_P(Ids, DefaultStoreTest, testing::Values(0, 1, 2, 3));

}  // namespace
