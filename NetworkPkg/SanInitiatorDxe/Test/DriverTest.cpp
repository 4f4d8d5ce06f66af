// The driver on the real driver model: its entry and what a failure there undoes, Supported on the
// controllers it is offered, the names, Stop after a failed and after a good start, the exit from
// boot services, and the unload.
#include <cstring>
#include <string>

#include <Guid/EventGroup.h>
#include <Host/FormTest.h>
#include <Library/AllocationLib.h>
#include <Library/HiiServicesLib.h>
#include <Protocol/AuthenticationInfo.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/Dns4.h>
#include <Protocol/ExtScsiPassThru.h>
#include <Protocol/SimpleNetwork.h>
#include <Protocol/Tcp4.h>

#include "../IScsiAttemptStore.h"
#include "../IScsiBinding.h"
#include "../IScsiConfig.h"
#include "../IScsiInitiatorName.h"
#include "../IScsiStart.h"
#include "ScriptedTarget.h"

namespace {

// Loads the driver through its entry point, lets the driver model connect and disconnect it on one
// simulated NIC, and unloads it, checking handles, variables and pool after each phase. The
// fixture puts a network interface on the handle that the scripted target's TCP service uses, and
// gives each new TCP child a device path. Tests call Load first and then store attempts, because
// an attempt must be in the variables before ConnectController can log in with it. Record() finds
// the started controller through the private GUID on the NIC, so a null result is the sign of a
// completed stop. Leaks show as a live pool count that differs from Baseline after an unload.
constexpr UINT8 kMac[] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
// Must spell the same address as kMac: an attempt whose MacString differs, even in the last digit,
// counts as one of another interface and is passed over.
constexpr char kMacText[] = "52:54:00:12:34:56";
// What a TCP child's path holds: the NIC's MAC node and a 27-byte IPv4 node.
constexpr UINT8 kChildPath[] = {3, 11, 37, 0,  0x52, 0x54, 0x00, 0x12, 0x34, 0x56, 0,    0,  0, 0,
                                0, 0,  0,  0,  0,    0,    0,    0,    0,    0,    0,    0,  0, 0,
                                0, 0,  0,  0,  0,    0,    0,    0,    1,    3,    12,   27, 0, 10,
                                0, 2,  15, 10, 0,    2,    2,    0x12, 0x34, 0x0C, 0xBC, 6,  0, 0,
                                0, 0,  0,  0,  0,    0,    0,    0,    0x7F, 0xFF, 4,    0};

// Owns the simulated NIC and target and tracks whether the driver is loaded, so that a test that
// ends early still gets its unload from the destructor.
class DriverTest : public FormTest {
 protected:
  DriverTest() : Target(*this) {
    UseFullDevicePathProtocols();
    // Runs for each child the TCP service creates, so the path is on the child handle before the
    // driver gets to use it.
    Target.Tcp.OnNewChild = [](EFI_HANDLE Child) {
      Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, kChildPath, Child);
    };
    Mode.HwAddressSize = sizeof kMac;
    std::memcpy(Mode.CurrentAddress.Addr, kMac, sizeof kMac);
    // Snp keeps a pointer to Mode, so both are members and live as long as the handle that carries
    // them.
    Snp.Mode = &Mode;
    Install(Snp, Nic());
    // The HII database keeps a record from its first package list on: a first load and unload
    // come before the baseline, and leave no variables behind.
    EXPECT_EQ(SanInitiatorDxeImageEntry(gImageHandle, gST), EFI_SUCCESS);
    EXPECT_EQ(IScsiDriverUnload(gImageHandle), EFI_SUCCESS);
    // Without this the eight attempts written by the first load would still be there, and no test
    // could see the entry create them.
    Variables.All.clear();
    Baseline = Memory.LiveCount();
  }
  ~DriverTest() override {
    // The destructor body runs before the members are destroyed, so the unload can still reach
    // Target, Snp and Mode. EXPECT is used because the ASSERT macros do not work in constructors
    // and destructors.
    if (Loaded) EXPECT_EQ(IScsiDriverUnload(gImageHandle), EFI_SUCCESS);
  }

