// NvReadPei over stores built in a fake flash and in HOBs.
#include <cstring>
#include <string>

#include <Guid/VariableStore.h>
#include <Host/FakeHardware.h>
#include <Host/FakePeiServices.h>
#include <Host/HostTest.h>
#include <Library/PlatformLayoutLib.h>
#include <Pi/FirmwareVolume.h>

#include "../NvReadPei.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

constexpr EFI_GUID kVendor = "4C19049F-4137-4DD3-9C10-8B97A83FFDFA"_guid;
constexpr EFI_GUID kOther = "6C1F0A11-0000-4000-8000-000000000003"_guid;
constexpr UINTN kVolumeHeaderLength = 0x48;
const UINT64 kStoreAddress = PlatformLayout().VariableStore.Base + kVolumeHeaderLength;
constexpr UINT32 kStoreSize = 0xDFB8;

struct Variable {
  std::u16string Name;
  Bytes Data;
  UINT8 State = VARIABLE_STATE_ADDED;
  EFI_GUID Vendor = kVendor;
};

// A store of authenticated records, as variable services write it.
class StoreImage {
 public:
  explicit StoreImage(UINT32 Size = kStoreSize) : mBytes(Size, 0xFF) {
    const VARIABLE_STORE_HEADER Header{kAuthVariableStoreGuid, Size};
    std::memcpy(mBytes.data(), &Header, sizeof Header);
  }

  // Returns the record's offset.
  UINTN Add(const Variable& Record) {
    const UINTN Offset = mEnd;
    const UINTN NameSize = (Record.Name.size() + 1) * sizeof(CHAR16);
    AUTH_VARIABLE_RECORD_HEADER Header{.State = Record.State,
                                       .Attributes = 7,
                                       .NameSize = static_cast<UINT32>(NameSize),
                                       .DataSize = static_cast<UINT32>(Record.Data.size()),
                                       .VendorGuid = Record.Vendor};
    Put(Offset, &Header, sizeof Header);
    Put(Offset + sizeof Header, Record.Name.c_str(), NameSize);
    Put(Offset + sizeof Header + NameSize, Record.Data.data(), Record.Data.size());
    mEnd = AlignUp(Offset + sizeof Header + NameSize + Record.Data.size(), 4);
    return Offset;
  }
  UINTN End() const { return mEnd; }

  Bytes& Data() { return mBytes; }

 private:
  void Put(UINTN Offset, const void* Data, UINTN Size) {
    std::memcpy(mBytes.data() + Offset, Data, Size);
  }

  Bytes mBytes;
  UINTN mEnd = sizeof(VARIABLE_STORE_HEADER);
};

class NvReadPeiTest : public testing::Test {
 protected:
  void SetUp() override {
    StartFakePei();
    mFlash = Machine().AddMemory(PlatformLayout().VariableVolume.Base,
                                 PlatformLayout().VariableVolume.Size);
    std::memset(mFlash, 0xFF, PlatformLayout().VariableVolume.Size);
    ASSERT_EQ(NvReadPeiImageEntry(nullptr, Pei().Services()), EFI_SUCCESS);
    mPpi = Pei().Find<EFI_PEI_READ_ONLY_VARIABLE2_PPI>();
  }

  UINT8* At(UINT64 Address) { return mFlash + (Address - PlatformLayout().VariableVolume.Base); }

  void PutVolume(UINT64 Base, StoreImage& Store) {
    EFI_FIRMWARE_VOLUME_HEADER Volume{};
    Volume.FileSystemGuid = kSystemNvDataVolumeGuid;
    Volume.FvLength = PlatformLayout().VariableVolume.Size;
    Volume.Signature = EFI_FVH_SIGNATURE;
    Volume.HeaderLength = kVolumeHeaderLength;
    std::memcpy(At(Base), &Volume, sizeof Volume);
    std::memcpy(At(Base + kVolumeHeaderLength), Store.Data().data(), Store.Data().size());
  }

  // The store in flash, but its bytes from Target on in the spare area, where SafeWritePei says.
  void PutSplit(UINT64 Target, StoreImage& Store) {
    PutVolume(PlatformLayout().VariableStore.Base, Store);
    std::memset(At(Target), 0xFF, PlatformLayout().VariableStore.End() - Target);
    const UINTN From = Target - kStoreAddress;
    std::memcpy(At(PlatformLayout().SpareArea.Base), Store.Data().data() + From,
                Store.Data().size() - From);
    SetLastWrite(Target);
  }

