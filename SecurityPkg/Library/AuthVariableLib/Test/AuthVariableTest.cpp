// The authenticated-variable library inside NvStoreMm, over the fake flash, with payloads signed
// by the openssl command: the secure-boot mode, the key databases, private variables and their
// certificate databases, and the signature-list rules.
#include <Guid/AuthenticatedVariableFormat.h>
#include <Guid/GlobalVariable.h>
#include <Guid/ImageAuthentication.h>

#include "../../../../VexModulePkg/Universal/Variable/RuntimeDxe/Test/NvStoreFixture.h"
#include "SignedWrites.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::Optional;

constexpr UINT32 kTimeBased = 0x27;  // NV, BS, RT, time-based.
constexpr UINT32 kTimeBasedAppend = kTimeBased | EFI_VARIABLE_APPEND_WRITE;
constexpr UINT32 kVolatileTimeBased = 0x26;
const std::vector<UINT8> kEmpty;
const std::vector<UINT8> kEmptyCertDb = {4, 0, 0, 0};

struct KeyVariable {
  std::u16string Name;
  EFI_GUID Guid;
};
const KeyVariable kPk{u"PK", kGlobalVariableGuid};
const KeyVariable kKek{u"KEK", kGlobalVariableGuid};
const KeyVariable kDb{u"db", kImageSecurityDatabaseGuid};

std::vector<UINT8> Sha256Entry(UINT8 Seed) { return Bytes(32, Seed); }

std::vector<UINT8> Concat(std::vector<UINT8> First, const std::vector<UINT8>& Second) {
  First.insert(First.end(), Second.begin(), Second.end());
  return First;
}

class AuthVariableTest : public NvStoreTest {
 protected:
  void SetUp() override { ASSERT_EQ(Boot(), EFI_SUCCESS); }

  EFI_STATUS Write(const KeyVariable& Variable, UINT32 Attributes, std::span<const UINT8> Data) {
    return Variables->SetVariable(Variable.Name.c_str(), &Variable.Guid, Attributes, Data.size(),
                                  Data.data());
  }
  EFI_STATUS Signed(const TestSigner& By, const KeyVariable& Variable, UINT32 Attributes,
                    const EFI_TIME& Stamp, std::span<const UINT8> Payload,
                    const SignOptions& Options = {}) {
    return Write(
        Variable, Attributes,
        SignedWrite(By, Variable.Name, Variable.Guid, Attributes, Stamp, Payload, Options));
  }
  std::optional<std::vector<UINT8>> Read(const KeyVariable& Variable) {
    return Get(Variable.Name.c_str(), Variable.Guid);
  }
  std::optional<UINT8> Byte(const CHAR16* Name, const EFI_GUID& Guid = kGlobalVariableGuid) {
    const auto Data = Get(Name, Guid);
    if (!Data || Data->size() != 1) return std::nullopt;
    return (*Data)[0];
  }

  // PK, KEK and one db entry, each signed as user mode requires.
  void EnrolKeys() {
    ASSERT_EQ(Signed(PlatformKey, kPk, kTimeBased, At(2026), X509List(PlatformKey)), EFI_SUCCESS);
    ASSERT_EQ(Signed(PlatformKey, kKek, kTimeBased, At(2026), X509List(ExchangeKey)), EFI_SUCCESS);
    ASSERT_EQ(Signed(ExchangeKey, kDb, kTimeBased, At(2026),
                     HashList(EFI_CERT_SHA256_GUID, {Sha256Entry(1)})),
              EFI_SUCCESS);
  }

  const TestSigner& PlatformKey = Signer("PlatformKey");
  const TestSigner& ExchangeKey = Signer("ExchangeKey");
  const TestSigner& Stranger = Signer("Stranger");
};

