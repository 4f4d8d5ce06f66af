// NvStoreMm: its start, its services and the writes they make on flash.
#include <cstdio>

#include <Guid/GlobalVariable.h>

#include "NvStoreFixture.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::Optional;

std::string Hex(UINTN Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "%llX", static_cast<unsigned long long>(Value));
  return Text;
}

class NvStoreMmTest : public NvStoreTest {
 protected:
  void SetUp() override { ASSERT_EQ(Boot(), EFI_SUCCESS); }
};

TEST_F(NvStoreMmTest, FirstStartReportsTheSpaceAndOffersBothMarkers) {
  EXPECT_THAT(Machine().DebugLog, HasSubstr("Variable driver common space: 0xDF9C 0xDF9C 0xDF9C"));
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("Variable driver will work with auth variable format!"));
  for (const EFI_GUID& Marker : {kMmVariableReadReadyGuid, kMmVariableWriteReadyGuid}) {
    void* Interface = nullptr;
    EXPECT_EQ(gBS->LocateProtocol(&Marker, nullptr, &Interface), EFI_SUCCESS);
  }
  EXPECT_EQ(HandlerCount(&MM_VARIABLE_PROTOCOL::kGuid), 1U);
}

TEST_F(NvStoreMmTest, ReplacementLeavesTheOldRecordDeletedAndSurvivesAReset) {
  ASSERT_EQ(Set(u"Alpha", kNvBsRt, Bytes(4, 1)), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Alpha", kNvBsRt, Bytes(8, 2)), EFI_SUCCESS);
  EXPECT_THAT(States(), ElementsAre(0x3C, 0x3F));
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  UINT32 Attributes = 0;
  EXPECT_THAT(Get(u"Alpha", kTestGuid, &Attributes), Optional(Bytes(8, 2)));
  EXPECT_EQ(Attributes, kNvBsRt);
}

TEST_F(NvStoreMmTest, VolatileVariablesDoNotOutliveAReset) {
  ASSERT_EQ(Set(u"Scratch", kBs, Bytes(16, 3)), EFI_SUCCESS);
  EXPECT_THAT(Get(u"Scratch"), Optional(Bytes(16, 3)));
  EXPECT_TRUE(States().empty());
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_EQ(Get(u"Scratch"), std::nullopt);
}

TEST_F(NvStoreMmTest, SameDataWritesNothing) {
  ASSERT_EQ(Set(u"Alpha", kNvBsRt, Bytes(4, 1)), EFI_SUCCESS);
  const UINTN Before = Flash.Operations();
  EXPECT_EQ(Set(u"Alpha", kNvBsRt, Bytes(4, 1)), EFI_SUCCESS);
  EXPECT_EQ(Flash.Operations(), Before);
}

TEST_F(NvStoreMmTest, AppendJoinsTheDataAndKeepsItsLimit) {
  ASSERT_EQ(Set(u"List", kNvBsRt, Bytes(4, 1)), EFI_SUCCESS);
  ASSERT_EQ(Set(u"List", kNvBsRt | EFI_VARIABLE_APPEND_WRITE, Bytes(4, 9)), EFI_SUCCESS);
  std::vector<UINT8> Joined = Bytes(4, 1);
  const auto Tail = Bytes(4, 9);
  Joined.insert(Joined.end(), Tail.begin(), Tail.end());
  EXPECT_THAT(Get(u"List"), Optional(Joined));
  // Name and data together may not pass the largest record.
  const UINTN Room = 0x2000 - 60 - 10 - Joined.size();
  EXPECT_EQ(Set(u"List", kNvBsRt | EFI_VARIABLE_APPEND_WRITE, Bytes(Room + 1, 0)),
            EFI_INVALID_PARAMETER);
  EXPECT_THAT(Get(u"List"), Optional(Joined));
  // Appending nothing to a missing variable is no write.
  EXPECT_EQ(Variables->SetVariable(u"Missing", &kTestGuid, kNvBsRt | EFI_VARIABLE_APPEND_WRITE, 0,
                                   nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Get(u"Missing"), std::nullopt);
}

TEST_F(NvStoreMmTest, DeletionAndItsErrors) {
  ASSERT_EQ(Set(u"Alpha", kNvBsRt, Bytes(4, 1)), EFI_SUCCESS);
  EXPECT_EQ(Delete(u"Alpha"), EFI_SUCCESS);
  EXPECT_EQ(Get(u"Alpha"), std::nullopt);
  EXPECT_THAT(States(), ElementsAre(0x3D));
  EXPECT_EQ(Delete(u"Alpha"), EFI_NOT_FOUND);
}

TEST_F(NvStoreMmTest, SetVariableRefusesBadArguments) {
  const auto Data = Bytes(4, 1);
  struct Case {
    UINT32 Attributes;
    UINTN Size;
    EFI_STATUS Expected;
  };
  for (const Case& Each : std::initializer_list<Case>{
           {0x04, 4, EFI_INVALID_PARAMETER},
           {0x14, 4, EFI_UNSUPPORTED},
           {0x80 | kNvBsRt, 4, EFI_INVALID_PARAMETER},
           {0x09 | kNvBsRt, 4, EFI_INVALID_PARAMETER},
           // A certificate that passes the data, and the count-based kind, which nothing takes.
           {0x27, 40, EFI_SECURITY_VIOLATION},
           {0x17, 0x230, EFI_UNSUPPORTED},
       }) {
    SCOPED_TRACE(Each.Attributes);
    const auto Payload = Bytes(Each.Size, 0);
    EXPECT_EQ(Variables->SetVariable(u"Alpha", &kTestGuid, Each.Attributes, Payload.size(),
                                     Payload.data()),
              Each.Expected);
  }
  EXPECT_EQ(Variables->SetVariable(u"", &kTestGuid, kNvBsRt, 4, Data.data()),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Variables->SetVariable(u"Alpha", nullptr, kNvBsRt, 4, Data.data()),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Variables->SetVariable(u"Alpha", &kTestGuid, kNvBsRt, 4, nullptr),
            EFI_INVALID_PARAMETER);
  // The name counts: 10 bytes of name leave 0x2000 - 60 - 10 bytes of data.
  EXPECT_EQ(Set(u"Abcd", kNvBsRt, Bytes(0x2000 - 60 - 9, 0)), EFI_INVALID_PARAMETER);
  EXPECT_THAT(Machine().DebugLog, HasSubstr("> MaxVariableSize(0x2000) - HeaderSize(0x3C)"));
  EXPECT_EQ(Set(u"Abcd", kNvBsRt, Bytes(0x2000 - 60 - 10, 0)), EFI_SUCCESS);
}

TEST_F(NvStoreMmTest, RewriteWithOtherAttributesIsRefused) {
  ASSERT_EQ(Set(u"Alpha", kNvBsRt, Bytes(4, 1)), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Alpha", kNvBs, Bytes(4, 2)), EFI_INVALID_PARAMETER);
  EXPECT_THAT(Get(u"Alpha"), Optional(Bytes(4, 1)));
}

TEST_F(NvStoreMmTest, EnumerationVisitsEachVariableOnce) {
  ASSERT_EQ(Set(u"Alpha", kNvBsRt, Bytes(4, 1)), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Beta", kBs, Bytes(4, 1)), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Alpha", kNvBsRt, Bytes(6, 1)), EFI_SUCCESS);
  std::vector<std::u16string> Names;
  CHAR16 Name[64] = {};
  EFI_GUID Guid{};
  for (;;) {
    UINTN Size = sizeof Name;
    const EFI_STATUS Status = Variables->GetNextVariableName(&Size, Name, &Guid);
    if (Status == EFI_NOT_FOUND) break;
    ASSERT_EQ(Status, EFI_SUCCESS);
    if (Guid == kTestGuid) Names.emplace_back(Name);
  }
  EXPECT_THAT(Names, testing::UnorderedElementsAre(u"Alpha", u"Beta"));
}

TEST_F(NvStoreMmTest, AtRuntimeBootOnlyVariablesAreHiddenButNotWritable) {
  ASSERT_EQ(Set(u"BootOnly", kNvBs, Bytes(4, 1)), EFI_SUCCESS);
  auto ExitBootServices = Request(MmVariableFunction::ExitBootServices, 0);
  EXPECT_EQ(Send(ExitBootServices), EFI_SUCCESS);
  EXPECT_EQ(Get(u"BootOnly"), std::nullopt);
  EXPECT_EQ(Set(u"BootOnly", kNvBs, Bytes(4, 2)), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(u"Volatile", kBs | EFI_VARIABLE_RUNTIME_ACCESS, Bytes(4, 2)),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"Runtime", kNvBsRt, Bytes(4, 2)), EFI_SUCCESS);
}

// When the signature checks could not start, nobody can prove to hold the key of a variable that
// only its key's holder may write, so nobody may change or delete it. A store too full for the
// checks' own variables makes the start fail.
using FirstStartTest = NvStoreTest;
TEST_F(FirstStartTest, AuthenticatedVariablesStayWithoutTheirChecker) {
  PutRecord(u"Signed", 0x27, Bytes(16, 1));
  constexpr UINTN kFiller = 0x1F00;
  const UINTN Record = AlignUp<UINTN>(60 + 6 * sizeof(CHAR16) + kFiller, 4);
  UINTN Left = kStoreSize - sizeof(VARIABLE_STORE_HEADER) - AlignUp<UINTN>(60 + 14 + 16, 4);
  for (CHAR16 Index = u'a'; Left >= Record + 0x40; ++Index, Left -= Record)
    PutRecord(std::u16string{u"Fill"} + Index, kNvBsRt, Bytes(kFiller, 0));
  PutRecord(u"Last", kNvBsRt, Bytes(Left - 60 - 10 - 0x20, 0));
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_THAT(Machine().DebugLog, HasSubstr("Variable write service initialization failed"));
  EXPECT_THAT(Get(u"Signed"), Optional(Bytes(16, 1)));
  EXPECT_EQ(Delete(u"Signed"), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(u"Signed", kNvBsRt, Bytes(4, 1)), EFI_INVALID_PARAMETER);
  EXPECT_THAT(Get(u"Signed"), Optional(Bytes(16, 1)));
  // The end of DXE comes all the same, and the boot goes on.
  SignalEndOfDxe();
  EXPECT_THAT(Machine().DebugLog, HasSubstr("the variable write service did not start"));
  EXPECT_EQ(Delete(u"Signed"), EFI_WRITE_PROTECTED);
}

// Bytes that no record accounts for behind the last one are compacted away when writes start.
TEST_F(NvStoreMmTest, GarbageBehindTheLastRecordIsReclaimedAtStart) {
  ASSERT_EQ(Set(u"Alpha", kNvBsRt, Bytes(4, 1)), EFI_SUCCESS);
  Flash.Cells()[kStoreOffset + 0x800] = 0x12;
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_THAT(Machine().DebugLog, HasSubstr("Ftw: Write() success"));
  EXPECT_EQ(Flash.Cells()[kStoreOffset + 0x800], 0xFF);
  EXPECT_THAT(Get(u"Alpha"), Optional(Bytes(4, 1)));
}

// Records that flash may hold after tampering or a fault: one without a name and one without data
// are read as such, and one that claims to pass the store's end ends the store there.
TEST_F(NvStoreMmTest, OddRecordsFromFlashAreReadWithoutFault) {
  PutNamelessRecord(u"Nameless");
  PutRecord(u"Empty", kNvBsRt, {});
  PutRecord(u"Before", kNvBsRt, Bytes(4, 2));
  PutRecord(u"Beyond", kNvBsRt, Bytes(4, 3)).DataSize = static_cast<UINT32>(kStoreSize);
  ASSERT_EQ(Boot(), EFI_SUCCESS);

  std::vector<std::u16string> Names;
  CHAR16 Name[64] = {};
  EFI_GUID Guid{};
  for (UINTN Size = sizeof Name; Variables->GetNextVariableName(&Size, Name, &Guid) == EFI_SUCCESS;
       Size = sizeof Name) {
    if (Guid == kTestGuid) Names.emplace_back(Name);
  }
  EXPECT_THAT(Names, ElementsAre(u"Empty", u"Before"));
  EXPECT_THAT(Get(u"Empty"), Optional(std::vector<UINT8>{}));
  EXPECT_THAT(Get(u"Before"), Optional(Bytes(4, 2)));
  EXPECT_EQ(Get(u"Beyond"), std::nullopt);
  // The store's end is where the next record goes, and a restart keeps it.
  ASSERT_EQ(Set(u"After", kNvBsRt, Bytes(8, 4)), EFI_SUCCESS);
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_THAT(Get(u"After"), Optional(Bytes(8, 4)));
  EXPECT_THAT(Get(u"Before"), Optional(Bytes(4, 2)));
}

// Damage on flash, record by record. The store is emptied first; Before and After lie around the
// damaged record, and Last ends the store.
class DamagedStoreTest : public NvStoreMmTest {
 protected:
  using Damage = void (*)(AUTH_VARIABLE_RECORD_HEADER&);

  void Lay(Damage Change, const std::u16string& DamagedName = u"Damaged") {
    std::fill(Flash.Cells().begin() + kFirstRecord,
              Flash.Cells().begin() + kStoreOffset + kStoreSize, 0xFF);
    PutRecord(u"Before", kNvBsRt, Bytes(4, 1));
    AUTH_VARIABLE_RECORD_HEADER& Damaged = PutRecord(DamagedName, kNvBsRt, Bytes(8, 2));
    const AUTH_VARIABLE_RECORD_HEADER& After = PutRecord(u"After", kNvBsRt, Bytes(4, 3));
    const AUTH_VARIABLE_RECORD_HEADER& Last = PutRecord(u"Last", kNvBsRt, Bytes(5, 4));
    DamagedAt = StoreOffsetOf(&Damaged);
    AfterAt = StoreOffsetOf(&After);
    End = StoreOffsetOf(&Last) + sizeof Last + Last.NameSize + Last.DataSize;
    Change(Damaged);
  }
  UINTN StoreOffsetOf(const void* Header) {
    return static_cast<const UINT8*>(Header) - &Flash.Cells()[kStoreOffset];
  }

  // The test's variables in enumeration order, and the status that ended it.
  std::pair<std::vector<std::u16string>, EFI_STATUS> Listed() {
    std::vector<std::u16string> Names;
    CHAR16 Name[64] = {};
    EFI_GUID Guid{};
    EFI_STATUS Status = EFI_SUCCESS;
    for (UINTN Size = sizeof Name;
         (Status = Variables->GetNextVariableName(&Size, Name, &Guid)) == EFI_SUCCESS;
         Size = sizeof Name) {
      if (Guid == kTestGuid) Names.emplace_back(Name);
    }
    return {Names, Status};
  }

  // Writes until the store has been compacted through the fault-tolerant write service.
  void Reclaim() {
    for (UINT8 Round = 0; Round < 20; ++Round)
      ASSERT_EQ(Set(u"Big", kNvBsRt, Bytes(4096, Round)), EFI_SUCCESS) << int{Round};
    ASSERT_THAT(Machine().DebugLog, HasSubstr("Ftw: Write() success"));
  }

  void ExpectOnce(const std::string& Text) {
    const std::string& Log = Machine().DebugLog;
    ASSERT_THAT(Log, HasSubstr(Text));
    EXPECT_EQ(Log.find(Text), Log.rfind(Text));
  }

  UINTN DamagedAt = 0;
  UINTN AfterAt = 0;
  UINTN End = 0;
};

UINT8* NameBytes(AUTH_VARIABLE_RECORD_HEADER& Header) {
  return reinterpret_cast<UINT8*>(&Header) + sizeof Header;
}

// A name that is not one terminated string filling its size could be given out but not found again
// to go on from: the enumeration would stop there. The record is passed over and reclaimed away.
TEST_F(DamagedStoreTest, RecordWithADamagedNameIsPassedOverAndLeftOutByTheReclaim) {
  struct Case {
    const char* Name;
    Damage Change;
  };
  const Case Cases[] = {
      {"no terminator",
       [](AUTH_VARIABLE_RECORD_HEADER& Header) { NameBytes(Header)[Header.NameSize - 1] = 0x80; }},
      {"NUL inside", [](AUTH_VARIABLE_RECORD_HEADER& Header) { NameBytes(Header)[2] = 0; }},
      {"odd size", [](AUTH_VARIABLE_RECORD_HEADER& Header) {
         --Header.NameSize;
         ++Header.DataSize;
       }}};
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Lay(Each.Change, u"Attempt 1");
    ASSERT_EQ(Boot(), EFI_SUCCESS);
    ExpectOnce("Variable store: the record at offset 0x" + Hex(DamagedAt) + " has a damaged name");
    EXPECT_EQ(Listed(),
              std::pair(std::vector<std::u16string>{u"Before", u"After", u"Last"}, EFI_NOT_FOUND));
    EXPECT_EQ(Get(u"Attempt 1"), std::nullopt);
    EXPECT_THAT(Get(u"After"), Optional(Bytes(4, 3)));

    Reclaim();
    EXPECT_THAT(Machine().DebugLog, HasSubstr("the reclaim leaves out the record at offset 0x" +
                                              Hex(DamagedAt) + ", whose name is damaged"));
    ASSERT_EQ(Boot(), EFI_SUCCESS);
    EXPECT_THAT(Machine().DebugLog, Not(HasSubstr("damaged")));
    EXPECT_EQ(Listed().first, (std::vector<std::u16string>{u"Before", u"After", u"Last", u"Big"}));
  }
}