  void SetLastWrite(UINT64 Target) {
    const FTW_LAST_WRITE_DATA LastWrite{Target, PlatformLayout().SpareArea.Base,
                                        PlatformLayout().SpareArea.Size};
    Pei().AddGuidHob(FTW_LAST_WRITE_DATA::kGuid,
                     Bytes(AtOffset(&LastWrite, 0), AtOffset(&LastWrite, sizeof LastWrite)));
  }

  void PutHobStore(StoreImage& Store) { Pei().AddGuidHob(kAuthVariableStoreGuid, Store.Data()); }

  EFI_STATUS Get(const std::u16string& Name, Bytes& Data, const EFI_GUID& Vendor = kVendor) {
    UINTN Size = 0;
    EFI_STATUS Status = mPpi->GetVariable(mPpi, Name.c_str(), &Vendor, nullptr, &Size, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL) return Status;
    Data.resize(Size);
    return mPpi->GetVariable(mPpi, Name.c_str(), &Vendor, nullptr, &Size, Data.data());
  }
  Bytes Get(const std::u16string& Name) {
    Bytes Data;
    EXPECT_EQ(Get(Name, Data), EFI_SUCCESS) << std::string(Name.begin(), Name.end());
    return Data;
  }

  std::vector<std::string> List() {
    std::vector<std::string> Names;
    CHAR16 Name[64] = {};
    EFI_GUID Vendor{};
    for (;;) {
      UINTN Size = sizeof Name;
      const EFI_STATUS Status = mPpi->NextVariableName(mPpi, &Size, Name, &Vendor);
      if (Status == EFI_NOT_FOUND) return Names;
      EXPECT_EQ(Status, EFI_SUCCESS);
      if (Status != EFI_SUCCESS) return Names;
      const std::u16string Text{Name};
      Names.emplace_back(Text.begin(), Text.end());
    }
  }

  UINT8* mFlash = nullptr;
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI* mPpi = nullptr;
};

TEST_F(NvReadPeiTest, TheHobStoreOverridesFlash) {
  StoreImage Flash, Hob(0x400);
  Flash.Add({u"MemoryTypeInformation", {1, 2}});
  Flash.Add({u"Lang", {'e', 'n'}});
  Hob.Add({u"Boot", {9}});
  Hob.Add({u"MemoryTypeInformation", {3, 4, 5}});
  PutVolume(PlatformLayout().VariableStore.Base, Flash);
  PutHobStore(Hob);

  EXPECT_EQ(Get(u"MemoryTypeInformation"), (Bytes{3, 4, 5}));
  EXPECT_EQ(Get(u"Lang"), (Bytes{'e', 'n'}));
  EXPECT_THAT(List(), ElementsAre("Boot", "MemoryTypeInformation", "Lang"));
}

TEST_F(NvReadPeiTest, AnAddedCopyHidesTheOneBeingReplaced) {
  StoreImage Flash;
  Flash.Add({u"Lone", {1}, VARIABLE_STATE_BEING_REPLACED});
  Flash.Add({u"Both", {1}, VARIABLE_STATE_BEING_REPLACED});
  Flash.Add({u"Dead", {1}, VARIABLE_STATE_ADDED & VARIABLE_STATE_DELETED});
  Flash.Add({u"Both", {2}});
  Flash.Add({u"Torn", {1}, VARIABLE_STATE_HEADER_VALID});
  PutVolume(PlatformLayout().VariableStore.Base, Flash);

  EXPECT_EQ(Get(u"Both"), (Bytes{2}));
  EXPECT_EQ(Get(u"Lone"), (Bytes{1}));
  Bytes Data;
  EXPECT_EQ(Get(u"Dead", Data), EFI_NOT_FOUND);
  EXPECT_EQ(Get(u"Torn", Data), EFI_NOT_FOUND);
  EXPECT_EQ(Get(u"Both", Data, kOther), EFI_NOT_FOUND);
  // The lone copy lies in front of the first added record, and is listed all the same.
  EXPECT_THAT(List(), ElementsAre("Lone", "Both"));
}