TEST_F(AuthVariableTest, FirstStartIsInSetupModeWithEmptyCertificateDatabases) {
  const std::string& Log = Machine().DebugLog;
  EXPECT_THAT(Log, HasSubstr("Variable PK does not exist."));
  EXPECT_THAT(Log, HasSubstr("Variable driver will work with auth variable support!"));
  for (const char* Line : {"Variable SetupMode is 1", "Variable SecureBoot is 0",
                           "Variable CustomMode is 0", "Variable VendorKeys is 1"}) {
    EXPECT_THAT(Log, HasSubstr(Line));
  }
  EXPECT_EQ(Byte(u"SetupMode"), 1);
  EXPECT_EQ(Byte(u"SecureBoot"), 0);
  EXPECT_EQ(Get(u"SecureBootEnable", kSecureBootEnableVendorGuid), std::nullopt);
  EXPECT_EQ(Byte(u"CustomMode", kCustomModeVendorGuid), 0);
  EXPECT_THAT(Get(u"certdb", kCertDbVendorGuid), Optional(kEmptyCertDb));
  EXPECT_THAT(Get(u"certdbv", kCertDbVendorGuid), Optional(kEmptyCertDb));
  // CustomMode is the first record on flash: start id, state added, attributes NV and BS.
  const std::vector<UINT8> Expected = {0xAA, 0x55, 0x3F, 0x00, 0x03, 0x00, 0x00, 0x00};
  EXPECT_TRUE(std::equal(Expected.begin(), Expected.end(), Flash.Cells().begin() + kFirstRecord));
}

TEST_F(AuthVariableTest, EnrolledKeysEnterUserModeAndLastAcrossAReset) {
  // In setup mode KEK and db go in unsigned.
  ASSERT_EQ(Write(kKek, kTimeBased, UnsignedWrite(At(2025), X509List(ExchangeKey))), EFI_SUCCESS);
  EnrolKeys();
  EXPECT_EQ(Byte(u"SetupMode"), 0);
  EXPECT_EQ(Byte(u"SecureBoot"), 1);
  EXPECT_EQ(Byte(u"SecureBootEnable", kSecureBootEnableVendorGuid), 1);
  EXPECT_EQ(Byte(u"VendorKeys"), 1);
  // In user mode PK signs db as well as KEK does, and an append adds to it.
  ASSERT_EQ(Signed(PlatformKey, kDb, kTimeBasedAppend, At(2026, 2),
                   HashList(EFI_CERT_SHA256_GUID, {Sha256Entry(2)})),
            EFI_SUCCESS);
  EXPECT_THAT(Read(kDb), Optional(Concat(HashList(EFI_CERT_SHA256_GUID, {Sha256Entry(1)}),
                                         HashList(EFI_CERT_SHA256_GUID, {Sha256Entry(2)}))));
  EXPECT_EQ(Write(kKek, kTimeBased, UnsignedWrite(At(2027), X509List(Stranger))),
            EFI_SECURITY_VIOLATION);

  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_THAT(Machine().DebugLog, HasSubstr("Variable PK exists."));
  EXPECT_THAT(Machine().DebugLog, HasSubstr("Variable SecureBoot is 1"));
  EXPECT_EQ(Byte(u"SetupMode"), 0);
}

