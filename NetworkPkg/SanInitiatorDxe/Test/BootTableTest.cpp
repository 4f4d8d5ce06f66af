// The iBFT as the ACPI table protocol receives it: its layout, its checksum, which attempts it
// lists in which order, and what is left out when they do not fit.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <Host/DxeTest.h>
#include <IndustryStandard/IScsiBootFirmwareTable.h>
#include <Library/MathLib.h>
#include <Protocol/AcpiTable.h>

#include "../IScsiBootTable.h"

namespace {

// The installed tables with their keys.
struct FakeAcpi {
  struct Table {
    UINTN Key;
    std::vector<UINT8> Bytes;
  };

  // Copies the table, so later checks don't depend on the caller's buffer. Keys count up from 1
  // and are not reused, which lets a test tell a replacement table from the first one.
  static EFI_STATUS EFIAPI Install(EFI_ACPI_TABLE_PROTOCOL*, const void* Buffer, UINTN Size,
                                   UINTN* Key) {
    // A refusal leaves both *Key and Tables untouched.
    if (mSelf->Refuse) return EFI_OUT_OF_RESOURCES;
    const auto* Bytes = static_cast<const UINT8*>(Buffer);
    *Key = ++mSelf->NextKey;
    mSelf->Tables.push_back({*Key, {Bytes, Bytes + Size}});
    return EFI_SUCCESS;
  }
  // Removes exactly the table with this key. An unknown key is an error and changes nothing.
  static EFI_STATUS EFIAPI Uninstall(EFI_ACPI_TABLE_PROTOCOL*, UINTN Key) {
    const auto Found = std::ranges::find(mSelf->Tables, Key, &Table::Key);
    if (Found == mSelf->Tables.end()) return EFI_NOT_FOUND;
    mSelf->Tables.erase(Found);
    return EFI_SUCCESS;
  }

  // The protocol functions are static and get no context of their own, so they reach the fake
  // through mSelf. The most recently constructed fake receives the calls.
  FakeAcpi() { mSelf = this; }

  EFI_ACPI_TABLE_PROTOCOL Protocol{Install, Uninstall};
  std::vector<Table> Tables;
  UINTN NextKey = 0;
  bool Refuse = false;
  static inline FakeAcpi* mSelf;
};

// Reads the table back through its offsets.
struct Ibft {
  // Keeps a reference, not a copy: the bytes must outlive this reader. A view of Published() ends
  // with the next publication, which removes the table it refers to.
  explicit Ibft(const std::vector<UINT8>& Bytes) : Bytes(Bytes) {}

  // Copies the record out, so Offset need not be aligned for T.
  template <typename T>
  T At(UINTN Offset) const {
    EXPECT_LE(Offset + sizeof(T), Bytes.size());
    T Value;
    std::memcpy(&Value, Bytes.data() + Offset, sizeof Value);
    return Value;
  }
  // Length leaves out the closing NUL, hence the extra byte in the range check. The NUL has to be
  // there even though the length is recorded.
  std::string Text(UINT16 Length, UINT16 Offset) const {
    EXPECT_LE(Offset + Length + 1u, Bytes.size());
    EXPECT_EQ(Bytes[Offset + Length], 0) << "a text ends with a NUL";
    return {reinterpret_cast<const char*>(Bytes.data() + Offset), Length};
  }
  IBFT_CONTROL Control() const { return At<IBFT_CONTROL>(sizeof(IBFT_TABLE_HEADER)); }
  // The control structure ends in 2-byte offsets that alternate between NIC and target: slot 0 is
  // the first NIC, slot 1 the first target, slots 2 and 3 the second pair. An offset of 0 is an
  // empty slot.
  UINT16 Slot(UINTN Index) const {
    return At<UINT16>(sizeof(IBFT_TABLE_HEADER) + offsetof(IBFT_CONTROL, Nic0Offset) + 2 * Index);
  }
  IBFT_NIC Nic(UINTN Pair) const { return At<IBFT_NIC>(Slot(2 * Pair)); }
  IBFT_TARGET Target(UINTN Pair) const { return At<IBFT_TARGET>(Slot(2 * Pair + 1)); }
  std::string TargetName(UINTN Pair) const {
    const IBFT_TARGET Record = Target(Pair);
    return Text(Record.NameLength, Record.NameOffset);
  }

