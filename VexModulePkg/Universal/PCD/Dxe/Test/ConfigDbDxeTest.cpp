// ConfigDbDxe, through its protocols.
#include <Guid/HobList.h>
#include <Host/DxeTest.h>
#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Host/SettingsFixture.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/Pcd.h>
#include <Protocol/VariableLock.h>

#include "Service.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

Bytes mImage;
const PCD_SERVICES* Pcd;
const PCD_INFO_SERVICES* Info;
std::vector<UINT64> mCalls;
std::vector<std::u16string> mLocked;

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINT8, UINTN,
                              void** Buffer, UINTN* Size, UINT32*) {
  *Buffer = mImage.data();
  *Size = mImage.size();
  return EFI_SUCCESS;
}
constexpr EFI_FIRMWARE_VOLUME2_PROTOCOL kVolume{.ReadSection = ReadSection};

EFI_STATUS EFIAPI RequestToLock(const VARIABLE_LOCK_PROTOCOL*, const CHAR16* Name,
                                const EFI_GUID*) {
  mLocked.emplace_back(Name);
  return EFI_SUCCESS;
}
constexpr VARIABLE_LOCK_PROTOCOL kLock{RequestToLock};

void EFIAPI NoteOldValue(const EFI_GUID*, UINTN Token, void*, UINTN) {
  mCalls.push_back(Pcd->Get64(Token));
}
void EFIAPI CancelSelf(const EFI_GUID* Guid, UINTN Token, void*, UINTN) {
  mCalls.push_back(Token);
  Pcd->CancelCallback(Guid, Token, CancelSelf);
}

class ConfigDbDxeTest : public DxeTest {
 protected:
  void Start(const SettingsTable& Table = FixtureSettings(), UINT64 PeiSku = 0) {
    if (!Table.Pei.empty()) {
      Bytes PeiImage = BuildPeiDatabase(Table);
      Store(PeiImage, offsetof(PCD_DATABASE_HEADER, SystemSkuId), PeiSku);
      mHobs.AddGuid(kPcdDatabaseHobGuid, PeiImage);
      if (PeiSku == 0) mHobs.AddGuid(kPcdDatabaseHobGuid, PeiImage);
    }
    gBS->InstallConfigurationTable(&kHobListGuid, mHobs.List());
    mImage = BuildDxeDatabase(Table);
    LoadedImage.DeviceHandle = Install(kVolume);
    ASSERT_EQ(ConfigDbDxeImageEntry(gImageHandle, gST), EFI_SUCCESS);
    Pcd = static_cast<PCD_SERVICES*>(LocateProtocolOrNull(PCD_PROTOCOL::kGuid));
    Info = static_cast<PCD_INFO_SERVICES*>(LocateProtocolOrNull(GET_PCD_INFO_PROTOCOL::kGuid));
  }

 private:
  HobBuffer mHobs;
};

TEST_F(ConfigDbDxeTest, BothDatabasesShareOneNumbering) {
  const UINT8 Vpd[3] = {};
  Start(FixtureSettings({}, ToAddress(Vpd)));
  EXPECT_EQ(Pcd->Get16(kWord), 0x1234);
  EXPECT_EQ(Pcd->GetPtr(kVpdBuffer), &Vpd[2]);
  EXPECT_EQ(Pcd->Get64(kDxeQuad), 5U);
  EXPECT_EQ(Pcd->Set8Ex(&kDxeSpace, 1, 42), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get8Ex(&kDxeSpace, 1), 42);
  EXPECT_THAT(ListTokens(*Pcd, nullptr), ElementsAre(1, 2, 3, 4, 5, 11, 12, 13, 14, 0));
  EXPECT_THAT(ListTokens(*Pcd, &kSharedSpace), ElementsAre(7, 5, 9, 0));
  EXPECT_THAT(ListSpaces(*Pcd), ElementsAre(kCoreSpace, kSharedSpace, kDxeSpace));

  EFI_PCD_INFO About;
  ASSERT_EQ(Info->GetInfoEx(&kSharedSpace, 9, &About), EFI_SUCCESS);
  const PoolPtr Name{About.PcdName};
  EXPECT_STREQ(Name.Get(), "Test.Late");
  EXPECT_EQ(About.PcdSize, 3U);

  EXPECT_ASSERTION(Pcd->Get8(0), "TokenNumber > 0");
  EXPECT_ASSERTION(Pcd->Set8(0, 1), "mPcdTotalTokenCount");
  EXPECT_ASSERTION(Pcd->Get8(kTokenCount + 1), "mPcdTotalTokenCount");
  EXPECT_ASSERTION(Pcd->Get8(kDxeQuad), "DxePcdGetSize");
  EXPECT_ASSERTION(Pcd->Set16Ex(&kCoreSpace, PcdNvStoreDefaultId, 1), "196612U");
  EXPECT_ASSERTION(ConfigDbDxeImageEntry(gImageHandle, gST), "already installed");
}