TEST_F(AuthVariableTest, RefusedSignedWritesChangeNothing) {
  EnrolKeys();
  const auto Before = Read(kKek);
  const auto NewKeys = X509List(Stranger);
  EFI_TIME Nanoseconds = At(2027);
  Nanoseconds.Nanosecond = 1;
  auto Flipped = SignedWrite(PlatformKey, kKek.Name, kKek.Guid, kTimeBased, At(2027), NewKeys);
  Flipped.back() ^= 1;
  struct Case {
    const char* What;
    std::vector<UINT8> Data;
  };
  const Case Cases[] = {
      {"replay", SignedWrite(PlatformKey, kKek.Name, kKek.Guid, kTimeBased, At(2026), NewKeys)},
      {"older", SignedWrite(PlatformKey, kKek.Name, kKek.Guid, kTimeBased, At(2025), NewKeys)},
      {"flipped payload bit", Flipped},
      {"foreign signer",
       SignedWrite(Stranger, kKek.Name, kKek.Guid, kTimeBased, At(2027), NewKeys)},
      {"nanoseconds",
       SignedWrite(PlatformKey, kKek.Name, kKek.Guid, kTimeBased, Nanoseconds, NewKeys)},
      {"sha-1", SignedWrite(PlatformKey, kKek.Name, kKek.Guid, kTimeBased, At(2027), NewKeys,
                            {.Digest = "sha1"})},
      {"signed for another name",
       SignedWrite(PlatformKey, u"db", kKek.Guid, kTimeBased, At(2027), NewKeys)},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.What);
    EXPECT_EQ(Write(kKek, kTimeBased, Each.Data), EFI_SECURITY_VIOLATION);
    EXPECT_EQ(Read(kKek), Before);
  }
  // The same stamp is taken by an append, which cannot replay anything away.
  EXPECT_EQ(Signed(PlatformKey, kKek, kTimeBasedAppend, At(2026), NewKeys), EFI_SUCCESS);
}

TEST_F(AuthVariableTest, ANewPkMustBeSignedByTheKeyItCarries) {
  EXPECT_EQ(Signed(Stranger, kPk, kTimeBased, At(2026), X509List(PlatformKey)),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Read(kPk), std::nullopt);
  EXPECT_EQ(Byte(u"SetupMode"), 1);
  // Without NV and the time-based bit a key database is not taken at all.
  EXPECT_EQ(Write(kPk, 0x07, X509List(PlatformKey)), EFI_INVALID_PARAMETER);
}

TEST_F(AuthVariableTest, ADbWriteThatPkDidNotSignNeedsAKek) {
  ASSERT_EQ(Signed(PlatformKey, kPk, kTimeBased, At(2026), X509List(PlatformKey)), EFI_SUCCESS);
  EXPECT_EQ(
      Signed(Stranger, kDb, kTimeBased, At(2026), HashList(EFI_CERT_SHA256_GUID, {Sha256Entry(1)})),
      EFI_NOT_FOUND);
}

TEST_F(AuthVariableTest, DeletingPkReturnsToSetupMode) {
  EnrolKeys();
  ASSERT_EQ(Signed(PlatformKey, kPk, kTimeBased, At(2027), kEmpty), EFI_SUCCESS);
  EXPECT_EQ(Read(kPk), std::nullopt);
  EXPECT_EQ(Byte(u"SetupMode"), 1);
  EXPECT_EQ(Byte(u"SecureBoot"), 0);
  EXPECT_EQ(Get(u"SecureBootEnable", kSecureBootEnableVendorGuid), std::nullopt);
}

TEST_F(AuthVariableTest, CustomModeTakesUnsignedKeysAndMarksTheVendorKeys) {
  EnrolKeys();
  const UINT8 Custom = CUSTOM_SECURE_BOOT_MODE;
  ASSERT_EQ(Variables->SetVariable(u"CustomMode", &kCustomModeVendorGuid, kNvBs, 1, &Custom),
            EFI_SUCCESS);
  EXPECT_EQ(Write(kKek, kTimeBased, UnsignedWrite(At(2020), X509List(Stranger))), EFI_SUCCESS);
  EXPECT_THAT(Read(kKek), Optional(X509List(Stranger)));
  EXPECT_EQ(Byte(u"VendorKeys"), 0);
  EXPECT_EQ(Byte(u"VendorKeysNv", kVendorKeysNvVendorGuid), 0);
  // An empty append changes nothing, and is no delete: the platform stays in user mode.
  const auto Pk = Read(kPk);
  EXPECT_EQ(Write(kPk, kTimeBasedAppend, UnsignedWrite(At(2020), kEmpty)), EFI_SUCCESS);
  EXPECT_EQ(Read(kPk), Pk);
  EXPECT_EQ(Byte(u"SetupMode"), 0);
  EXPECT_EQ(Write(kPk, kTimeBased, UnsignedWrite(At(2020), kEmpty)), EFI_SUCCESS);
  EXPECT_EQ(Byte(u"SetupMode"), 1);
  // Every start is in standard mode; the vendor keys stay modified.
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_EQ(Byte(u"CustomMode", kCustomModeVendorGuid), 0);
  EXPECT_EQ(Byte(u"VendorKeys"), 0);
}