// Past a damaged record header the walk goes on where sound records run to the last written byte:
// the damaged record is all that is lost, then and after the next reclaim.
TEST_F(DamagedStoreTest, DamagedRecordHeaderCostsOnlyItsRecord) {
  struct Case {
    const char* Name;
    Damage Change;
  };
  const Case Cases[] = {
      {"start marker", [](AUTH_VARIABLE_RECORD_HEADER& Header) { Header.StartId = 0x55AB; }},
      {"name size 0", [](AUTH_VARIABLE_RECORD_HEADER& Header) { Header.NameSize = 0; }},
      {"name size huge and odd",
       [](AUTH_VARIABLE_RECORD_HEADER& Header) { Header.NameSize = 0x7FFFFFF1; }},
      {"data size past the store",
       [](AUTH_VARIABLE_RECORD_HEADER& Header) { Header.DataSize = 0x7FFFFFF0; }}};
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Lay(Each.Change);
    ASSERT_EQ(Boot(), EFI_SUCCESS);
    ExpectOnce("Variable store: a damaged record at offset 0x" + Hex(DamagedAt) +
               "; the walk goes on at offset 0x" + Hex(AfterAt) + ", and the 0x" +
               Hex(AfterAt - DamagedAt) + " bytes in between cannot be read.");
    EXPECT_EQ(Listed(),
              std::pair(std::vector<std::u16string>{u"Before", u"After", u"Last"}, EFI_NOT_FOUND));
    EXPECT_THAT(Get(u"After"), Optional(Bytes(4, 3)));
    EXPECT_THAT(Get(u"Last"), Optional(Bytes(5, 4)));
    // New records go behind the last one, not over the records past the damage.
    ASSERT_EQ(Set(u"New", kNvBsRt, Bytes(4, 5)), EFI_SUCCESS);
    EXPECT_THAT(Get(u"Last"), Optional(Bytes(5, 4)));

    Reclaim();
    ASSERT_EQ(Boot(), EFI_SUCCESS);
    EXPECT_THAT(Machine().DebugLog, Not(HasSubstr("damaged")));
    EXPECT_EQ(Listed().first,
              (std::vector<std::u16string>{u"Before", u"After", u"Last", u"New", u"Big"}));
  }
}