TEST_F(NvReadPeiTest, CallersGetTheSizeTheyNeed) {
  StoreImage Flash;
  Flash.Add({u"Var", {1, 2, 3, 4}});
  PutVolume(PlatformLayout().VariableStore.Base, Flash);
  UINT8 Data[8] = {};
  UINT32 Attributes = 0;
  UINTN Size = 3;
  EXPECT_EQ(mPpi->GetVariable(mPpi, u"Var", &kVendor, &Attributes, &Size, Data),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4U);
  EXPECT_EQ(Data[0], 0);
  EXPECT_EQ(Attributes, 7U);
  EXPECT_EQ(mPpi->GetVariable(mPpi, u"Var", &kVendor, nullptr, &Size, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(mPpi->GetVariable(mPpi, u"Var", &kVendor, nullptr, &Size, Data), EFI_SUCCESS);
  EXPECT_EQ(Data[3], 4);
  EXPECT_EQ(mPpi->GetVariable(mPpi, u"", &kVendor, nullptr, &Size, Data), EFI_NOT_FOUND);
  EXPECT_EQ(mPpi->GetVariable(mPpi, nullptr, &kVendor, nullptr, &Size, Data),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(mPpi->GetVariable(mPpi, u"Var", nullptr, nullptr, &Size, Data), EFI_INVALID_PARAMETER);

  CHAR16 Name[4] = {};
  EFI_GUID Vendor{};
  Size = 7;
  EXPECT_EQ(mPpi->NextVariableName(mPpi, &Size, Name, &Vendor), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 8U);
  EXPECT_EQ(mPpi->NextVariableName(mPpi, &Size, Name, &Vendor), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"Var");
  EXPECT_EQ(Vendor, kVendor);
  EXPECT_EQ(mPpi->NextVariableName(mPpi, &Size, Name, &Vendor), EFI_NOT_FOUND);
  EXPECT_EQ(mPpi->NextVariableName(mPpi, nullptr, Name, &Vendor), EFI_INVALID_PARAMETER);
}

TEST_F(NvReadPeiTest, TheWholeStoreMayLieInTheSpareArea) {
  StoreImage Store;
  Store.Add({u"MemoryTypeInformation", {1, 2}});
  PutVolume(PlatformLayout().SpareArea.Base, Store);
  SetLastWrite(PlatformLayout().VariableStore.Base);
  EXPECT_EQ(Get(u"MemoryTypeInformation"), (Bytes{1, 2}));
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("NvReadPei: NV storage is backed up in spare block: 0xFFE10000"));
}

TEST_F(NvReadPeiTest, EveryByteFromTheTargetOnComesFromTheSpareArea) {
  const UINT64 kTarget = PlatformLayout().VariableStore.Base + 0x1000;
  const UINTN kFrom = kTarget - kStoreAddress;
  constexpr UINTN kHeader = sizeof(AUTH_VARIABLE_RECORD_HEADER);
  const Bytes Crossing(30, 0xC3);
  // How far below the target the crossing record begins: its header, its name or its data crosses.
  for (const UINTN Gap : {UINTN{20}, kHeader, kHeader + 8}) {
    SCOPED_TRACE(Gap);
    SetUp();
    StoreImage Store;
    Store.Add({u"Below", {1}});
    Store.Add({u"Fill", Bytes(kFrom - Gap - Store.End() - kHeader - 10)});
    ASSERT_EQ(Store.Add({u"Across", Crossing}), kFrom - Gap);
    Store.Add({u"Above", {7, 7}});
    PutSplit(kTarget, Store);

    EXPECT_EQ(Get(u"Across"), Crossing);
    EXPECT_EQ(Get(u"Above"), (Bytes{7, 7}));
    EXPECT_EQ(Get(u"Below"), (Bytes{1}));
    EXPECT_THAT(List(), ElementsAre("Below", "Fill", "Across", "Above"));
    EXPECT_EQ(Pei().GuidHobs(kVariableSplitRecordGuid).size(), 1U);
    EXPECT_THAT(Machine().DebugLog,
                HasSubstr("NvReadPei: High partial NV storage from offset: 1000 is backed up in "
                          "spare block: 0xFFE10000"));
  }
}

TEST_F(NvReadPeiTest, ALastWriteOutsideTheStoreIsIgnored) {
  StoreImage Store;
  Store.Add({u"Var", {1}});
  PutVolume(PlatformLayout().VariableStore.Base, Store);
  SetLastWrite(PlatformLayout().VariableStore.End());
  EXPECT_EQ(Get(u"Var"), (Bytes{1}));
  EXPECT_THAT(Machine().DebugLog, testing::Not(HasSubstr("spare")));
}

TEST_F(NvReadPeiTest, SizesFromFlashNeverLeadOutOfTheStore) {
  StoreImage Store(0x100);
  Store.Add({u"Fits", {1}});
  const UINTN Last = Store.Add({u"Long", Bytes(0x40)});
  AUTH_VARIABLE_RECORD_HEADER Header;
  std::memcpy(&Header, Store.Data().data() + Last, sizeof Header);
  Header.DataSize = 0x10000;
  std::memcpy(Store.Data().data() + Last, &Header, sizeof Header);
  PutVolume(PlatformLayout().VariableStore.Base, Store);

  Bytes Data;
  EXPECT_EQ(Get(u"Long", Data), EFI_NOT_FOUND);
  EXPECT_EQ(Get(u"Fits"), (Bytes{1}));
  EXPECT_THAT(List(), ElementsAre("Fits"));

  // A store whose Size claims more than the flash region holds.
  SetUp();
  StoreImage Big(0x20000 - kVolumeHeaderLength);
  Big.Add({u"Var", {1}});
  std::memcpy(At(PlatformLayout().VariableStore.Base + kVolumeHeaderLength), Big.Data().data(),
              0xDFB8);
  PutVolume(PlatformLayout().VariableStore.Base, Big);
  EXPECT_EQ(Get(u"Var"), (Bytes{1}));

  // A record without a name is passed over, however it came to be there.
  SetUp();
  StoreImage Nameless;
  const UINTN First = Nameless.Add({u"Gone", {2}});
  Nameless.Add({u"After", {3}});
  std::memcpy(&Header, Nameless.Data().data() + First, sizeof Header);
  Header.DataSize += Header.NameSize;
  Header.NameSize = 0;
  std::memcpy(Nameless.Data().data() + First, &Header, sizeof Header);
  PutVolume(PlatformLayout().VariableStore.Base, Nameless);
  EXPECT_THAT(List(), ElementsAre("After"));
  EXPECT_EQ(Get(u"After"), (Bytes{3}));
}

// The walk that variable services use: a damaged name is passed over, and past a damaged header the
// walk goes on where sound records run to the last written byte.
TEST_F(NvReadPeiTest, DamageCostsOnlyTheDamagedRecord) {
  struct Case {
    const char* Name;
    UINTN Field;  // Of the damaged record.
    UINT8 Value;
  };
  constexpr UINTN kNameEnd = sizeof(AUTH_VARIABLE_RECORD_HEADER) + 2 * sizeof(CHAR16) - 1;
  for (const Case& Each :
       {Case{"name without terminator", kNameEnd, 0x80}, Case{"start marker", 0, 0x00},
        Case{"data size past the store", offsetof(AUTH_VARIABLE_RECORD_HEADER, DataSize) + 3,
             0x7F}}) {
    SCOPED_TRACE(Each.Name);
    SetUp();
    StoreImage Store;
    Store.Add({u"Before", {1}});
    const UINTN Damaged = Store.Add({u"D", {2}});
    Store.Add({u"After", {3}});
    Store.Add({u"Last", {4}});
    Store.Data()[Damaged + Each.Field] = Each.Value;
    PutVolume(PlatformLayout().VariableStore.Base, Store);
    EXPECT_THAT(List(), ElementsAre("Before", "After", "Last"));
    EXPECT_EQ(Get(u"Last"), (Bytes{4}));
  }
}

TEST_F(NvReadPeiTest, ACorruptedVolumeLeavesTheHobStore) {
  // A wrong file system, and a header length that would leave the store unaligned.
  for (const UINTN Corrupted : {offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid),
                                offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength)}) {
    SCOPED_TRACE(Corrupted);
    SetUp();
    StoreImage Flash, Hob(0x400);
    Flash.Add({u"InFlash", {1}});
    Hob.Add({u"InHob", {2}});
    PutVolume(PlatformLayout().VariableStore.Base, Flash);
    PutHobStore(Hob);
    At(PlatformLayout().VariableStore.Base + Corrupted)[0] ^= 1;
    Bytes Data;
    EXPECT_EQ(Get(u"InFlash", Data), EFI_NOT_FOUND);
    EXPECT_EQ(Get(u"InHob"), (Bytes{2}));
    EXPECT_THAT(List(), ElementsAre("InHob"));
    EXPECT_THAT(Machine().DebugLog, HasSubstr("Firmware Volume for Variable Store is corrupted"));
  }
}

