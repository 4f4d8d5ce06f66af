// NvStoreMm with variables that PEI handed over in a HOB: their start, their lookup beside the
// other stores, and their move to flash when the write service starts.
#include <Library/HobLib.h>

#include "NvStoreFixture.h"

EFI_STATUS EFIAPI FtwMmInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::Optional;

// The usual non-volatile, boot service and runtime bits, 7, with the UEFI bit 8 for hardware error
// records.
constexpr UINT32 kHwErrNvBsRt = 0x0F;

struct HobRecord {
  std::u16string Name;
  UINT32 Attributes;
  std::vector<UINT8> Data;
  UINT8 State = VARIABLE_STATE_ADDED;
};

// A store as PEI builds one, in either layout.
std::vector<UINT8> StoreBytes(bool Auth, const std::vector<HobRecord>& Records) {
  // Starts with just the room for the store header, which is filled in at the end, when the total
  // size is known.
  std::vector<UINT8> Store(sizeof(VARIABLE_STORE_HEADER));
  for (const HobRecord& Record : Records) {
    // Pads before a record, not after it, so the store ends right behind its last data byte. In
    // the plain layout a record of 32 + 8 + 3 bytes at 28 ends at 71, and the next one starts at
    // 72.
    Store.resize(AlignUp(Store.size(), 4), 0xFF);
    const UINT32 NameSize = static_cast<UINT32>((Record.Name.size() + 1) * sizeof(CHAR16));
    const UINT32 DataSize = static_cast<UINT32>(Record.Data.size());
    std::vector<UINT8> Header;
    if (Auth) {
      AUTH_VARIABLE_RECORD_HEADER Fields{};
      Fields.State = Record.State;
      Fields.Attributes = Record.Attributes;
      Fields.NameSize = NameSize;
      Fields.DataSize = DataSize;
      Fields.VendorGuid = kTestGuid;
      Header.assign(AsBytes(&Fields, sizeof Fields).begin(), AsBytes(&Fields, sizeof Fields).end());
    } else {
      VARIABLE_RECORD_HEADER Fields{};
      Fields.State = Record.State;
      Fields.Attributes = Record.Attributes;
      Fields.NameSize = NameSize;
      Fields.DataSize = DataSize;
      Fields.VendorGuid = kTestGuid;
      Header.assign(AsBytes(&Fields, sizeof Fields).begin(), AsBytes(&Fields, sizeof Fields).end());
    }
    const auto* const Name = reinterpret_cast<const UINT8*>(Record.Name.c_str());
    Store.insert(Store.end(), Header.begin(), Header.end());
    Store.insert(Store.end(), Name, Name + NameSize);
    Store.insert(Store.end(), Record.Data.begin(), Record.Data.end());
  }
  const VARIABLE_STORE_HEADER Header{
      .Signature = Auth ? kAuthVariableStoreGuid : kPlainVariableStoreGuid,
      .Size = static_cast<UINT32>(Store.size())};
  std::memcpy(Store.data(), &Header, sizeof Header);
  return Store;
}

class HobStoreTest : public NvStoreTest {
 protected:
  void AddStoreHob(bool Auth, const std::vector<HobRecord>& Records) {
    // The GUID of the HOB and the signature inside the store are chosen by the same flag, so the
    // two agree.
    Hobs.AddGuid(Auth ? kAuthVariableStoreGuid : kPlainVariableStoreGuid,
                 StoreBytes(Auth, Records));
  }

  // A start in which the fault-tolerant write service comes later, through its notification.
  EFI_STATUS BootBeforeFtw() {
    Machine().DebugLog.clear();
    Reboot();
    Flash.PowerOn();
    Hobs.Set(std::nullopt);
    // The flash driver alone is started, which is enough to read the store; writes to it have to
    // wait for StartFtw.
    EXPECT_EQ(FlashFvbInitialize(gImageHandle, gST), EFI_SUCCESS);
    const EFI_STATUS Status = NvStoreMmImageEntry(gImageHandle, gST);
    // Fetched anew, because the reboot discards the protocol of the earlier start.
    Variables = static_cast<MM_VARIABLE_PROTOCOL*>(Locate(MM_VARIABLE_PROTOCOL::kGuid));
    return Status;
  }
  void StartFtw() { EXPECT_EQ(FtwMmInitialize(gImageHandle, gST), EFI_SUCCESS); }

