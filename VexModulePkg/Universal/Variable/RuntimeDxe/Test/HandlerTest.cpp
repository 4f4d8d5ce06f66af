// The handler against requests as the runtime driver sends them, hostile ones included, and the
// runtime caches that spare it an SMI for each read.
#include <Guid/GlobalVariable.h>

#include "NvStoreFixture.h"

namespace {

using testing::HasSubstr;
using testing::Optional;

constexpr UINTN kAccess = sizeof(MM_VARIABLE_ACCESS_RECORD);
// Comes to 10228 bytes, the largest payload the handler processes and the number it reports for
// GetPayloadSize; one byte more leaves the request untouched.
constexpr UINTN kPayloadSize = 0x2800 + 48 - 60;

class HandlerTest : public NvStoreTest {
 protected:
  void SetUp() override { ASSERT_EQ(Boot(), EFI_SUCCESS); }

  // Copies the record out of the payload instead of casting, so the alignment of the bytes does
  // not matter. Tests use it to read an answer, or to change a field and copy the record back
  // before sending.
  MM_VARIABLE_ACCESS_RECORD AccessRecord(Message& Out) {
    MM_VARIABLE_ACCESS_RECORD Record;
    std::memcpy(&Record, Out.Payload(), sizeof Record);
    return Record;
  }
  // Asks for the lock through the handler, as a caller outside MM would. The name size is in bytes
  // and counts the terminator: u"Locked" takes 14.
  EFI_STATUS Lock(const std::u16string& Name) {
    const UINTN NameSize = (Name.size() + 1) * sizeof(CHAR16);
    Message Out =
        Request(MmVariableFunction::LockVariable, sizeof(MM_VARIABLE_NAME_RECORD) + NameSize);
    const MM_VARIABLE_NAME_RECORD Record{kTestGuid, NameSize};
    std::memcpy(Out.Payload(), &Record, sizeof Record);
    std::memcpy(Out.Payload() + sizeof Record, Name.c_str(), NameSize);
    return Send(Out);
  }
};

TEST_F(HandlerTest, MalformedBuffersAreNotProcessed) {
  Message Short = Request(MmVariableFunction::GetPayloadSize, 0);
  // The buffer holds a whole header, but the size passed along claims 15 bytes. Communicate itself
  // still succeeds; that the request was dropped shows in ReturnStatus, which keeps the
  // EFI_NOT_STARTED that Request put there.
  UINTN Size = 15;
  EXPECT_EQ(Communicate(&MM_VARIABLE_PROTOCOL::kGuid, Short.Buffer.data(), Size), EFI_SUCCESS);
  EXPECT_EQ(Short.Header().ReturnStatus, EFI_NOT_STARTED);

  Message Oversize = Request(MmVariableFunction::GetPayloadSize, kPayloadSize + 1);
  EXPECT_EQ(Send(Oversize), EFI_NOT_STARTED);
  Message Largest = Request(MmVariableFunction::GetPayloadSize, kPayloadSize);
  EXPECT_EQ(Send(Largest), EFI_SUCCESS);
  UINTN Reported = 0;
  std::memcpy(&Reported, Largest.Payload(), sizeof Reported);
  EXPECT_EQ(Reported, kPayloadSize);

  // A buffer in SMRAM: the handler would write over MM's own memory.
  void* InSmram = nullptr;
  ASSERT_EQ(gMmst->MmAllocatePool(EfiRuntimeServicesData, 64, &InSmram), EFI_SUCCESS);
  Message Copy = Request(MmVariableFunction::GetPayloadSize, 48);
  std::memcpy(InSmram, Copy.Buffer.data(), Copy.Buffer.size());
  Size = Copy.Buffer.size();
  EXPECT_EQ(Communicate(&MM_VARIABLE_PROTOCOL::kGuid, InSmram, Size), EFI_SUCCESS);
  EXPECT_EQ(static_cast<MM_VARIABLE_COMM_HEADER*>(InSmram)->ReturnStatus, EFI_NOT_STARTED);
  EXPECT_THAT(Machine().DebugLog, HasSubstr("SMM communication buffer in SMRAM or overflow!"));
  gMmst->MmFreePool(InSmram);
}

TEST_F(HandlerTest, GetVariableAnswersIntoTheCallersBuffer) {
  ASSERT_EQ(Set(u"Alpha", kNvBsRt, Bytes(12, 4)), EFI_SUCCESS);
  // With no data given, the last argument only reserves room for the answer, here 4 bytes for a
  // value of 12. The refusal still fills in the needed size and the attributes, so a caller can
  // retry with a fitting buffer.
  Message Small = Access(MmVariableFunction::GetVariable, u"Alpha", 0, {}, 4);
  EXPECT_EQ(Send(Small), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(AccessRecord(Small).DataSize, 12U);
  EXPECT_EQ(AccessRecord(Small).Attributes, kNvBsRt);

  Message Fits = Access(MmVariableFunction::GetVariable, u"Alpha", 0, {}, 12);
  EXPECT_EQ(Send(Fits), EFI_SUCCESS);
  // The data lies behind the record and the name, and u"Alpha" with its terminator takes 12 bytes.
  const UINT8* Data = Fits.Payload() + kAccess + 12;
  EXPECT_EQ(std::vector<UINT8>(Data, Data + 12), Bytes(12, 4));
}

TEST_F(HandlerTest, AccessRecordsThatPassTheirPayloadAreDenied) {
  ASSERT_EQ(Set(u"Alpha", kNvBsRt, Bytes(12, 4)), EFI_SUCCESS);
  // One byte less than a record: the handler cannot read the sizes at all, so it leaves the
  // request unprocessed instead of denying it.
  Message Truncated = Request(MmVariableFunction::GetVariable, kAccess - 1);
  EXPECT_EQ(Send(Truncated), EFI_NOT_STARTED);

  // The payload has room for 12 data bytes. 13 is one too many, and SIZE_MAX - 20 wraps round to a
  // small sum once the 12 name bytes and the record size are added, so a check by plain addition
  // would let it through.
  for (const UINTN DataSize : {SIZE_MAX - 20, UINTN{13}}) {
    SCOPED_TRACE(DataSize);
    Message Out = Access(MmVariableFunction::GetVariable, u"Alpha", 0, {}, 12);
    MM_VARIABLE_ACCESS_RECORD Record = AccessRecord(Out);
    Record.DataSize = DataSize;
    std::memcpy(Out.Payload(), &Record, sizeof Record);
    EXPECT_EQ(Send(Out), EFI_ACCESS_DENIED);
  }
  // A name without its terminator.
  Message Unterminated = Access(MmVariableFunction::SetVariable, u"Alpha", kNvBsRt, Bytes(4, 1));
  // Bytes 10 and 11 of the 12-byte name are its terminator. Without it, reading the name as a
  // string would run on into the data.
  std::memset(Unterminated.Payload() + kAccess + 10, 'x', 2);
  EXPECT_EQ(Send(Unterminated), EFI_ACCESS_DENIED);
  // The refused write must leave the stored value as it was.
  EXPECT_THAT(Get(u"Alpha"), Optional(Bytes(12, 4)));
}

// The first variable is SetupMode, which the secure-boot checks keep in the volatile store.
TEST_F(HandlerTest, GetNextVariableNameNeedsATerminatedBuffer) {
  // Builds a request with a zero GUID and Room bytes for the name. Zeroed bytes are an empty,
  // terminated name, which starts the enumeration; otherwise the whole room is filled with 'x' and
  // no terminator is left.
  const auto Next = [&](UINTN Room, bool Terminated) {
    Message Out =
        Request(MmVariableFunction::GetNextVariableName, sizeof(MM_VARIABLE_NAME_RECORD) + Room);
    const MM_VARIABLE_NAME_RECORD Record{{}, Room};
    std::memcpy(Out.Payload(), &Record, sizeof Record);
    if (!Terminated) std::memset(Out.Payload() + sizeof Record, 'x', Room);
    return Out;
  };
  Message Open = Next(8, false);
  EXPECT_EQ(Send(Open), EFI_ACCESS_DENIED);
  Message Small = Next(8, true);
  EXPECT_EQ(Send(Small), EFI_BUFFER_TOO_SMALL);
  MM_VARIABLE_NAME_RECORD Record;
  std::memcpy(&Record, Small.Payload(), sizeof Record);
  // Nine characters and the terminator make 20 bytes, so the 8 offered are too few and the record
  // reports what is needed.
  EXPECT_EQ(Record.NameSize, sizeof(u"SetupMode"));
  Message Fits = Next(sizeof(u"SetupMode"), true);
  EXPECT_EQ(Send(Fits), EFI_SUCCESS);
  std::memcpy(&Record, Fits.Payload(), sizeof Record);
  EXPECT_EQ(Record.Guid, kGlobalVariableGuid);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(Fits.Payload() + sizeof Record)),
            u"SetupMode");
}