TEST_F(NvReadPeiTest, AnUnformattedStoreIsSkipped) {
  StoreImage Flash, Hob(0x400);
  Flash.Add({u"Var", {1}});
  Hob.Add({u"Var", {2}});
  Hob.Data()[offsetof(VARIABLE_STORE_HEADER, Format)] = 0xFF;
  PutVolume(PlatformLayout().VariableStore.Base, Flash);
  PutHobStore(Hob);
  EXPECT_EQ(Get(u"Var"), (Bytes{1}));
  EXPECT_THAT(List(), ElementsAre("Var"));
}

TEST_F(NvReadPeiTest, TwoStoreHobsAreAnError) {
  StoreImage Store(0x100);
  PutHobStore(Store);
  Pei().AddGuidHob(kPlainVariableStoreGuid, Store.Data());
  Bytes Data;
  EXPECT_ASSERTION(Get(u"Var", Data), "0==1");
  EXPECT_THAT(Machine().DebugLog, HasSubstr("ERROR: Found one Auth + one Normal Variable HOBs"));
}

TEST_F(NvReadPeiTest, TheIndexHoldsTheFirst122LiveRecords) {
  StoreImage Store;
  for (int Number = 0; Number < 123; ++Number) {
    Store.Add({u"Dead", {1}, VARIABLE_STATE_ADDED & VARIABLE_STATE_DELETED});
    Store.Add({u"V" + std::u16string(1, u'A' + Number % 26) + std::u16string(1, u'0' + Number / 26),
               {static_cast<UINT8>(Number)}});
  }
  PutVolume(PlatformLayout().VariableStore.Base, Store);
  EXPECT_EQ(Get(u"VS4"), (Bytes{122}));
  auto Table = Pei().GuidHobs(VARIABLE_INDEX_TABLE::kGuid);
  ASSERT_EQ(Table.size(), 1U);
  VARIABLE_INDEX_TABLE Index;
  std::memcpy(&Index, Table[0].data(), sizeof Index);
  EXPECT_EQ(Index.Length, 122);
  EXPECT_EQ(Index.WholeStoreIndexed, 0);
  EXPECT_EQ(Index.FirstRecord, kStoreAddress + sizeof(VARIABLE_STORE_HEADER));
  EXPECT_EQ(Index.StoreEnd, kStoreAddress + kStoreSize);
  EXPECT_EQ(Get(u"VA0"), (Bytes{0}));
  EXPECT_EQ(List().size(), 123U);
}