  // Asks the handler as the runtime driver does. Zero means that no HOB store is left, which is
  // how the tests tell whether the flush was completed.
  UINTN HobStoreSize() {
    Message Info =
        Request(MmVariableFunction::GetRuntimeCacheInfo, sizeof(MM_VARIABLE_CACHE_INFO_RECORD));
    EXPECT_EQ(Send(Info), EFI_SUCCESS);
    MM_VARIABLE_CACHE_INFO_RECORD Sizes;
    std::memcpy(&Sizes, Info.Payload(), sizeof Sizes);
    return Sizes.HobStoreSize;
  }

  // Registers all three runtime caches, the HOB one included, and fills them.
  void RegisterCachesWithHob() {
    // Has to run while the HOB store still exists, since its cache is sized from it. Cache rounds
    // up to four bytes, so a store of 173 gets 176.
    HobCache = Cache(HobStoreSize());
    NvCache = Cache(kStoreSize);
    VolatileCache = Cache(0xE000);
    Message Context = Request(MmVariableFunction::InitRuntimeCacheContext,
                              sizeof(MM_VARIABLE_CACHE_CONTEXT_RECORD));
    const MM_VARIABLE_CACHE_CONTEXT_RECORD Record{&ReadLock,         &PendingUpdate,
                                                  &HobFlushComplete, Header(HobCache),
                                                  Header(NvCache),   Header(VolatileCache)};
    std::memcpy(Context.Payload(), &Record, sizeof Record);
    ASSERT_EQ(Send(Context), EFI_SUCCESS);
    // Registering alone does not fill the caches; this request copies the stores into them.
    Message Sync = Request(MmVariableFunction::SyncRuntimeCaches, 0);
    ASSERT_EQ(Send(Sync), EFI_SUCCESS);
  }

  // Name and Guid carry the position from one call to the next, starting from an empty name. Size
  // is set again in each round because the call changes it, and the driver's own variables are
  // left out by their GUID.
  std::vector<std::u16string> TestNames() {
    std::vector<std::u16string> Names;
    CHAR16 Name[64] = {};
    EFI_GUID Guid{};
    for (;;) {
      UINTN Size = sizeof Name;
      const EFI_STATUS Status = Variables->GetNextVariableName(&Size, Name, &Guid);
      if (Status != EFI_SUCCESS) {
        EXPECT_EQ(Status, EFI_NOT_FOUND);
        break;
      }
      if (Guid == kTestGuid) Names.emplace_back(Name);
    }
    return Names;
  }

  std::vector<UINT8> HobCache;
};

TEST_F(HobStoreTest, HobVariablesShadowFlashUntilTheWriteServiceMovesThem) {
  PutRecord(u"Both", kNvBsRt, Bytes(4, 1));
  PutRecord(u"NvOnly", kNvBsRt, Bytes(4, 2));
  // Both has 4 bytes on flash and 6 in the HOB, so its size alone shows which copy a read came
  // from.
  AddStoreHob(true, {{u"Both", kNvBsRt, Bytes(6, 3)}, {u"HobOnly", kNvBsRt, Bytes(5, 4)}});
  ASSERT_EQ(BootBeforeFtw(), EFI_SUCCESS);

  EXPECT_THAT(Get(u"Both"), Optional(Bytes(6, 3)));
  EXPECT_THAT(Get(u"HobOnly"), Optional(Bytes(5, 4)));
  // The HOB store is walked before flash, and the flash copy of Both is passed over, so the name
  // appears once.
  EXPECT_THAT(TestNames(), ElementsAre(u"Both", u"HobOnly", u"NvOnly"));
  RegisterCachesWithHob();
  EXPECT_TRUE(InCache(HobCache, u"HobOnly"));

  // Starting the service sets off the notification, and the flush runs within this call.
  StartFtw();
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("Variable driver flush the HOB variable to flash: "
                        "7A1C2E53-0F6B-4D7E-9C21-55D0A7E3B001 HobOnly Success"));
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("Variable driver: all HOB variables have been flushed in flash."));
  EXPECT_EQ(HobFlushComplete, 1);
  EXPECT_EQ(HobStoreSize(), 0U);
  // Old Both, NvOnly, new Both, HobOnly.
  EXPECT_THAT(States(), ElementsAre(0x3C, 0x3F, 0x3F, 0x3F));
  // Now the order is that of flash, where the new Both was appended behind NvOnly.
  EXPECT_THAT(TestNames(), ElementsAre(u"NvOnly", u"Both", u"HobOnly"));

  Hobs = LastWriteHob{};  // The next start has no HOB.
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_THAT(Get(u"Both"), Optional(Bytes(6, 3)));
  EXPECT_THAT(Get(u"HobOnly"), Optional(Bytes(5, 4)));
}