TEST_F(ConfigDbDxeTest, WorksWithoutPeisDatabase) {
  Start({.Dxe = {{.Default = 3},
                 {.Type = EFI_PCD_TYPE_64, .Token = {{kCoreSpace, PcdVpdRegionBase}}}}});
  EXPECT_EQ(Pcd->Get8(1), 3);
  EXPECT_THAT(ListTokens(*Pcd, nullptr), ElementsAre(1, 0));
}

TEST_F(ConfigDbDxeTest, ANewVariableCarriesAllItsSettings) {
  Start();
  const UINTN Live = Memory.LiveCount();
  EXPECT_EQ(Pcd->Set8(kDxeMirrored, 0x55), EFI_SUCCESS);
  EXPECT_EQ(Variables.Get(u"Setup", kVendor), (Bytes{0, 0x0A, 0x0B, 0, 0x55}));
  EXPECT_EQ(Variables.Find(u"Setup", kVendor)->Attributes, 7U);
  EXPECT_EQ(Pcd->Get8(kDxeMirrored), 0x55);
  EXPECT_EQ(Memory.LiveCount(), Live);
}

TEST_F(ConfigDbDxeTest, AShortVariableGrowsWithZerosAndKeepsItsAttributes) {
  Start();
  Variables.Set(u"Setup", kVendor, Bytes{1}, 3);
  EXPECT_EQ(Pcd->Get8(kDxeMirrored), 0xC);
  EXPECT_EQ(Pcd->Set8(kDxeMirrored, 0x55), EFI_SUCCESS);
  EXPECT_EQ(Variables.Get(u"Setup", kVendor), (Bytes{1, 0, 0, 0, 0x55}));
  EXPECT_EQ(Variables.Find(u"Setup", kVendor)->Attributes, 3U);
}

TEST_F(ConfigDbDxeTest, ARefusedWriteKeepsTheOldSize) {
  Start();
  UINTN Size = 3;
  Variables.BeforeWrite = [](auto) { return EFI_WRITE_PROTECTED; };
  EXPECT_EQ(Pcd->SetPtr(kDxeMirroredBuffer, &Size, "abc"), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Pcd->GetSize(kDxeMirroredBuffer), 1U);

  Variables.BeforeWrite = nullptr;
  EXPECT_EQ(Pcd->SetPtr(kDxeMirroredBuffer, &Size, "abc"), EFI_SUCCESS);
  EXPECT_EQ(BytesAt(Pcd->GetPtr(kDxeMirroredBuffer), Pcd->GetSize(kDxeMirroredBuffer)),
            (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(Variables.Find(u"Blob", kVendor)->Attributes, 3U);
}

TEST_F(ConfigDbDxeTest, LocksReadOnlyVariablesWhenTheProtocolArrives) {
  Start();
  Install(kLock);
  EXPECT_THAT(mLocked, ElementsAre(u"Fixed"));
}

TEST_F(ConfigDbDxeTest, Callbacks) {
  Start();
  for (const PCD_CALLBACK Callback : {CancelSelf, NoteOldValue, NoteOldValue}) {
    EXPECT_EQ(Pcd->CallbackOnSet(nullptr, kDxeQuad, Callback), EFI_SUCCESS);
  }
  Pcd->Set64(kDxeQuad, 6);
  Pcd->Set64(kDxeQuad, 7);
  EXPECT_THAT(mCalls, ElementsAre(kDxeQuad, 5, 6));
  EXPECT_EQ(Pcd->CancelCallback(nullptr, kDxeQuad, CancelSelf), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, 0, CancelSelf), EFI_NOT_FOUND);
  EXPECT_EQ(Pcd->CancelCallback(nullptr, kTokenCount + 1, CancelSelf), EFI_NOT_FOUND);
}

TEST_F(ConfigDbDxeTest, FollowsTheSkuOfPei) {
  Start(FixtureSettings(), 2);
  EXPECT_EQ(Info->GetSku(), 2U);
  EXPECT_EQ(Pcd->Get64(kDxeQuad), 1ULL << 40);
}

TEST_F(ConfigDbDxeTest, ASkuPatchesBothDatabasesOrNeither) {
  Start();
  // The record of SKU 2 is the image's last, and has eight patches.
  const UINTN Record = mImage.size() - sizeof(PCD_SKU_DELTA) - 8 * sizeof(PCD_DELTA_ENTRY);
  mImage[Record] = 9;
  Pcd->SetSku(2);
  EXPECT_THAT(Machine().DebugLog, HasSubstr("ConfigDbDxe - Invalid input SkuId"));
  EXPECT_EQ(Pcd->Get16(kWord), 0x1234);

  mImage[Record] = 2;
  Pcd->SetSku(2);
  EXPECT_EQ(Pcd->Get16(kWord), 0x2222);
  EXPECT_EQ(Pcd->Get64(kDxeQuad), 1ULL << 40);
}

}  // namespace