TEST_F(NvReadPeiTest, AWalkToTheEndIndexesTheWholeStore) {
  StoreImage Store;
  Store.Add({u"One", {1}});
  Store.Add({u"Two", {2}, VARIABLE_STATE_ADDED & VARIABLE_STATE_DELETED});
  Store.Add({u"Three", {3}});
  PutVolume(PlatformLayout().VariableStore.Base, Store);
  Bytes Data;
  EXPECT_EQ(Get(u"Missing", Data), EFI_NOT_FOUND);
  VARIABLE_INDEX_TABLE Index;
  std::memcpy(&Index, Pei().GuidHobs(VARIABLE_INDEX_TABLE::kGuid)[0].data(), sizeof Index);
  EXPECT_EQ(Index.WholeStoreIndexed, 1);
  EXPECT_EQ(Index.Length, 2);
  EXPECT_EQ(Index.Index[0], 0);
  EXPECT_EQ(Index.Index[1], 2 * 72);  // Past the dead record.
  // From now on only the index is read: a record added behind it is not seen.
  Store.Add({u"Four", {4}});
  PutVolume(PlatformLayout().VariableStore.Base, Store);
  EXPECT_EQ(Get(u"Three"), (Bytes{3}));
  EXPECT_EQ(Get(u"Four", Data), EFI_NOT_FOUND);
}

}  // namespace