TEST_F(HobStoreTest, DeletingWhatOnlyTheHobHoldsWritesNoFlash) {
  AddStoreHob(true, {{u"Gone", kNvBsRt, Bytes(4, 1)}, {u"Kept", kNvBsRt, Bytes(4, 2)}});
  ASSERT_EQ(BootBeforeFtw(), EFI_SUCCESS);
  // A copy of the raw store on flash, compared after the delete to show that not a byte of it was
  // written.
  const std::vector<UINT8> Before{Store().begin(), Store().end()};
  RegisterCachesWithHob();
  ASSERT_TRUE(InCache(HobCache, u"Gone"));
  // The reader may change the header of its copy; the copy still takes only the store's bytes.
  Header(HobCache)->Size = 0x100000;

  // The flush of the other variable cannot reach flash yet, so the HOB store stays.
  EXPECT_EQ(Delete(u"Gone"), EFI_SUCCESS);
  EXPECT_EQ(Header(HobCache)->Size, HobStoreSize());  // The store's own header came back.
  EXPECT_FALSE(InCache(HobCache, u"Gone"));
  EXPECT_TRUE(InCache(HobCache, u"Kept"));
  EXPECT_EQ(HobFlushComplete, 0);
  EXPECT_EQ(Get(u"Gone"), std::nullopt);
  // Kept is still answered from the HOB, since it has not reached flash.
  EXPECT_THAT(Get(u"Kept"), Optional(Bytes(4, 2)));
  EXPECT_NE(HobStoreSize(), 0U);
  EXPECT_THAT(Machine().DebugLog, Not(HasSubstr("all HOB variables have been flushed")));
  EXPECT_TRUE(std::equal(Before.begin(), Before.end(), Store().begin()));

  StartFtw();
  // One record in total: Kept was moved, and Gone was dropped from the HOB before it could be
  // written.
  EXPECT_THAT(States(), ElementsAre(0x3F));
  EXPECT_THAT(Get(u"Kept"), Optional(Bytes(4, 2)));
  EXPECT_EQ(Get(u"Gone"), std::nullopt);
}

TEST_F(HobStoreTest, AFailedFlushKeepsTheHobStoreUntilItsLastVariableGoes) {
  AddStoreHob(true, {{u"First", kNvBsRt, Bytes(4, 1)}, {u"Second", kNvBsRt, Bytes(4, 2)}});
  ASSERT_EQ(Boot(), EFI_SUCCESS);  // Flushed at once: the store is gone.
  EXPECT_EQ(HobStoreSize(), 0U);

  // A HOB store that cannot be moved while the write service starts is moved by the next write.
  Hobs = LastWriteHob{};
  // Record has the hardware error attributes and does not get to flash here. One variable left
  // behind is enough to keep the whole HOB store, although both stay readable.
  AddStoreHob(true, {{u"Third", kNvBsRt, Bytes(4, 3)}, {u"Record", kHwErrNvBsRt, Bytes(4, 4)}});
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_NE(HobStoreSize(), 0U);
  EXPECT_THAT(Machine().DebugLog, Not(HasSubstr("all HOB variables have been flushed")));
  EXPECT_THAT(Get(u"Third"), Optional(Bytes(4, 3)));
  EXPECT_THAT(Get(u"Record"), Optional(Bytes(4, 4)));
  // Deleting the stuck variable retires its HOB copy, and with it the store.
  ASSERT_EQ(Delete(u"Record"), EFI_SUCCESS);
  EXPECT_EQ(HobStoreSize(), 0U);
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("Variable driver: all HOB variables have been flushed in flash."));
  EXPECT_EQ(Get(u"Record"), std::nullopt);
  EXPECT_THAT(Get(u"Third"), Optional(Bytes(4, 3)));
}