TEST_F(HandlerTest, UnknownFunctionsAreUnsupported) {
  // EFI_UNSUPPORTED in place of the preset EFI_NOT_STARTED shows that the handler took the request
  // and turned down its function number.
  for (const UINT64 Function : {0, 7, 15}) {
    Message Out = Request(static_cast<MmVariableFunction>(Function), 48);
    EXPECT_EQ(Send(Out), EFI_UNSUPPORTED) << Function;
  }
}

// Before the end of DXE rules are laid down and nothing is checked; from then on they hold for the
// callers outside, and the rules themselves are frozen.
TEST_F(HandlerTest, LocksAndPropertiesBindFromTheEndOfDxe) {
  ASSERT_EQ(Set(u"Locked", kNvBsRt, Bytes(4, 1)), EFI_SUCCESS);
  EXPECT_EQ(Lock(u"Locked"), EFI_SUCCESS);
  Message Before = Access(MmVariableFunction::SetVariable, u"Locked", kNvBsRt, Bytes(4, 2));
  EXPECT_EQ(Send(Before), EFI_SUCCESS);

  SignalEndOfDxe();
  EXPECT_THAT(Machine().DebugLog, HasSubstr("[Variable]SMM_END_OF_DXE is signaled"));
  // No attributes and no data make this a delete, which the lock refuses just like a new value.
  Message After = Access(MmVariableFunction::SetVariable, u"Locked", 0, {});
  EXPECT_EQ(Send(After), EFI_WRITE_PROTECTED);
  EXPECT_THAT(Get(u"Locked"), Optional(Bytes(4, 2)));
  // MM drivers are trusted.
  EXPECT_EQ(Set(u"Locked", kNvBsRt, Bytes(4, 3)), EFI_SUCCESS);
  EXPECT_EQ(Lock(u"Other"), EFI_ACCESS_DENIED);
  // Properties are still read; a set is refused for its revision first.
  auto* const Checks = static_cast<MM_VAR_CHECK_PROTOCOL*>(Locate(MM_VAR_CHECK_PROTOCOL::kGuid));
  VAR_CHECK_PROPERTY Property{};
  // The lock request shows up here as the read-only property, so both ways of protecting a
  // variable meet in the same record.
  EXPECT_EQ(Checks->VariablePropertyGet(u"Locked", &kTestGuid, &Property), EFI_SUCCESS);
  EXPECT_EQ(Property.Property, VAR_CHECK_PROPERTY_READ_ONLY);
  Property.Revision = 2;
  EXPECT_EQ(Checks->VariablePropertySet(u"Locked", &kTestGuid, &Property), EFI_INVALID_PARAMETER);
  Message Context = Request(MmVariableFunction::InitRuntimeCacheContext, 48);
  EXPECT_EQ(Send(Context), EFI_ACCESS_DENIED);

  // The error flag is laid down once, at the end of DXE.
  EXPECT_THAT(Get(u"VarErrorFlag", "04B37FE8-F6AE-480B-BDD5-37D98C5E89AA"_guid),
              Optional(std::vector<UINT8>{0xFF}));
  // The UEFI namespace takes only the names UEFI defines, with their attributes and sizes.
  struct Case {
    const char16_t* Name;
    UINT32 Attributes;
    UINTN Size;
    EFI_STATUS Expected;
  };
  // The pairs isolate the size check: Timeout fails with 3 bytes and passes with 2, Key0000 fails
  // with 12 and passes with 14. BootOrder is a list of 16-bit numbers, so 3 bytes cannot be one.
  // SecureBoot carries the volatile attributes 6, boot service and runtime access, and is refused
  // as read-only.
  for (const Case& Each : std::initializer_list<Case>{
           {u"MyVar", kNvBsRt, 4, EFI_INVALID_PARAMETER},
           {u"SecureBoot", 6, 1, EFI_WRITE_PROTECTED},
           {u"Timeout", kNvBsRt, 3, EFI_INVALID_PARAMETER},
           {u"Timeout", kNvBsRt, 2, EFI_SUCCESS},
           {u"Bootabcd", kNvBsRt, 8, EFI_INVALID_PARAMETER},
           {u"Key0000", kNvBsRt, 12, EFI_INVALID_PARAMETER},
           {u"Key0000", kNvBsRt, 14, EFI_SUCCESS},
           {u"BootOrder", kNvBsRt, 3, EFI_INVALID_PARAMETER},
       }) {
    Message Out =
        Access(MmVariableFunction::SetVariable, Each.Name, Each.Attributes, Bytes(Each.Size, 1));
    MM_VARIABLE_ACCESS_RECORD Record = AccessRecord(Out);
    // Access fills in the test GUID, so the record is changed to the global one before sending;
    // otherwise the rules of the UEFI namespace would not apply.
    Record.Guid = kGlobalVariableGuid;
    std::memcpy(Out.Payload(), &Record, sizeof Record);
    // The label joins the first three letters and the size, such as "Tim3" for the first Timeout
    // case.
    EXPECT_EQ(Send(Out), Each.Expected) << std::string(Each.Name, Each.Name + 3) << Each.Size;
  }
}