// Where no sound chain reaches the last written byte, the damaged record ends the walk, and the log
// says how many bytes it hides, once.
TEST_F(DamagedStoreTest, DamageWithoutASoundChainBehindItEndsTheWalk) {
  Lay([](AUTH_VARIABLE_RECORD_HEADER& Header) { Header.StartId = 0x55AB; });
  constexpr UINTN kStray = 0x800;
  Flash.Cells()[kStoreOffset + kStray] = 0x12;
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  ExpectOnce("Variable store: a damaged record at offset 0x" + Hex(DamagedAt) +
             " ends the walk; the 0x" + Hex(kStray + 1 - DamagedAt) +
             " bytes from there to the last written one cannot be read.");
  EXPECT_THAT(Get(u"Before"), Optional(Bytes(4, 1)));
  EXPECT_EQ(Get(u"After"), std::nullopt);
}

// A first block of zeros takes the volume and store headers and the first records with it. The
// flash is still found and formatted afresh, and the records behind the zeros are written back.
TEST_F(FirstStartTest, RecordsBehindAZeroedFirstBlockAreKept) {
  PutRecord(u"First", kNvBsRt, Bytes(0x1000, 1));
  PutRecord(u"Second", kNvBsRt, Bytes(8, 2));
  PutRecord(u"Third", kNvBsRt, Bytes(8, 3));
  std::fill_n(Flash.Cells().begin(), 0x1000, 0x00);
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_THAT(Machine().DebugLog, HasSubstr("Attempting flash detection at FFE01000"));
  EXPECT_THAT(Machine().DebugLog, HasSubstr("Variable FV header is not valid"));
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("and the 2 variable records that could still be read are written back"));
  EXPECT_EQ(Get(u"First"), std::nullopt);
  EXPECT_THAT(Get(u"Second"), Optional(Bytes(8, 2)));
  EXPECT_THAT(Get(u"Third"), Optional(Bytes(8, 3)));
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_THAT(Machine().DebugLog, Not(HasSubstr("reinitialized")));
  EXPECT_THAT(Get(u"Third"), Optional(Bytes(8, 3)));
}