TEST_F(AuthVariableTest, WritesInSetupModeLeaveTheVendorKeysValid) {
  ASSERT_EQ(Write(kDb, kTimeBased, UnsignedWrite(At(2020), X509List(Stranger))), EFI_SUCCESS);
  EXPECT_EQ(Byte(u"VendorKeys"), 1);
}

// After exit of boot services SetupMode still follows PK, also in the caches that the OS reads.
TEST_F(AuthVariableTest, DeletingPkAtRuntimeReachesTheRuntimeCache) {
  EnrolKeys();
  RegisterRuntimeCaches();
  Message Exit = Request(MmVariableFunction::ExitBootServices, 0);
  ASSERT_EQ(Send(Exit), EFI_SUCCESS);
  ASSERT_EQ(Signed(PlatformKey, kPk, kTimeBased, At(2027), kEmpty), EFI_SUCCESS);
  const VARIABLE_TRACK SetupMode = InCache(VolatileCache, u"SetupMode", kGlobalVariableGuid);
  ASSERT_TRUE(SetupMode);
  EXPECT_EQ(SetupMode.Current.Data()[0], 1);
  EXPECT_EQ(Byte(u"SecureBoot"), 1);
}

// The library's own state is read-only for callers outside MM from the end of DXE; the two
// switches stay theirs to write.
TEST_F(AuthVariableTest, TheLibrarysVariablesAreReadOnlyFromOutside) {
  SignalEndOfDxe();
  const auto FromOutside = [&](const std::u16string& Name, const EFI_GUID& Guid, UINT32 Attributes,
                               std::span<const UINT8> Data) {
    Message Out = Access(MmVariableFunction::SetVariable, Name, Attributes, Data);
    MM_VARIABLE_ACCESS_RECORD Record;
    std::memcpy(&Record, Out.Payload(), sizeof Record);
    Record.Guid = Guid;
    std::memcpy(Out.Payload(), &Record, sizeof Record);
    return Send(Out);
  };
  const std::vector<UINT8> Zero = {0};
  EXPECT_EQ(FromOutside(u"VendorKeysNv", kVendorKeysNvVendorGuid, kNvBs, Zero),
            EFI_WRITE_PROTECTED);
  EXPECT_EQ(FromOutside(u"certdbv", kCertDbVendorGuid, kVolatileTimeBased,
                        UnsignedWrite(At(2030), kEmptyCertDb)),
            EFI_WRITE_PROTECTED);
  EXPECT_EQ(FromOutside(u"CustomMode", kCustomModeVendorGuid, kNvBs, std::vector<UINT8>{1}),
            EFI_SUCCESS);
  EXPECT_EQ(Byte(u"VendorKeysNv", kVendorKeysNvVendorGuid), 1);
}

class PrivateVariableTest : public AuthVariableTest {
 protected:
  const KeyVariable kPrivate{u"Private", kTestGuid};
  const TestSigner& Owner = Signer("Owner");

  std::vector<UINT8> CertDb(const CHAR16* Name = u"certdb") {
    return Get(Name, kCertDbVendorGuid).value_or(std::vector<UINT8>{});
  }
};