TEST_F(HandlerTest, EndOfDxeStepsRunOnce) {
  Message First = Request(MmVariableFunction::ReadyToBoot, 0);
  EXPECT_EQ(Send(First), EFI_SUCCESS);
  SignalEndOfDxe();
  Message Second = Request(MmVariableFunction::ReadyToBoot, 0);
  EXPECT_EQ(Send(Second), EFI_SUCCESS);
  const std::string& Log = Machine().DebugLog;
  const std::string Line = "[Variable]SMM_END_OF_DXE is signaled";
  // Searching from the front and from the back meets at the same place when the line stands in the
  // log once. Both ReadyToBoot requests and the signal itself could have caused it.
  EXPECT_EQ(Log.find(Line), Log.rfind(Line));
  Message Exit = Request(MmVariableFunction::ExitBootServices, 0);
  EXPECT_EQ(Send(Exit), EFI_SUCCESS);
  Message Late = Request(MmVariableFunction::ReadyToBoot, 0);
  // ExitBootServices changes what the handler accepts: the request that succeeded twice above is
  // now turned down.
  EXPECT_EQ(Send(Late), EFI_UNSUPPORTED);
}

class RuntimeCacheTest : public HandlerTest {
 protected:
  // The caches can be registered only once the base class has booted the drivers, because their
  // sizes are asked from the handler.
  void SetUp() override {
    HandlerTest::SetUp();
    RegisterRuntimeCaches();
  }
  bool CacheHolds(std::vector<UINT8>& Bytes, const CHAR16* Name) {
    return static_cast<bool>(InCache(Bytes, Name));
  }
};