  // The TCP service and the network interface share this one handle, which is the controller that
  // the tests connect.
  EFI_HANDLE Nic() const { return Target.Tcp.Controller; }

  // Loaded is set right after the entry succeeds and before the name is set, so the destructor
  // unloads even if setting the name fails. A failed ASSERT here returns from Load alone; the
  // calling test goes on.
  void Load() {
    ASSERT_EQ(SanInitiatorDxeImageEntry(gImageHandle, gST), EFI_SUCCESS);
    Loaded = true;
    const char Name[] = "iqn.2024-05.org.corvat:host";
    // Counts the terminating null of the name as well, since sizeof covers the whole array.
    UINTN Size = sizeof Name;
    ASSERT_EQ(gIScsiInitiatorName.Set(&gIScsiInitiatorName, &Size, const_cast<char*>(Name)),
              EFI_SUCCESS);
  }
  void Unload() {
    ASSERT_EQ(IScsiDriverUnload(gImageHandle), EFI_SUCCESS);
    // Reached only when the unload succeeded; otherwise the flag stays true and the destructor
    // tries once more.
    Loaded = false;
  }

  // A stored attempt of this interface that logs in to the scripted target.
  void OfferAttempt(UINT8 Number = 1) {
    StoreAttempt(Number, [](ISCSI_ATTEMPT_RECORD& Attempt) {
      ISCSI_SESSION_SETTINGS& Settings = Attempt.SessionConfigData;
      Settings.LocalIp.v4 = {{10, 0, 2, 15}};
      Settings.SubnetMask = {{255, 255, 255, 0}};
      Settings.TargetIp.v4 = {{10, 0, 2, 2}};
      std::strcpy(Settings.TargetName, "iqn.2000-01.a:b:c");
      Attempt.AuthenticationType = kIScsiAuthNone;
    });
  }

  // A stored attempt of this interface, listed in "AttemptOrder", changed by Edit.
  void StoreAttempt(UINT8 Number, const std::function<void(ISCSI_ATTEMPT_RECORD&)>& Edit,
                    UINTN Size = sizeof(ISCSI_ATTEMPT_RECORD)) {
    ISCSI_ATTEMPT_RECORD Attempt;
    // Fills the record with the defaults for this number; the lines below change just what makes
    // it an enabled attempt of this interface. Edit comes last, so a test can override any of it.
    IScsiDefaultAttempt(Number, Attempt);
    Attempt.SessionConfigData.Enabled = kIScsiEnabled;
    Attempt.Active = 1;
    std::strcpy(Attempt.MacString, kMacText);
    Edit(Attempt);
    CHAR16 Name[16];
    UnicodeFormatFromAscii(Name, "Attempt %d", UINTN{Number});
    // Size may be smaller than the record, which stores a truncated one: 1048 drops the last byte
    // of 1049. This replaces a variable of the same name, such as one that the entry created.
    Variables.Set(Name, kIScsiAttemptVendor, {reinterpret_cast<const UINT8*>(&Attempt), Size});
    // Appends to the stored order, starting from an empty list when there is none: storing 1 and
    // then 2 gives {1, 2}. A number stored twice is listed twice.
    std::vector<UINT8> Order =
        Variables.Get(kIScsiAttemptOrder, kIScsiConfigGuid).value_or(std::vector<UINT8>{});
    Order.push_back(Number);
    Variables.Set(kIScsiAttemptOrder, kIScsiConfigGuid, Order);
  }

  // Asks the binding directly, without connecting. Any version other than 4 selects the IPv6
  // binding.
  static EFI_STATUS Supported(UINT8 IpVersion, EFI_HANDLE Controller,
                              const EFI_DEVICE_PATH_PROTOCOL* Remaining = nullptr) {
    EFI_DRIVER_BINDING_PROTOCOL& Binding =
        IpVersion == 4 ? gIScsiIp4DriverBinding : gIScsiIp6DriverBinding;
    return Binding.Supported(&Binding, Controller, Remaining);
  }