TEST_F(PrivateVariableTest, TheFirstSignerIsPinnedUntilTheVariableIsDeleted) {
  ASSERT_EQ(Signed(Owner, kPrivate, kTimeBased, At(2026), Bytes(8, 1)), EFI_SUCCESS);
  // One record: header, the name without terminator, a SHA-256 digest.
  EXPECT_EQ(CertDb().size(), 4U + 28 + 2 * 7 + 32);
  ASSERT_EQ(Signed(Owner, kPrivate, kTimeBased, At(2026, 2), Bytes(8, 2)), EFI_SUCCESS);
  // A valid signature of another signer is not enough.
  EXPECT_EQ(Signed(Stranger, kPrivate, kTimeBased, At(2026, 3), Bytes(8, 3)),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Write(kPrivate, kTimeBased, UnsignedWrite(At(2026, 3), Bytes(8, 3))),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Delete(u"Private"), EFI_WRITE_PROTECTED);
  EXPECT_THAT(Read(kPrivate), Optional(Bytes(8, 2)));

  ASSERT_EQ(Signed(Owner, kPrivate, kTimeBased, At(2026, 4), kEmpty), EFI_SUCCESS);
  EXPECT_EQ(Read(kPrivate), std::nullopt);
  EXPECT_EQ(CertDb(), kEmptyCertDb);
  EXPECT_EQ(Signed(Stranger, kPrivate, kTimeBased, At(2026, 5), Bytes(8, 4)), EFI_SUCCESS);
}

TEST_F(PrivateVariableTest, AVolatileVariableIsPinnedInTheVolatileDatabase) {
  const KeyVariable Volatile{u"Fleeting", kTestGuid};
  ASSERT_EQ(Signed(Owner, Volatile, kVolatileTimeBased, At(2026), Bytes(8, 1)), EFI_SUCCESS);
  EXPECT_EQ(CertDb(), kEmptyCertDb);
  EXPECT_EQ(CertDb(u"certdbv").size(), 4U + 28 + 2 * 8 + 32);
}

// A creation whose write fails leaves no pin behind, so that it can be tried again.
TEST_F(PrivateVariableTest, AFailedCreationLeavesNoRecord) {
  Message Exit = Request(MmVariableFunction::ExitBootServices, 0);
  ASSERT_EQ(Send(Exit), EFI_SUCCESS);
  constexpr UINT32 kWithoutRuntime = 0x23;
  for (int Attempt = 0; Attempt < 2; ++Attempt) {
    EXPECT_EQ(Signed(Owner, kPrivate, kWithoutRuntime, At(2026), Bytes(8, 1)),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(CertDb(), kEmptyCertDb);
  }
}

TEST_F(PrivateVariableTest, RecordsOfLostVariablesAreRemovedAtStart) {
  ASSERT_EQ(Signed(Owner, kPrivate, kTimeBased, At(2026), Bytes(8, 1)), EFI_SUCCESS);
  // Take the variable off flash behind the driver's back, as a lost write would.
  const VariableStore Store{
      reinterpret_cast<const VARIABLE_STORE_HEADER*>(&Flash.Cells()[kStoreOffset]), kStoreSize};
  const VARIABLE_TRACK Track = FindVariableInStore(Store, {u"Private", kTestGuid}, false);
  ASSERT_TRUE(Track);
  Flash.Cells()[kStoreOffset + Store.OffsetOf(Track.Current) + kVariableStateOffset] &=
      VARIABLE_STATE_DELETED;
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("Recovery!! Cert for Auth Variable Private Guid "
                        "7A1C2E53-0F6B-4D7E-9C21-55D0A7E3B001 is removed for consistency"));
  EXPECT_EQ(CertDb(), kEmptyCertDb);
}