TEST_F(HobStoreTest, APlainHobStoreIsConvertedToTheAuthenticatedLayout) {
  AddStoreHob(false, {{u"One", kNvBsRt, Bytes(3, 1)},
                      {u"Dead", kNvBsRt, Bytes(4, 2), VARIABLE_STATE_DELETED},
                      {u"Two", kNvBs, Bytes(5, 3)}});
  ASSERT_EQ(BootBeforeFtw(), EFI_SUCCESS);
  // 28, then 60 + 8 + 3 bytes, then at 100 another 60 + 8 + 5: no padding behind the last.
  EXPECT_EQ(HobStoreSize(), 173U);
  UINT32 Attributes = 0;
  EXPECT_THAT(Get(u"Two", kTestGuid, &Attributes), Optional(Bytes(5, 3)));
  EXPECT_EQ(Attributes, kNvBs);
  EXPECT_EQ(Get(u"Dead"), std::nullopt);

  RegisterCachesWithHob();
  const VARIABLE_TRACK One = InCache(HobCache, u"One");
  ASSERT_TRUE(One);
  // A record in the plain layout has no such header and gives null, so this shows that the
  // conversion took place.
  ASSERT_NE(One.Current.AuthHeader(), nullptr);
  AUTH_VARIABLE_RECORD_HEADER Fields;
  std::memcpy(&Fields, One.Current.AuthHeader(), sizeof Fields);  // Records are only 4-aligned.
  // The fields are copied to locals because the header is packed, and the test macros take their
  // arguments by reference, which packed fields do not allow. The plain layout has no count, key
  // index or time, so the conversion sets them to zero.
  const UINT64 MonotonicCount = Fields.MonotonicCount;
  const UINT32 PubKeyIndex = Fields.PubKeyIndex;
  const EFI_TIME TimeStamp = Fields.TimeStamp;
  EXPECT_EQ(MonotonicCount, 0U);
  EXPECT_EQ(PubKeyIndex, 0U);
  EXPECT_EQ(TimeStamp.Year, 0);
  EXPECT_THAT(std::vector<UINT8>(One.Current.Data().begin(), One.Current.Data().end()),
              ElementsAre(Bytes(3, 1)[0], Bytes(3, 1)[1], Bytes(3, 1)[2]));

  StartFtw();
  EXPECT_EQ(HobFlushComplete, 1);
  EXPECT_THAT(States(), ElementsAre(0x3F, 0x3F));
}

TEST_F(HobStoreTest, TwoStoreHobsStopTheStart) {
  const struct {
    bool FirstAuth;
    bool SecondAuth;
    const char* Message;
  } kCases[] = {
      {true, true, "ERROR: Found two Auth Variable HOBs"},
      {true, false, "ERROR: Found one Auth + one Normal Variable HOBs"},
      {false, false, "ERROR: Found two Normal Variable HOBs"},
  };
  for (const auto& Case : kCases) {
    SCOPED_TRACE(Case.Message);
    // Without this the HOBs of the previous case would still be there and change what is found.
    Hobs = LastWriteHob{};
    AddStoreHob(Case.FirstAuth, {{u"A", kNvBsRt, Bytes(4, 1)}});
    AddStoreHob(Case.SecondAuth, {{u"B", kNvBsRt, Bytes(4, 1)}});
    // This is how FALSE expands, so the driver stops at an ASSERT (FALSE); the log line tells the
    // three cases apart.
    EXPECT_ASSERTION(Boot(), "((BOOLEAN)(0==1))");
    EXPECT_THAT(Machine().DebugLog, HasSubstr(Case.Message));
  }
}