  const std::vector<UINT8>& Bytes;
};

// The IPv4-mapped IPv6 form ::ffff:A.B.C.D, in which the 16-byte address fields hold IPv4
// addresses.
std::vector<UINT8> Mapped(UINT8 A, UINT8 B, UINT8 C, UINT8 D) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, A, B, C, D};
}
// Takes the array by reference so that N is deduced, and yields a vector that compares by content
// and prints when a check fails.
template <UINTN N>
std::vector<UINT8> Bytes(const UINT8 (&Field)[N]) {
  return {Field, Field + N};
}

// Stands in for the loaded driver. The constructor points mPrivate at State and registers the ACPI
// root pointer and the fake table protocol. A test then adds attempts, sets BootSelectedIndex and
// calls IScsiPublishBootTable, whose result arrives in Acpi.Tables.
class BootTableTest : public DxeTest {
 protected:
  BootTableTest() {
    mPrivate = &State;
    InitListHead(&State.NicInfoList);
    InitListHead(&State.AttemptConfigs);
    std::strcpy(State.InitiatorName, "iqn.2024-05.org.corvat:host");
    // This length counts the NUL, unlike the name length in the table.
    State.InitiatorNameLength = std::strlen(State.InitiatorName) + 1;
    Xsdt.Signature = kAcpiXsdtSignature;
    Xsdt.Length = sizeof Xsdt;
    // The OEM fields of the XSDT are expected again in the header of the published table.
    std::memcpy(Xsdt.OemId, "CORVAT", 6);
    Xsdt.OemTableId = MakeSignature("QEMUQ35 ");
    Rsdp.Signature = kAcpiRootPointerSignature;
    Rsdp.Revision = 2;
    // The XSDT is reached through the root pointer, so both must stay alive while the
    // configuration table is registered.
    Rsdp.XsdtAddress = reinterpret_cast<UINTN>(&Xsdt);
    gBS->InstallConfigurationTable(&kAcpi20TableGuid, &Rsdp);
    Install(Acpi.Protocol);
    AddNic(1, 0, {0x52, 0x54, 0x00, 0x12, 0x34, 0x56});
  }
  ~BootTableTest() override {
    // Both globals point into this fixture and must be cleared before its members are destroyed.
    // Installing nullptr removes the configuration table entry.
    gBS->InstallConfigurationTable(&kAcpi20TableGuid, nullptr);
    mPrivate = nullptr;
  }

  void AddNic(UINT8 Index, UINT16 Vlan, std::vector<UINT8> Mac) {
    // Each record has its own allocation, because the list links through a node inside it. Records
    // held directly in the vector would move when it grows and leave the links dangling.
    auto& Nic = *Nics.emplace_back(std::make_unique<ISCSI_NIC_RECORD>());
    Nic = {};
    Nic.NicIndex = Index;
    Nic.VlanId = Vlan;
    Nic.HwAddressSize = 6;
    std::copy(Mac.begin(), Mac.end(), Nic.MacAddress.Addr);
    Nic.BusNumber = 0;
    Nic.DeviceNumber = 3;
    Nic.FunctionNumber = 0;
    InsertNodeAtTail(&State.NicInfoList, &Nic.Link);
  }

  // A logged-in IPv4 attempt with a static address, no authentication.
  ISCSI_ATTEMPT_RECORD& AddAttempt(UINT8 Index, UINT8 Enabled = kIScsiEnabled) {
    auto& Attempt = *Attempts.emplace_back(std::make_unique<ISCSI_ATTEMPT_RECORD>());
    Attempt = {};
    Attempt.AttemptConfigIndex = Index;
    Attempt.NicIndex = 1;
    Attempt.IbftEligible = 1;
    Attempt.LoginSucceeded = 1;
    ISCSI_SESSION_SETTINGS& Session = Attempt.SessionConfigData;
    Session.Enabled = Enabled;
    Session.IpMode = kIScsiIpMode4;
    Session.TargetPort = 3260;
    Session.LocalIp.v4 = {{192, 168, 1, 10}};
    Session.SubnetMask = {{255, 255, 255, 0}};
    Session.Gateway.v4 = {{192, 168, 1, 1}};
    Session.TargetIp.v4 = {{192, 168, 1, 2}};
    const std::string Name = "iqn.2000-01.a:t" + std::to_string(Index);
    std::strcpy(Session.TargetName, Name.c_str());
    InsertNodeAtTail(&State.AttemptConfigs, &Attempt.Link);
    // The counters are kept in step with the list by hand, since the size of the control structure
    // follows from them and not from the list. A test that changes an attempt's kind afterwards
    // must correct them itself.
    if (Enabled == kIScsiEnabledForMpio) {
      ++State.MpioCount;
      State.MpioEnabled = 1;
    } else {
      ++State.ValidSinglePathCount;
    }
    return Attempt;
  }