// A database whose records break their layout, as the store holds it before the first start.
class BrokenCertDbTest : public NvStoreTest {
 protected:
  void StartWithRecordOfNodeSize(UINT32 NodeSize) {
    std::vector<UINT8> Database(4 + sizeof(AUTH_CERT_DB_DATA) + 4);
    const UINT32 Size = static_cast<UINT32>(Database.size());
    const AUTH_CERT_DB_DATA Record{kTestGuid, NodeSize, 2, 0};
    std::memcpy(Database.data(), &Size, sizeof Size);
    std::memcpy(Database.data() + sizeof Size, &Record, sizeof Record);
    PutRecord(u"certdb", kTimeBased, Database, kCertDbVendorGuid);
    PutRecord(u"Private", kTimeBased, Bytes(4, 1));
    ASSERT_EQ(Boot(), EFI_SUCCESS);
  }
  // Nothing can prove to be the pinned signer of the variable.
  void ExpectNoUpdate() {
    const TestSigner& Owner = Signer("Owner");
    const auto Data = SignedWrite(Owner, u"Private", kTestGuid, kTimeBased, At(2026), Bytes(4, 2));
    EXPECT_EQ(Variables->SetVariable(u"Private", &kTestGuid, kTimeBased, Data.size(), Data.data()),
              EFI_SECURITY_VIOLATION);
    EXPECT_THAT(Get(u"Private"), Optional(Bytes(4, 1)));
  }
};

TEST_F(BrokenCertDbTest, ARecordShorterThanItsHeader) {
  StartWithRecordOfNodeSize(0);
  ExpectNoUpdate();
}

TEST_F(BrokenCertDbTest, ARecordPastTheData) {
  StartWithRecordOfNodeSize(0x1000);
  ExpectNoUpdate();
}

// A record that can be stepped over but not removed is left behind, and the cleaning goes on.
TEST_F(BrokenCertDbTest, ARecordThatCannotBeRemovedIsSteppedOver) {
  constexpr EFI_GUID kOtherGuid = "0D4C8E21-5A7B-4C39-8F60-2B1E9D7A3C55"_guid;
  const auto RecordOf = [](const EFI_GUID& Guid, const std::u16string& Name, UINT32 DataSize) {
    const UINT32 NodeSize = static_cast<UINT32>(sizeof(AUTH_CERT_DB_DATA) + 2 * Name.size() + 32);
    const AUTH_CERT_DB_DATA Header{Guid, NodeSize, static_cast<UINT32>(Name.size()), DataSize};
    std::vector<UINT8> Record(NodeSize, 0x5A);
    std::memcpy(Record.data(), &Header, sizeof Header);
    std::memcpy(Record.data() + sizeof Header, Name.data(), 2 * Name.size());
    return Record;
  };
  // The first record's sizes disagree, so that it cannot be found to be removed.
  const auto Stuck = RecordOf(kOtherGuid, u"Lost", 0);
  std::vector<UINT8> Database(4);
  Database.insert(Database.end(), Stuck.begin(), Stuck.end());
  const auto Gone = RecordOf(kTestGuid, u"Gone", 32);
  Database.insert(Database.end(), Gone.begin(), Gone.end());
  const UINT32 Size = static_cast<UINT32>(Database.size());
  std::memcpy(Database.data(), &Size, sizeof Size);
  PutRecord(u"certdb", kTimeBased, Database, kCertDbVendorGuid);
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_THAT(Machine().DebugLog, HasSubstr("Recovery!! Cert for Auth Variable Gone Guid"));
  std::vector<UINT8> Left = {static_cast<UINT8>(4 + Stuck.size()), 0, 0, 0};
  Left.insert(Left.end(), Stuck.begin(), Stuck.end());
  EXPECT_THAT(Get(u"certdb", kCertDbVendorGuid), Optional(Left));
}

TEST_F(PrivateVariableTest, DeeplyNestedSignedDataIsRefused) {
  EXPECT_EQ(Write(kPrivate, kTimeBased, NestedSignedWrite(At(2026), 40)), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Read(kPrivate), std::nullopt);
  EXPECT_EQ(Signed(Owner, kPrivate, kTimeBased, At(2026), Bytes(4, 2)), EFI_SUCCESS);
}