  // The interface installed under the private GUID is the address of the record's IScsiIdentifier
  // field, from which RecordOf steps back to the whole record. Returns null when the GUID is not
  // on the NIC. The pointer must not be kept across a stop or an unload, which free the record.
  ISCSI_CONTROLLER_RECORD* Record() const {
    void* Identifier = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Nic(), &kIScsiIp4PrivateGuid, &Identifier))) return nullptr;
    return &RecordOf<&ISCSI_CONTROLLER_RECORD::IScsiIdentifier>(static_cast<UINT64*>(Identifier));
  }

  // Counts over the whole handle database, so 0 means that no pass-thru is left on any handle.
  static UINTN PassThruHandles() {
    return LocateHandles(&EFI_EXT_SCSI_PASS_THRU_PROTOCOL::kGuid).size();
  }

  ScriptedTarget Target;
  EFI_SIMPLE_NETWORK_MODE Mode{};
  EFI_SIMPLE_NETWORK_PROTOCOL Snp{};
  // Live allocations after the constructor's own load and unload; later unloads must come back to
  // exactly this number.
  UINTN Baseline = 0;
  bool Loaded = false;
};

TEST_F(DriverTest, LoadsOnceCreatesTheAttemptsAndUnloadsWithoutTrace) {
  Load();
  EXPECT_EQ(Variables.Get(u"InitialAttemptOrder", kIScsiConfigGuid),
            (std::vector<UINT8>{1, 2, 3, 4, 5, 6, 7, 8}));
  for (const CHAR16* Name : {u"Attempt 1", u"Attempt 8"}) {
    const auto Stored = Variables.Get(Name, kIScsiAttemptVendor);
    ASSERT_TRUE(Stored);
    // The size and the byte offsets are written as literals, so a change to the record's layout
    // shows here even if the code that writes and reads it still agrees with itself.
    EXPECT_EQ(Stored->size(), 1049u);
    EXPECT_EQ(Stored->at(182), 0xBC);
    EXPECT_EQ(Stored->at(473), 0xE8);
  }
  // A second entry while the driver is loaded is refused and must leave the first load working, as
  // the checks below rely on it.
  EXPECT_EQ(SanInitiatorDxeImageEntry(gImageHandle, gST), EFI_ACCESS_DENIED);
  EXPECT_EQ(LoadedImage.Unload, IScsiDriverUnload);

  const CHAR16* Name = nullptr;
  // The protocol functions take a non-const This, while the driver's tables are const, hence the
  // casts.
  EFI_COMPONENT_NAME_PROTOCOL& Names =
      const_cast<EFI_COMPONENT_NAME_PROTOCOL&>(gIScsiComponentName);
  EFI_COMPONENT_NAME2_PROTOCOL& Names2 =
      const_cast<EFI_COMPONENT_NAME2_PROTOCOL&>(gIScsiComponentName2);
  // The older protocol takes three-letter language codes such as "eng", the newer one takes codes
  // such as "en".
  ASSERT_EQ(Names.GetDriverName(&Names, "eng", &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"iSCSI Driver");
  ASSERT_EQ(Names2.GetDriverName(&Names2, "en", &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"iSCSI Driver");
  EXPECT_EQ(Names2.GetDriverName(&Names2, "fr", &Name), EFI_UNSUPPORTED);

  auto* Auth = LocateProtocolOrNull<EFI_AUTHENTICATION_INFO_PROTOCOL>();
  ASSERT_NE(Auth, nullptr);
  void* Buffer = nullptr;
  // The protocol is published, but with no session on the NIC Get has nothing to return, and Set
  // is refused.
  EXPECT_EQ(Auth->Get(Auth, Nic(), &Buffer), EFI_DEVICE_ERROR);
  EXPECT_EQ(Auth->Set(Auth, Nic(), Buffer), EFI_UNSUPPORTED);

  Unload();
  EXPECT_EQ(LocateProtocolOrNull<EFI_ISCSI_INITIATOR_NAME_PROTOCOL>(), nullptr);
  EXPECT_EQ(LocateProtocolOrNull<EFI_AUTHENTICATION_INFO_PROTOCOL>(), nullptr);
  EXPECT_TRUE(LocateHandles(&EFI_DRIVER_BINDING_PROTOCOL::kGuid).empty());
  EXPECT_EQ(Memory.LiveCount(), Baseline);
  // The stored attempts outlive the driver, and a new load keeps them.
  Variables.Find(u"Attempt 3", kIScsiAttemptVendor)->Data[26] = 'X';
  Load();
  EXPECT_EQ(Variables.Get(u"Attempt 3", kIScsiAttemptVendor)->at(26), 'X');
}

// Takes the place of SetString in the string protocol, so its signature must match that member
// exactly. It makes the entry fail at its first string update, after the attempts have been
// written.
EFI_STATUS EFIAPI RefuseString(const EFI_HII_STRING_PROTOCOL*, EFI_HII_HANDLE, EFI_STRING_ID,
                               const CHAR8*, const CHAR16*, const EFI_FONT_INFO*) {
  return EFI_OUT_OF_RESOURCES;
}

TEST_F(DriverTest, AFailureAtTheKeywordsUndoesTheEntryButKeepsTheAttempts) {
  const auto Saved = gHiiString->SetString;
  // Changes the protocol table that the whole process shares. It is put back right after the entry
  // returns, because the Load at the end of this test needs the real function.
  gHiiString->SetString = RefuseString;
  EXPECT_EQ(SanInitiatorDxeImageEntry(gImageHandle, gST), EFI_OUT_OF_RESOURCES);
  gHiiString->SetString = Saved;

  EXPECT_EQ(Variables.Get(u"InitialAttemptOrder", kIScsiConfigGuid)->size(), 8u);
  for (UINTN Number = 1; Number <= 8; ++Number) {
    CHAR16 Name[16];
    UnicodeFormatFromAscii(Name, "Attempt %d", Number);
    EXPECT_TRUE(Variables.Get(Name, kIScsiAttemptVendor)) << Number;
  }
  // The entry failed, so Loaded is still false and no unload will clean up; all that follows must
  // have been undone by the entry itself.
  EXPECT_EQ(mPrivate, nullptr);
  EXPECT_EQ(LocateProtocolOrNull<EFI_ISCSI_INITIATOR_NAME_PROTOCOL>(), nullptr);
  EXPECT_TRUE(LocateHandles(&EFI_DRIVER_BINDING_PROTOCOL::kGuid).empty());
  EXPECT_EQ(Memory.LiveCount(), Baseline);
  // Shows that the failed entry left nothing behind that would turn a new load away with
  // EFI_ACCESS_DENIED.
  Load();
}

TEST_F(DriverTest, SupportedAsksForWhatTheStoredAttemptsOfTheInterfaceNeed) {
  Load();
  // The test has stored no attempt yet, so the TCPv4 service on the NIC is enough.
  EXPECT_EQ(Supported(4, Nic()), EFI_SUCCESS);
  EXPECT_EQ(Supported(6, Nic()), EFI_UNSUPPORTED);  // No TCPv6.
  EXPECT_EQ(Supported(4, NewHandle()), EFI_UNSUPPORTED);

  // Device path nodes are walked by their lengths, so each must begin where the one before ends;
  // packing rules out padding between them.
  struct [[gnu::packed]] {
    VLAN_DEVICE_PATH Vlan;
    ISCSI_DEVICE_PATH IScsi;
    EFI_DEVICE_PATH_PROTOCOL End;
  } Remaining{{kNodeHeader<VLAN_DEVICE_PATH>, 5},
              {kNodeHeader<ISCSI_DEVICE_PATH>, 0, 0, 0, 0},
              kEndDevicePathNode};
  // The VLAN node comes first, so Supported has to look past it to find the iSCSI node.
  EXPECT_EQ(Supported(4, Nic(), &Remaining.Vlan.Header), EFI_SUCCESS);
  // Overwriting the header alone ends the path right after the VLAN node: the walk now stops there
  // and meets no iSCSI node.
  Remaining.IScsi.Header = kEndDevicePathNode;
  EXPECT_EQ(Supported(4, Nic(), &Remaining.Vlan.Header), EFI_UNSUPPORTED);

  // Damaged records, and one of another interface, are passed over.
  StoreAttempt(1, [](ISCSI_ATTEMPT_RECORD& A) { A.SessionConfigData.IpMode = 3; });
  // The variable is named "Attempt 2" but the record says 7, and that mismatch disqualifies it.
  StoreAttempt(2, [](ISCSI_ATTEMPT_RECORD& A) { A.AttemptConfigIndex = 7; });
  StoreAttempt(3, [](ISCSI_ATTEMPT_RECORD& A) { A.SessionConfigData.Enabled = kIScsiDisabled; });
  StoreAttempt(4, [](ISCSI_ATTEMPT_RECORD&) {}, 1048);
  StoreAttempt(5, [](ISCSI_ATTEMPT_RECORD& A) { std::strcpy(A.MacString, "52:54:00:12:34:57"); });
  // Makes each of the five ask for DHCP. Had one of them been counted, Supported would miss DHCPv4
  // on the NIC and return EFI_UNSUPPORTED, so the success below proves that all five were passed
  // over. The bytes are patched after storing, which leaves each record's own defect in place.
  for (const UINT8 Number : {1, 2, 3, 4, 5}) {
    CHAR16 Name[16];
    UnicodeFormatFromAscii(Name, "Attempt %d", UINTN{Number});
    auto& Data = Variables.Find(Name, kIScsiAttemptVendor)->Data;
    Data[223] = 1;  // InitiatorInfoViaDhcp, TargetInfoViaDhcp too.
    Data[222] = 1;
  }
  EXPECT_EQ(Supported(4, Nic()), EFI_SUCCESS);

  // A sound one that takes its address from DHCP needs DHCPv4; its target by DHCP also DNS.
  StoreAttempt(6, [](ISCSI_ATTEMPT_RECORD& A) { A.SessionConfigData.InitiatorInfoViaDhcp = 1; });
  EXPECT_EQ(Supported(4, Nic()), EFI_UNSUPPORTED);
  // Its function pointers are null: Supported needs the protocol to be present on the NIC and must
  // not call it.
  const EFI_SERVICE_BINDING_PROTOCOL Service{};
  Install(EFI_DHCP4_SERVICE_BINDING_PROTOCOL::kGuid, &Service, Nic());
  EXPECT_EQ(Supported(4, Nic()), EFI_SUCCESS);
  // Attempt 6 is still stored, so the needs add up: DHCPv4 for 6 and now DNSv4 for 7.
  StoreAttempt(7, [](ISCSI_ATTEMPT_RECORD& A) { A.SessionConfigData.TargetIsUrl = 1; });
  EXPECT_EQ(Supported(4, Nic()), EFI_UNSUPPORTED);
  Install(EFI_DNS4_SERVICE_BINDING_PROTOCOL::kGuid, &Service, Nic());
  EXPECT_EQ(Supported(4, Nic()), EFI_SUCCESS);
}

TEST_F(DriverTest, AFailedStartIsStoppedAndLeavesNothing) {
  Load();
  // This local hides the fixture's Loaded flag within the test. It holds the pool count of a
  // loaded driver with no controller started.
  const UINTN Loaded = Memory.LiveCount();
  // No attempt is stored for the interface, so the start gives up, yet its record and TCP child
  // stay until a stop.
  EXPECT_EQ(gBS->ConnectController(Nic(), nullptr, nullptr, false), EFI_NOT_FOUND);
  ASSERT_NE(Record(), nullptr);
  EXPECT_EQ(PassThruHandles(), 0u);
  // It looks started until it is stopped; a second start does nothing.
  EXPECT_EQ(Supported(4, Nic()), EFI_ALREADY_STARTED);
  EXPECT_EQ(gIScsiIp4DriverBinding.Start(&gIScsiIp4DriverBinding, Nic(), nullptr), EFI_SUCCESS);

  // The driver holds the TCP child open as its driver, so the disconnect is aimed at the child and
  // not at the NIC. Record() is read before the call, which frees the record.
  ASSERT_EQ(gBS->DisconnectController(Record()->ChildHandle, gImageHandle, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Record(), nullptr);
  EXPECT_EQ(Target.Tcp.LiveChildren, 0u);
  EXPECT_EQ(mPrivate->NicCount, 0);
  EXPECT_EQ(Memory.LiveCount(), Loaded);
  EXPECT_EQ(Supported(4, Nic()), EFI_SUCCESS);

  // And a failed start that the unload finds.
  EXPECT_EQ(gBS->ConnectController(Nic(), nullptr, nullptr, false), EFI_NOT_FOUND);
  // No disconnect comes first here, so the unload itself has to stop the half-started controller.
  Unload();
  EXPECT_EQ(Target.Tcp.LiveChildren, 0u);
  EXPECT_EQ(Memory.LiveCount(), Baseline);
}

TEST_F(DriverTest, AGoodStartIsNamedUnloadedAndStopped) {
  Load();
  OfferAttempt();
  ASSERT_EQ(gBS->ConnectController(Nic(), nullptr, nullptr, false), EFI_SUCCESS);
  const ISCSI_CONTROLLER_RECORD* Private = Record();
  ASSERT_NE(Private, nullptr);
  ASSERT_NE(Private->Session, nullptr);
  // Copied while the record lives; Private dangles once Unload has run.
  const EFI_HANDLE PassThru = Private->ExtScsiPassThruHandle;
  EXPECT_EQ(PassThruHandles(), 1u);
  auto& Names = const_cast<EFI_COMPONENT_NAME_PROTOCOL&>(gIScsiComponentName);
  auto& Names2 = const_cast<EFI_COMPONENT_NAME2_PROTOCOL&>(gIScsiComponentName2);
  const CHAR16* Name = nullptr;
  // The name belongs to the pair of TCP child and pass-thru handle. NicIndex is 1 because this is
  // the first interface recorded since the load.
  ASSERT_EQ(Names.GetControllerName(&Names, Private->ChildHandle, PassThru, "eng", &Name),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"iSCSI (IPv4, NicIndex=1)");
  ASSERT_EQ(Names2.GetControllerName(&Names2, Private->ChildHandle, PassThru, "en", &Name),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"iSCSI (IPv4, NicIndex=1)");
  // Each half of the pair is replaced in turn by an unrelated handle, and either one is enough for
  // a refusal.
  EXPECT_EQ(Names.GetControllerName(&Names, Private->ChildHandle, NewHandle(), "eng", &Name),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Names.GetControllerName(&Names, NewHandle(), PassThru, "eng", &Name), EFI_UNSUPPORTED);
  Unload();
  EXPECT_EQ(PassThruHandles(), 0u);
  EXPECT_EQ(Target.Tcp.LiveChildren, 0u);
  EXPECT_EQ(Memory.LiveCount(), Baseline);

  // The page's attempt list and help texts change with each start: only the unload clears them.
  Load();
  OfferAttempt(2);
  ASSERT_EQ(gBS->ConnectController(Nic(), nullptr, nullptr, false), EFI_SUCCESS);
  ASSERT_NE(Record(), nullptr);
  // Ends a live session by a disconnect, where the first half of the test used the unload.
  ASSERT_EQ(gBS->DisconnectController(Record()->ChildHandle, gImageHandle, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Record(), nullptr);
  EXPECT_EQ(PassThruHandles(), 0u);
  EXPECT_EQ(mPrivate->SessionEstablished, 0);
  EXPECT_EQ(Target.Tcp.LiveChildren, 0u);
  EXPECT_EQ(mPrivate->AttemptCount, 0);
  EXPECT_EQ(mPrivate->NicCount, 0);
  Unload();
  EXPECT_EQ(Memory.LiveCount(), Baseline);
}

TEST_F(DriverTest, TheExitFromBootServicesEndsTheSessionAndStopStillWorks) {
  Load();
  OfferAttempt();
  ASSERT_EQ(gBS->ConnectController(Nic(), nullptr, nullptr, false), EFI_SUCCESS);
  // Sampled after the login, so the comparison counts just the aborts caused by the signal.
  const UINTN Aborts = Target.Tcp.Aborts;
  SignalGroup(kEventExitBootServicesGuid);
  EXPECT_GT(Target.Tcp.Aborts, Aborts);
  ASSERT_NE(Record(), nullptr);
  // The session and the record outlive the notification; the event is gone from the record and the
  // session is marked as failed. The unload then has to stop a controller in that state.
  EXPECT_EQ(Record()->ExitBootServiceEvent, nullptr);
  EXPECT_EQ(Record()->Session->State, kIScsiSessionFailed);
  Unload();
  EXPECT_EQ(Target.Tcp.LiveChildren, 0u);
  EXPECT_EQ(Memory.LiveCount(), Baseline);
}

TEST_F(DriverTest, TheTcpDriverStoppingFirstStopsTheControllerToo) {
  Load();
  OfferAttempt();
  ASSERT_EQ(gBS->ConnectController(Nic(), nullptr, nullptr, false), EFI_SUCCESS);
  ASSERT_NE(Record(), nullptr);
  // As the TCP driver stops: its service goes, then each of its children.
  EFI_SERVICE_BINDING_PROTOCOL* Service = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Nic(), &EFI_TCP4_SERVICE_BINDING_PROTOCOL::kGuid,
                                reinterpret_cast<void**>(&Service)),
            EFI_SUCCESS);
  ASSERT_EQ(
      gBS->UninstallProtocolInterface(Nic(), &EFI_TCP4_SERVICE_BINDING_PROTOCOL::kGuid, Service),
      EFI_SUCCESS);
  // Destroying the child removes a protocol that the driver holds open, which makes the driver
  // model stop the driver first. That stop runs with the TCP service already gone from the NIC.
  // Service is still usable, since uninstalling removes the interface from the handle but does not
  // free it.
  EXPECT_EQ(Service->DestroyChild(Service, Record()->ChildHandle), EFI_SUCCESS);
  EXPECT_EQ(Record(), nullptr);
  EXPECT_EQ(PassThruHandles(), 0u);
  // Puts the service back on the NIC before the fixture's destructor unloads the driver and the
  // target goes away.
  Install(EFI_TCP4_SERVICE_BINDING_PROTOCOL::kGuid, Service, Nic());
}

TEST_F(DriverTest, APassThruThatCannotBeUninstalledKeepsItsRecord) {
  Load();
  OfferAttempt();
  ASSERT_EQ(gBS->ConnectController(Nic(), nullptr, nullptr, false), EFI_SUCCESS);
  // Both handles are copied now, as the calls below need them whatever becomes of the record.
  const EFI_HANDLE Child = Record()->ChildHandle;
  const EFI_HANDLE PassThruHandle = Record()->ExtScsiPassThruHandle;
  // Held by an agent that no driver binding can make let go.
  const EFI_HANDLE Holder = NewHandle();
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL* PassThru = nullptr;
  ASSERT_EQ(gBS->OpenProtocol(PassThruHandle, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL::kGuid,
                              reinterpret_cast<void**>(&PassThru), Holder, PassThruHandle,
                              EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  EXPECT_NE(gBS->DisconnectController(Child, gImageHandle, nullptr), EFI_SUCCESS);
  // Still a pass-thru whose record lives: its mode lies in the record.
  EXPECT_EQ(PassThru->Mode->AdapterId, 2u);
  // Lets go of the pass-thru so that the unload in the destructor can uninstall it and succeed.
  gBS->CloseProtocol(PassThruHandle, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL::kGuid, Holder,
                     PassThruHandle);
}

}  // namespace