TEST_F(RuntimeCacheTest, ChangesReachTheCachesUnlessTheReaderHoldsThem) {
  Message Write = Access(MmVariableFunction::SetVariable, u"Alpha", kNvBsRt, Bytes(4, 1));
  ASSERT_EQ(Send(Write), EFI_SUCCESS);
  // The cache was created with an empty signature, so finding the store's GUID there shows that
  // the header was copied along with the records.
  EXPECT_EQ(Header(NvCache)->Signature, kAuthVariableStoreGuid);
  EXPECT_TRUE(CacheHolds(NvCache, u"Alpha"));

  // Plays a reader that is in the middle of the caches. The write to the store still succeeds, but
  // the copy is put off and PendingUpdate is raised, so the reader does not see records change
  // under it. Beta has no non-volatile attribute, so it belongs in the volatile cache.
  ReadLock = 1;
  Message Held = Access(MmVariableFunction::SetVariable, u"Beta", kBs, Bytes(4, 1));
  ASSERT_EQ(Send(Held), EFI_SUCCESS);
  EXPECT_EQ(PendingUpdate, 1);
  EXPECT_FALSE(CacheHolds(VolatileCache, u"Beta"));
  ReadLock = 0;
  // With the reader gone, this request makes up for the postponed copy and clears the flag.
  Message Sync = Request(MmVariableFunction::SyncRuntimeCaches, 0);
  ASSERT_EQ(Send(Sync), EFI_SUCCESS);
  EXPECT_EQ(PendingUpdate, 0);
  EXPECT_TRUE(CacheHolds(VolatileCache, u"Beta"));
}

TEST_F(RuntimeCacheTest, CachesThatCannotHoldTheirStoreAreRefused) {
  // 0x100 bytes cannot take a non-volatile store of 0xDFB8. The volatile cache in the same record
  // is the fitting one from SetUp, so the small one alone causes the refusal.
  std::vector<UINT8> Small = Cache(0x100);
  Message Context = Request(MmVariableFunction::InitRuntimeCacheContext,
                            sizeof(MM_VARIABLE_CACHE_CONTEXT_RECORD));
  const MM_VARIABLE_CACHE_CONTEXT_RECORD Record{&ReadLock, &PendingUpdate, &HobFlushComplete,
                                                nullptr,   Header(Small),  Header(VolatileCache)};
  std::memcpy(Context.Payload(), &Record, sizeof Record);
  EXPECT_EQ(Send(Context), EFI_ACCESS_DENIED);
  EXPECT_THAT(Machine().DebugLog, HasSubstr("A runtime cache buffer size is invalid!"));
}

}  // namespace