// The format rules, on db in setup mode, where nothing else stands in the way.
TEST_F(AuthVariableTest, SignatureListsOfTheWrongFormatAreRefused) {
  const auto Good = HashList(EFI_CERT_SHA256_GUID, {Sha256Entry(1)});
  const auto WithSizes = [&](UINT32 ListSize, UINT32 HeaderSize, UINT32 SignatureSize) {
    std::vector<UINT8> List = Good;
    std::memcpy(List.data() + 16, &ListSize, 4);
    std::memcpy(List.data() + 20, &HeaderSize, 4);
    std::memcpy(List.data() + 24, &SignatureSize, 4);
    return List;
  };
  struct Case {
    const char* What;
    std::vector<UINT8> Payload;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {"sha-256 list", Good, EFI_SUCCESS},
      {"sha-256 of 20 bytes", HashList(EFI_CERT_SHA256_GUID, {Bytes(20, 1)}),
       EFI_INVALID_PARAMETER},
      {"signature header", Concat(WithSizes(76 + 4, 4, 48), {0, 0, 0, 0}), EFI_INVALID_PARAMETER},
      {"three bytes behind", Concat(Good, {1, 2, 3}), EFI_INVALID_PARAMETER},
      {"list shorter than its header", WithSizes(20, 0, 48), EFI_INVALID_PARAMETER},
      {"signature size 0", WithSizes(76, 0, 0), EFI_INVALID_PARAMETER},
      {"partial entry", Concat(WithSizes(76 + 20, 0, 48), Bytes(20, 1)), EFI_INVALID_PARAMETER},
      {"unknown type", HashList(kTestGuid, {Sha256Entry(1)}), EFI_INVALID_PARAMETER},
      {"x.509 without an entry", HashList(EFI_CERT_X509_GUID, {}), EFI_INVALID_PARAMETER},
      {"x.509 with an EC key",
       X509List(Signer("EllipticKey", "ec -pkeyopt ec_paramgen_curve:prime256v1")),
       EFI_INVALID_PARAMETER},
      {"x.509 with an RSA key", X509List(Stranger), EFI_SUCCESS},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.What);
    EXPECT_EQ(Write(kDb, kTimeBased, UnsignedWrite(At(2020), Each.Payload)), Each.Expected);
  }
  // PK holds one signature, in one list or in two.
  const auto Twice =
      HashList(EFI_CERT_X509_GUID, {PlatformKey.Certificate, PlatformKey.Certificate});
  EXPECT_EQ(Signed(PlatformKey, kPk, kTimeBased, At(2026), Twice), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Signed(PlatformKey, kPk, kTimeBased, At(2026),
                   Concat(X509List(PlatformKey), X509List(PlatformKey))),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Read(kPk), std::nullopt);
}

TEST_F(AuthVariableTest, AnAppendLeavesOutTheSignaturesThatAreThere) {
  const auto First = HashList(EFI_CERT_SHA256_GUID, {Sha256Entry(1)});
  ASSERT_EQ(Write(kDb, kTimeBased, UnsignedWrite(At(2020), First)), EFI_SUCCESS);
  ASSERT_EQ(Write(kDb, kTimeBasedAppend, UnsignedWrite(At(2021), First)), EFI_SUCCESS);
  EXPECT_THAT(Read(kDb), Optional(First));
  ASSERT_EQ(Write(kDb, kTimeBasedAppend,
                  UnsignedWrite(At(2021),
                                HashList(EFI_CERT_SHA256_GUID, {Sha256Entry(1), Sha256Entry(2)}))),
            EFI_SUCCESS);
  const auto Second = Concat(First, HashList(EFI_CERT_SHA256_GUID, {Sha256Entry(2)}));
  EXPECT_THAT(Read(kDb), Optional(Second));
  // The same hash from another owner is another signature.
  const auto Foreign = HashList(EFI_CERT_SHA256_GUID, {Sha256Entry(1)}, kTestGuid);
  ASSERT_EQ(Write(kDb, kTimeBasedAppend, UnsignedWrite(At(2021), Foreign)), EFI_SUCCESS);
  EXPECT_THAT(Read(kDb), Optional(Concat(Second, Foreign)));
}

}  // namespace