  // Expects exactly one installed table, so a leftover from an earlier publication fails here as
  // well. The reference holds until the next publication.
  const std::vector<UINT8>& Published() {
    EXPECT_EQ(Acpi.Tables.size(), 1u);
    return Acpi.Tables.back().Bytes;
  }

  ISCSI_MODULE_STATE State{};
  EFI_ACPI_DESCRIPTION_HEADER Xsdt{};
  EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER Rsdp{};
  FakeAcpi Acpi;
  std::vector<std::unique_ptr<ISCSI_NIC_RECORD>> Nics;
  std::vector<std::unique_ptr<ISCSI_ATTEMPT_RECORD>> Attempts;
};

TEST_F(BootTableTest, OneChapAttemptLaysOutEveryStructure) {
  ISCSI_ATTEMPT_RECORD& Attempt = AddAttempt(1);
  Attempt.AuthenticationType = kIScsiAuthChap;
  std::strcpy(Attempt.AuthConfig.CHAPName, "initiator-user");
  std::strcpy(Attempt.AuthConfig.CHAPSecret, "secret-of-16-ch");
  // CHAPType stays 0, which is one-way CHAP, so this name must not reach the table although it is
  // filled in.
  std::strcpy(Attempt.AuthConfig.ReverseCHAPName, "not published");
  Attempt.SessionConfigData.InitiatorInfoViaDhcp = 1;
  Attempt.SessionConfigData.BootLun[1] = 1;
  Attempt.PrimaryDns.v4 = {{10, 0, 2, 3}};
  Attempt.DhcpServer.v4 = {{10, 0, 2, 2}};
  // The attempt refers to its NIC by index, so changes to the record up to the publication still
  // count.
  Nics[0]->VlanId = 12;
  Nics[0]->BusNumber = 1;
  Nics[0]->FunctionNumber = 2;
  State.BootSelectedIndex = 1;
  ASSERT_EQ(IScsiPublishBootTable(), EFI_SUCCESS);
  const Ibft Table{Published()};

  ASSERT_EQ(Table.Bytes.size(), 2048u);
  // An ACPI table is valid when all its bytes, the checksum included, add up to 0 modulo 256.
  EXPECT_EQ(SumBytes8(Table.Bytes.data(), Table.Bytes.size()), 0);
  const auto Header = Table.At<IBFT_TABLE_HEADER>(0);
  EXPECT_EQ(Header.Signature, kIbftSignature);
  EXPECT_EQ(Header.Length, 2048u);
  EXPECT_EQ(Header.Revision, 1);
  EXPECT_EQ(std::memcmp(Header.OemId, "CORVAT", 6), 0);
  EXPECT_EQ(Header.OemTableId, Xsdt.OemTableId);

  const IBFT_CONTROL Control = Table.Control();
  EXPECT_EQ(Control.Header.StructureId, kIbftControlId);
  // 10 fixed bytes and two pairs of 2-byte offsets: 10 + 2 * 4 = 18.
  EXPECT_EQ(Control.Header.Length, 18);
  // Structures start at multiples of 8. The control structure ends at 48 + 18 = 66, so the
  // initiator is at 72; that ends at 72 + 74 = 146, so the NIC is at 152; that ends at 152 + 102 =
  // 254, so the target is at 256.
  EXPECT_EQ(Control.InitiatorOffset, 72);
  EXPECT_EQ(Control.Nic0Offset, 152);
  EXPECT_EQ(Control.Target0Offset, 256);
  EXPECT_EQ(Control.Nic1Offset, 0);

  const auto Initiator = Table.At<IBFT_INITIATOR>(72);
  EXPECT_EQ(Initiator.Header.StructureId, kIbftInitiatorId);
  EXPECT_EQ(Initiator.Header.Length, 74);
  EXPECT_EQ(Initiator.Header.Flags, 3);
  // The heap starts at the top: the initiator's name first, then the target's texts.
  EXPECT_EQ(Initiator.NameOffset + Initiator.NameLength + 1, 2048);
  EXPECT_EQ(Table.Text(Initiator.NameLength, Initiator.NameOffset), State.InitiatorName);

  const IBFT_NIC Nic = Table.Nic(0);
  EXPECT_EQ(Nic.Header.StructureId, kIbftNicId);
  EXPECT_EQ(Nic.Header.Length, 102);
  // The bit of value 2 marks the boot attempt; NICs of other attempts have 5.
  EXPECT_EQ(Nic.Header.Flags, 7);
  EXPECT_EQ(Bytes(Nic.Ip), Mapped(192, 168, 1, 10));
  EXPECT_EQ(Nic.SubnetMaskPrefix, 24);
  // Follows from InitiatorInfoViaDhcp, which the test set above.
  EXPECT_EQ(Nic.Origin, kIbftOriginDhcp);
  EXPECT_EQ(Bytes(Nic.Gateway), Mapped(192, 168, 1, 1));
  EXPECT_EQ(Bytes(Nic.PrimaryDns), Mapped(10, 0, 2, 3));
  EXPECT_EQ(Bytes(Nic.SecondaryDns), Mapped(0, 0, 0, 0));
  EXPECT_EQ(Bytes(Nic.DhcpServer), Mapped(10, 0, 2, 2));
  EXPECT_EQ(Nic.VlanId, 12);
  EXPECT_EQ(Bytes(Nic.Mac), (std::vector<UINT8>{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}));
  // Bus, device and function packed as 8, 5 and 3 bits: 1 << 8 | 3 << 3 | 2 = 0x100 + 0x18 + 2 =
  // 0x11A.
  EXPECT_EQ(Nic.PciLocation, 0x11A);

  const IBFT_TARGET Target = Table.Target(0);
  EXPECT_EQ(Target.Header.StructureId, kIbftTargetId);
  EXPECT_EQ(Target.Header.Length, 54);
  EXPECT_EQ(Target.Header.Flags, 3);
  EXPECT_EQ(Bytes(Target.Ip), Mapped(192, 168, 1, 2));
  EXPECT_EQ(Target.Port, 3260);
  EXPECT_EQ(Bytes(Target.Lun), (std::vector<UINT8>{0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Target.ChapType, kIbftChapOneWay);
  // The position of the NIC structure in the table, counted from 0, and not the attempt's own
  // NicIndex, which is 1.
  EXPECT_EQ(Target.NicIndex, 0);
  EXPECT_EQ(Table.TargetName(0), "iqn.2000-01.a:t1");
  EXPECT_EQ(Table.Text(Target.ChapNameLength, Target.ChapNameOffset), "initiator-user");
  EXPECT_EQ(Table.Text(Target.ChapSecretLength, Target.ChapSecretOffset), "secret-of-16-ch");
  EXPECT_EQ(Target.ReverseChapNameOffset, 0);
  // Texts are stacked downwards, so each later one ends, with its NUL, right where the one before
  // it begins. The secret was stored after the CHAP name, and the target name after the
  // initiator's.
  EXPECT_EQ(Target.ChapSecretOffset + Target.ChapSecretLength + 1, Target.ChapNameOffset);
  EXPECT_EQ(Target.NameOffset + Target.NameLength + 1, Initiator.NameOffset);
}

TEST_F(BootTableTest, MpioListsTheBootAttemptFirstAndSkipsWithoutGaps) {
  AddAttempt(1, kIScsiEnabledForMpio);
  ISCSI_ATTEMPT_RECORD& Kerberos = AddAttempt(2, kIScsiEnabledForMpio);
  Kerberos.AuthenticationType = kIScsiAuthKerberos;
  // AddAttempt counted this attempt as MPIO before it became Kerberos; this count takes it out
  // again when the control structure is sized.
  ++State.KerberosMpioCount;
  AddAttempt(3, kIScsiEnabledForMpio);
  AddAttempt(4, kIScsiEnabledForMpio).IbftEligible = 0;
  ISCSI_ATTEMPT_RECORD& Mutual = AddAttempt(5, kIScsiEnabledForMpio);
  Mutual.AuthenticationType = kIScsiAuthChap;
  Mutual.AuthConfig.CHAPType = kIScsiChapMutual;
  std::strcpy(Mutual.AuthConfig.ReverseCHAPName, "target-user");
  std::strcpy(Mutual.AuthConfig.ReverseCHAPSecret, "target-secret");
  State.BootSelectedIndex = 3;
  ASSERT_EQ(IScsiPublishBootTable(), EFI_SUCCESS);
  const Ibft Table{Published()};

  // 5 - 1 = 4 pairs of 4 bytes each and 10 fixed bytes make 26. Attempt 4 is not eligible but is
  // still counted, which is why one pair stays empty.
  EXPECT_EQ(Table.Control().Header.Length, 4 * 4 + 10);  // Five MPIO attempts, one Kerberos.
  EXPECT_EQ(Table.Control().InitiatorOffset, 48 + 32);
  const std::vector<std::string> Names = {Table.TargetName(0), Table.TargetName(1),
                                          Table.TargetName(2)};
  // Attempt 3 is the boot attempt and moves to the front; the others keep their list order. 2 and
  // 4 are skipped without using up a pair.
  EXPECT_EQ(Names,
            (std::vector<std::string>{"iqn.2000-01.a:t3", "iqn.2000-01.a:t1", "iqn.2000-01.a:t5"}));
  EXPECT_EQ(Table.Slot(6), 0) << "the fourth pair is empty";
  for (UINTN Pair = 0; Pair < 3; ++Pair) {
    EXPECT_EQ(Table.Nic(Pair).Header.Index, Pair);
    EXPECT_EQ(Table.Nic(Pair).Header.Flags, Pair == 0 ? 7 : 5);
    EXPECT_EQ(Table.Target(Pair).Header.Flags, Pair == 0 ? 3 : 1);
    // All these attempts use the same NIC record, yet each gets a NIC structure of its own, and
    // the target refers to the one in its pair.
    EXPECT_EQ(Table.Target(Pair).NicIndex, Pair);
    // The initiator is at 80 and takes 74 bytes, rounded up to 80. A pair takes 104 + 56 = 160
    // bytes, so the NICs are at 160, 320 and 480.
    EXPECT_EQ(Table.Slot(2 * Pair), 80 + 80 + 160 * Pair);
  }
  const IBFT_TARGET Last = Table.Target(2);
  EXPECT_EQ(Last.ChapType, kIbftChapMutual);
  EXPECT_EQ(Table.Text(Last.ReverseChapNameLength, Last.ReverseChapNameOffset), "target-user");
  EXPECT_EQ(Table.Text(Last.ReverseChapSecretLength, Last.ReverseChapSecretOffset),
            "target-secret");
}

// When the boot attempt can't be listed, no other attempt may take its place: the table is still
// published, with the initiator and no pairs.
TEST_F(BootTableTest, AnUnpublishableBootAttemptLeavesOnlyTheInitiator) {
  struct Case {
    const char* Name;
    void (*Spoil)(ISCSI_ATTEMPT_RECORD&);
  };
  const Case Cases[] = {
      {"Kerberos", [](ISCSI_ATTEMPT_RECORD& A) { A.AuthenticationType = kIScsiAuthKerberos; }},
      {"disabled since", [](ISCSI_ATTEMPT_RECORD& A) { A.SessionConfigData.Enabled = 0; }},
      {"not eligible", [](ISCSI_ATTEMPT_RECORD& A) { A.IbftEligible = 0; }},
      {"unknown IP mode", [](ISCSI_ATTEMPT_RECORD& A) { A.SessionConfigData.IpMode = 3; }},
  };
  ISCSI_ATTEMPT_RECORD& Boot = AddAttempt(1);
  // Fit to be listed in every case, so that its absence shows the rule at work.
  AddAttempt(2);
  State.BootSelectedIndex = 1;
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // The copy includes the list node. Writing it back is correct as long as the list does not
    // change in between.
    const ISCSI_ATTEMPT_RECORD Kept = Boot;
    Each.Spoil(Boot);
    ASSERT_EQ(IScsiPublishBootTable(), EFI_SUCCESS);
    const Ibft Table{Published()};
    EXPECT_EQ(Table.Control().InitiatorOffset, 72);
    EXPECT_EQ(Table.Slot(0), 0);
    EXPECT_EQ(Table.Slot(2), 0);
    // From the end of the initiator up to the middle of the table nothing may be left of a
    // half-built pair. The initiator's name lies at the very top, outside this range.
    EXPECT_TRUE(std::all_of(Table.Bytes.begin() + 72 + 74, Table.Bytes.begin() + 1024,
                            [](UINT8 Byte) { return Byte == 0; }));
    Boot = Kept;
  }
}

TEST_F(BootTableTest, AnIpv6AttemptKeepsItsAddressesAndPrefix) {
  for (const UINT8 Mode : {kIScsiIpMode6, kIScsiIpModeAutoconfig}) {
    SCOPED_TRACE(Mode);
    // This frees the records that the list still links, so the list has to be emptied before the
    // next AddAttempt. The counter goes back to 0 for the same reason: AddAttempt raises it again.
    Attempts.clear();
    InitListHead(&State.AttemptConfigs);
    State.ValidSinglePathCount = 0;
    ISCSI_ATTEMPT_RECORD& Attempt = AddAttempt(1);
    ISCSI_SESSION_SETTINGS& Session = Attempt.SessionConfigData;
    Session.IpMode = Mode;
    // In autoconfiguration mode the IP mode does not tell the address family; this field does.
    Attempt.AutoConfigFamily = kIScsiFamily6;
    const UINT8 Local[16] = {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x15};
    const UINT8 Target[16] = {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
    std::memcpy(&Session.LocalIp, Local, 16);
    std::memcpy(&Session.TargetIp, Target, 16);
    Session.PrefixLength = 64;
    State.BootSelectedIndex = 1;
    ASSERT_EQ(IScsiPublishBootTable(), EFI_SUCCESS);
    const Ibft Table{Published()};
    EXPECT_EQ(Bytes(Table.Nic(0).Ip), Bytes(Local));
    EXPECT_EQ(Table.Nic(0).SubnetMaskPrefix, 64);
    EXPECT_EQ(Bytes(Table.Target(0).Ip), Bytes(Target));
  }
}

TEST_F(BootTableTest, EightLongAttemptsEndAtTheLastPairThatFits) {
  for (UINT8 Index = 1; Index <= 8; ++Index) {
    ISCSI_ATTEMPT_RECORD& Attempt = AddAttempt(Index, kIScsiEnabledForMpio);
    Attempt.AuthenticationType = kIScsiAuthChap;
    Attempt.AuthConfig.CHAPType = kIScsiChapMutual;
    // 14 + 200 = 214 characters, with a different letter for each attempt.
    const std::string Name = "iqn.2000-01.a:" + std::string(200, 'a' + Index);
    std::strcpy(Attempt.SessionConfigData.TargetName, Name.c_str());
    // Texts that fill their fields, without a NUL.
    std::memset(Attempt.AuthConfig.CHAPName, 'n', sizeof Attempt.AuthConfig.CHAPName);
    // With no NUL to stop at, the length has to be bounded by the field; reading on would pull the
    // next field into the text.
    std::memset(Attempt.AuthConfig.CHAPSecret, 's', sizeof Attempt.AuthConfig.CHAPSecret);
    std::memset(Attempt.AuthConfig.ReverseCHAPName, 'r', sizeof Attempt.AuthConfig.ReverseCHAPName);
    std::strcpy(Attempt.AuthConfig.ReverseCHAPSecret, "reverse-secret");
  }
  State.BootSelectedIndex = 1;
  ASSERT_EQ(IScsiPublishBootTable(), EFI_SUCCESS);
  const Ibft Table{Published()};
  // Sized for all eight attempts, 4 * 8 + 10 = 42, before it is known how many fit.
  EXPECT_EQ(Table.Control().Header.Length, 42);
  // Each pair takes 160 bytes and about 510 of texts: two fit beside the initiator's name.
  ASSERT_NE(Table.Slot(2), 0);
  // The structures start at 176, so three pairs would reach 176 + 480 = 656. The initiator's name
  // leaves 2020 bytes below it, and three sets of texts would come down to about 490, so the third
  // pair is dropped.
  EXPECT_EQ(Table.Slot(4), 0);
  const UINT16 LowestText = Table.Target(1).ReverseChapSecretOffset;
  // The last text written is the lowest. It must not run into the last target structure, as
  // structures grow up and texts grow down in the same space.
  EXPECT_GE(LowestText, Table.Slot(3) + sizeof(IBFT_TARGET));
  for (UINTN Pair = 0; Pair < 2; ++Pair) {
    const IBFT_TARGET Target = Table.Target(Pair);
    EXPECT_EQ(Table.TargetName(Pair).size(), 214u);
    EXPECT_EQ(Table.Text(Target.ChapNameLength, Target.ChapNameOffset), std::string(126, 'n'));
    EXPECT_EQ(Table.Text(Target.ChapSecretLength, Target.ChapSecretOffset), std::string(16, 's'));
  }
}

TEST_F(BootTableTest, PairsNeverOutgrowTheControlStructure) {
  for (UINT8 Index = 1; Index <= 4; ++Index) AddAttempt(Index);
  State.ValidSinglePathCount = 1;  // Fewer than the attempts still marked for the table.
  State.BootSelectedIndex = 1;
  ASSERT_EQ(IScsiPublishBootTable(), EFI_SUCCESS);
  const Ibft Table{Published()};
  EXPECT_EQ(Table.Control().Header.Length, 18);
  // The boot attempt and the next one in the list fill the two pairs; attempts 3 and 4 are
  // dropped.
  EXPECT_EQ(Table.TargetName(1), "iqn.2000-01.a:t2");
  // The shortest control structure holds two pairs; the initiator behind it stays whole.
  const auto Initiator = Table.At<IBFT_INITIATOR>(72);
  EXPECT_EQ(Initiator.Header.StructureId, kIbftInitiatorId);
  EXPECT_EQ(Table.Text(Initiator.NameLength, Initiator.NameOffset), State.InitiatorName);
  // Where a third NIC structure would be: two pairs of 160 bytes behind the first NIC at 152.
  EXPECT_EQ(Table.At<IBFT_NIC>(152 + 2 * 160).Header.StructureId, 0);
}

TEST_F(BootTableTest, EachPublicationReplacesTheLastAndNoneRemainsWithoutAttempts) {
  AddAttempt(1);
  State.BootSelectedIndex = 1;
  ASSERT_EQ(IScsiPublishBootTable(), EFI_SUCCESS);
  ASSERT_EQ(IScsiPublishBootTable(), EFI_SUCCESS);
  ASSERT_EQ(Acpi.Tables.size(), 1u);
  // Key 2 shows that the table was installed anew and the first one removed.
  EXPECT_EQ(Acpi.Tables[0].Key, 2u);

  State.ValidSinglePathCount = 0;  // The last controller stopped.
  // The attempt is still in the list; the zero counter alone makes this call withdraw the table,
  // and doing so counts as success.
  ASSERT_EQ(IScsiPublishBootTable(), EFI_SUCCESS);
  EXPECT_TRUE(Acpi.Tables.empty());

  State.ValidSinglePathCount = 1;
  Acpi.Refuse = true;
  // No table was installed when this call began, and the refused one adds none, so the next
  // publication has nothing to remove.
  EXPECT_EQ(IScsiPublishBootTable(), EFI_OUT_OF_RESOURCES);
  Acpi.Refuse = false;
  ASSERT_EQ(IScsiPublishBootTable(), EFI_SUCCESS) << "a failed install is not uninstalled";
  EXPECT_EQ(Acpi.Tables.size(), 1u);
}

TEST_F(BootTableTest, WithoutAcpiTablesNothingIsPublished) {
  AddAttempt(1);
  State.BootSelectedIndex = 1;
  Rsdp.XsdtAddress = 0;  // And no RSDT either.
  // With no ACPI tables to take part in, publishing is skipped and is not an error. The second
  // call covers a system without even a root pointer.
  EXPECT_EQ(IScsiPublishBootTable(), EFI_SUCCESS);
  gBS->InstallConfigurationTable(&kAcpi20TableGuid, nullptr);
  EXPECT_EQ(IScsiPublishBootTable(), EFI_SUCCESS);
  EXPECT_TRUE(Acpi.Tables.empty());
}

}  // namespace