TEST_F(HobStoreTest, AnUnsoundHobStoreIsIgnored) {
  std::vector<UINT8> BadFormat = StoreBytes(true, {{u"A", kNvBsRt, Bytes(4, 1)}});
  BadFormat[offsetof(VARIABLE_STORE_HEADER, Format)] = 0;
  std::vector<UINT8> PastItsHob = StoreBytes(true, {{u"A", kNvBsRt, Bytes(4, 1)}});
  // The store really takes 28 + 60 + 4 + 4 = 96 bytes, so a size of 65536 reaches far beyond the
  // HOB.
  const UINT32 Oversize = 0x10000;
  std::memcpy(&PastItsHob[offsetof(VARIABLE_STORE_HEADER, Size)], &Oversize, sizeof Oversize);
  for (const auto& Bad : {BadFormat, PastItsHob}) {
    Hobs = LastWriteHob{};
    Hobs.AddGuid(kAuthVariableStoreGuid, Bad);
    // Starting without the write service matters: after a full Boot a size of 0 could also mean
    // that the store had been flushed. The start itself succeeds, as a bad HOB store costs just
    // its variables.
    ASSERT_EQ(BootBeforeFtw(), EFI_SUCCESS);
    EXPECT_THAT(Machine().DebugLog, HasSubstr("HOB Variable Store header is corrupted!"));
    EXPECT_EQ(HobStoreSize(), 0U);
    EXPECT_EQ(Get(u"A"), std::nullopt);
  }
}

// A flash store in the plain layout: no authenticated writes, and a plain HOB store is taken as
// it is while an authenticated one does not fit it.
class PlainStoreTest : public HobStoreTest {
 protected:
  // Runs after the constructor of NvStoreTest and replaces the authenticated header it wrote. The
  // store has no records yet, so none is left in the wrong layout.
  PlainStoreTest() {
    const VARIABLE_STORE_HEADER Header{.Signature = kPlainVariableStoreGuid, .Size = kStoreSize};
    std::memcpy(&Flash.Cells()[kStoreOffset], &Header, sizeof Header);
  }
};

TEST_F(PlainStoreTest, VariablesUseThePlainLayout) {
  AddStoreHob(false, {{u"FromPei", kNvBsRt, Bytes(4, 1)}});
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("Variable driver will work without auth variable support!"));
  EXPECT_THAT(Get(u"FromPei"), Optional(Bytes(4, 1)));
  ASSERT_EQ(Set(u"Alpha", kNvBsRt, Bytes(4, 2)), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Alpha", kNvBsRt, Bytes(8, 3)), EFI_SUCCESS);
  // 0x20 is the UEFI attribute for a time-based authenticated write, which a store without room
  // for time stamps cannot take. The states below show that it left no record.
  EXPECT_EQ(Set(u"Signed", kNvBsRt | 0x20, Bytes(64, 4)), EFI_INVALID_PARAMETER);
  // FromPei, then the old and the new Alpha.
  EXPECT_THAT(States(), ElementsAre(0x3F, 0x3C, 0x3F));

  // Looks at the raw flash instead of asking the driver, since the protocol does not reveal the
  // record layout.
  const VariableStore Store{
      reinterpret_cast<const VARIABLE_STORE_HEADER*>(&Flash.Cells()[kStoreOffset]), kStoreSize};
  const VARIABLE_TRACK Alpha = FindVariableInStore(Store, {u"Alpha", kTestGuid}, false);
  ASSERT_TRUE(Alpha);
  EXPECT_EQ(Alpha.Current.AuthHeader(), nullptr);
  // The name follows the header directly, so its distance from the start is the header size: 32
  // here, 60 in the authenticated layout.
  EXPECT_EQ(Alpha.Current.Name().data() - Alpha.Current.Address(), 32);

  Hobs = LastWriteHob{};
  AddStoreHob(true, {{u"Foreign", kNvBsRt, Bytes(4, 5)}});
  // The write service is held back so that a size of 0 means the store was not taken, and not that
  // it was flushed.
  ASSERT_EQ(BootBeforeFtw(), EFI_SUCCESS);
  EXPECT_EQ(HobStoreSize(), 0U);
  EXPECT_EQ(Get(u"Foreign"), std::nullopt);
  // The refused HOB store does not get in the way of the variables on flash.
  EXPECT_THAT(Get(u"Alpha"), Optional(Bytes(8, 3)));
}

}  // namespace