namespace {

constexpr EFI_GUID kMorControlGuid = "E20939BE-32D4-41BE-A150-897F85D49829"_guid;
constexpr EFI_GUID kMorLockGuid = "BB983CCF-151D-40E1-A07B-4A17BE168292"_guid;
constexpr EFI_GUID kTcg2ProtocolGuid = "607F766C-7455-42BE-930B-E4D76DB2720F"_guid;

// The memory-overwrite request, as the operating system writes it.
class MorTest : public HandlerTest {
 protected:
  // Access fills in the test GUID, so the record gets the wanted GUID before it is sent. The write
  // goes through the handler, as a caller outside MM would send it.
  EFI_STATUS Write(const std::u16string& Name, const EFI_GUID& Guid, std::vector<UINT8> Data,
                   UINT32 Attributes = kNvBsRt) {
    Message Out = Access(MmVariableFunction::SetVariable, Name, Attributes, Data);
    MM_VARIABLE_ACCESS_RECORD Record = AccessRecord(Out);
    Record.Guid = Guid;
    std::memcpy(Out.Payload(), &Record, sizeof Record);
    return Send(Out);
  }
  EFI_STATUS Control(UINT8 Value) {
    return Write(u"MemoryOverwriteRequestControl", kMorControlGuid, {Value});
  }
  // Hides the Lock of HandlerTest: within these tests the name means a write to the lock variable,
  // not a LockVariable request.
  EFI_STATUS Lock(std::vector<UINT8> Value) {
    return Write(u"MemoryOverwriteRequestControlLock", kMorLockGuid, std::move(Value));
  }
  std::optional<std::vector<UINT8>> LockValue() {
    return Get(u"MemoryOverwriteRequestControlLock", kMorLockGuid);
  }
  const std::vector<UINT8> kKey = {1, 2, 3, 4, 5, 6, 7, 8};
};

TEST_F(MorTest, WithoutATpmBothVariablesGoAndStayAway) {
  ASSERT_EQ(Control(1), EFI_SUCCESS);
  SignalEndOfDxe();
  EXPECT_THAT(Machine().DebugLog, HasSubstr("deleting unexpected / unsupported variable"));
  EXPECT_EQ(Get(u"MemoryOverwriteRequestControl", kMorControlGuid), std::nullopt);
  // The control variable could be written before the end of DXE. Without the TCG2 protocol, that
  // step deletes it and closes both names to later writes.
  EXPECT_EQ(Control(1), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Lock({1}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(LockValue(), std::nullopt);
}

TEST_F(MorTest, AKeyedLockOpensOnlyWithItsKey) {
  int Tpm = 0;
  // Must come before the end of DXE, when the driver decides whether the variables stay. The
  // address of an int is enough for an interface here.
  DxeTest::Install(kTcg2ProtocolGuid, &Tpm);
  ASSERT_EQ(Control(0), EFI_SUCCESS);
  SignalEndOfDxe();
  // The test has not written the lock; it came into being at the end of DXE with the value 0,
  // unlocked.
  EXPECT_THAT(LockValue(), Optional(std::vector<UINT8>{0}));
  // Nobody deletes either of them, nor gives the lock a value it does not know.
  EXPECT_EQ(Write(u"MemoryOverwriteRequestControl", kMorControlGuid, {}, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Lock({3}), EFI_INVALID_PARAMETER);

  ASSERT_EQ(Lock(kKey), EFI_SUCCESS);
  // Writing eight bytes to an open lock closes it with them as its key. Reading then gives the
  // single byte 2, so the key does not leak to a reader.
  EXPECT_THAT(LockValue(), Optional(std::vector<UINT8>{2}));
  EXPECT_EQ(Control(1), EFI_ACCESS_DENIED);
  EXPECT_EQ(Lock({0}), EFI_ACCESS_DENIED);
  // The same write that closed the lock opens it again when the key matches; the one-byte 0 just
  // before could not.
  ASSERT_EQ(Lock(kKey), EFI_SUCCESS);
  EXPECT_THAT(LockValue(), Optional(std::vector<UINT8>{0}));
  EXPECT_EQ(Control(1), EFI_SUCCESS);

  // One wrong key, and not even the right one opens it until the next boot.
  ASSERT_EQ(Lock(kKey), EFI_SUCCESS);
  std::vector<UINT8> Wrong = kKey;
  // Turns the last byte from 8 into 9, so a single differing bit is enough to fail.
  Wrong[7] ^= 1;
  EXPECT_EQ(Lock(Wrong), EFI_ACCESS_DENIED);
  EXPECT_EQ(Lock(kKey), EFI_ACCESS_DENIED);
  EXPECT_EQ(Control(0), EFI_ACCESS_DENIED);
}

}  // namespace