// PlatformLang and Lang follow each other through the two code lists; the same names under another
// GUID are nobody's language.
TEST_F(NvStoreMmTest, LanguageVariablesFollowEachOther) {
  const auto Ascii = [](std::string_view Text, bool Terminated = true) {
    return std::vector<UINT8>(Text.begin(), Text.end() + (Terminated ? 1 : 0));
  };
  const auto Global = [&](const CHAR16* Name, UINT32 Attributes, std::string_view Text,
                          bool Terminated = true) {
    const auto Data = Ascii(Text, Terminated);
    return Variables->SetVariable(Name, &kGlobalVariableGuid, Attributes, Data.size(), Data.data());
  };
  // Lists without a terminator are read within their size.
  ASSERT_EQ(Global(u"PlatformLangCodes", 6, "en-US;fr-FR", false), EFI_SUCCESS);
  ASSERT_EQ(Global(u"LangCodes", 6, "engfra", false), EFI_SUCCESS);
  struct Case {
    const CHAR16* Set;
    const char* Value;
    const CHAR16* Other;
    std::optional<std::string_view> Expected;
  };
  for (const Case& Each : std::initializer_list<Case>{
           {u"PlatformLang", "fr-FR", u"Lang", "fra"},
           {u"Lang", "eng", u"PlatformLang", "en-US"},
           {u"PlatformLang", "en-GB", u"Lang", "eng"},
       }) {
    SCOPED_TRACE(Each.Value);
    ASSERT_EQ(Global(Each.Set, kNvBsRt, Each.Value), EFI_SUCCESS);
    EXPECT_THAT(Get(Each.Other, kGlobalVariableGuid), Optional(Ascii(*Each.Expected)));
  }
  // No match: stored unchanged, the other one left alone.
  ASSERT_EQ(Global(u"PlatformLang", kNvBsRt, "de-DE"), EFI_SUCCESS);
  EXPECT_THAT(Get(u"Lang", kGlobalVariableGuid), Optional(Ascii("eng")));
  const auto Foreign = Ascii("fra");
  ASSERT_EQ(Variables->SetVariable(u"Lang", &kTestGuid, kNvBsRt, Foreign.size(), Foreign.data()),
            EFI_SUCCESS);
  EXPECT_THAT(Get(u"PlatformLang", kGlobalVariableGuid), Optional(Ascii("de-DE")));
  // A deletion leaves the other one alone.
  ASSERT_EQ(Variables->SetVariable(u"PlatformLang", &kGlobalVariableGuid, 0, 0, nullptr),
            EFI_SUCCESS);
  EXPECT_THAT(Get(u"Lang", kGlobalVariableGuid), Optional(Ascii("eng")));

  // New lists apply the stored language again. Here they differ in length: a language that has
  // no counterpart in the other list is stored alone.
  ASSERT_EQ(Global(u"PlatformLang", kNvBsRt, "fr-FR"), EFI_SUCCESS);
  EXPECT_THAT(Get(u"Lang", kGlobalVariableGuid), Optional(Ascii("fra")));
  ASSERT_EQ(Global(u"PlatformLangCodes", 6, "fr-FR;en-US;de-DE"), EFI_SUCCESS);
  EXPECT_THAT(Get(u"Lang", kGlobalVariableGuid), Optional(Ascii("eng")));
  ASSERT_EQ(Global(u"PlatformLang", kNvBsRt, "de-DE"), EFI_SUCCESS);
  EXPECT_THAT(Get(u"Lang", kGlobalVariableGuid), Optional(Ascii("eng")));

  // The lists are fixed once the operating system runs.
  auto ExitBootServices = Request(MmVariableFunction::ExitBootServices, 0);
  ASSERT_EQ(Send(ExitBootServices), EFI_SUCCESS);
  EXPECT_EQ(Global(u"LangCodes", 6, "fraeng"), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Global(u"PlatformLangCodes", 6, "en-US"), EFI_WRITE_PROTECTED);
}

// Any number of full rewrites: the store is compacted through the fault-tolerant write service
// whenever it fills, and every other variable stays.
TEST_F(NvStoreMmTest, FullStoreIsReclaimedAndKeepsTheOthers) {
  ASSERT_EQ(Set(u"Keep", kNvBsRt, Bytes(40, 5)), EFI_SUCCESS);
  for (UINT8 Round = 0; Round < 20; ++Round)
    ASSERT_EQ(Set(u"Big", kNvBsRt, Bytes(4096, Round)), EFI_SUCCESS) << int{Round};
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("Ftw: Write() success, (Lba:Offset)=(0:0x48), Length: 0xDFB8"));
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_THAT(Get(u"Keep"), Optional(Bytes(40, 5)));
  EXPECT_THAT(Get(u"Big"), Optional(Bytes(4096, 19)));
}

TEST_F(NvStoreMmTest, QueryReportsTheSpaceLeft) {
  UINT64 Maximum = 0;
  UINT64 Remaining = 0;
  UINT64 Largest = 0;
  ASSERT_EQ(Variables->QueryVariableInfo(kNvBsRt, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  EXPECT_EQ(Maximum, 0xDF9CU);
  EXPECT_EQ(Largest, 0x2000U - 60);
  ASSERT_EQ(Set(u"Alpha", kNvBsRt, Bytes(100, 1)), EFI_SUCCESS);
  UINT64 After = 0;
  ASSERT_EQ(Variables->QueryVariableInfo(kNvBsRt, &Maximum, &After, &Largest), EFI_SUCCESS);
  EXPECT_EQ(Remaining - After, AlignUp(UINT64{60 + 12 + 100}, 4));
  EXPECT_EQ(Variables->QueryVariableInfo(0x08, &Maximum, &After, &Largest), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Variables->QueryVariableInfo(0x0B, &Maximum, &After, &Largest), EFI_UNSUPPORTED);
}

// A store header that is not sound is formatted afresh by the flash driver, the records that still
// read as sound written back, and the start goes on, then and at the next start. The parameter is
// how much of the header is erased: all of it, or only the state byte.
class NvStoreStartTest : public NvStoreTest, public testing::WithParamInterface<UINTN> {};

TEST_P(NvStoreStartTest, UnsoundStoreHeaderIsFormattedAndTheStartGoesOn) {
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Alpha", kNvBsRt, Bytes(4, 1)), EFI_SUCCESS);
  const UINTN From =
      GetParam() == 1 ? kStoreOffset + offsetof(VARIABLE_STORE_HEADER, State) : kStoreOffset;
  std::fill_n(&Flash.Cells()[From], GetParam(), 0xFF);

  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("Variable Store header is not valid. It will be reinitialized."));
  EXPECT_THAT(Get(u"Alpha"), Optional(Bytes(4, 1)));
  ASSERT_EQ(Set(u"Beta", kNvBsRt, Bytes(4, 2)), EFI_SUCCESS);
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_THAT(Machine().DebugLog, Not(HasSubstr("reinitialized")));
  EXPECT_THAT(Get(u"Beta"), Optional(Bytes(4, 2)));
}

INSTANTIATE_TEST_SUITE_P(ErasedParts, NvStoreStartTest,
                         testing::Values(sizeof(VARIABLE_STORE_HEADER), 1));

}  // namespace
