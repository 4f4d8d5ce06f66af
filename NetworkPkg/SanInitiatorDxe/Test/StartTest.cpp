// Starting the initiator on a controller: the attempts it loads from the variables, the logins
// against a scripted target, the pass-thru and its device path, and what a failed start leaves.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <Host/FormTest.h>
#include <Library/AllocationLib.h>
#include <Library/DevicePathLib.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SimpleNetwork.h>
#include <Protocol/Tcp4.h>
#include <Protocol/Tcp6.h>
#include <Support/List.h>

#include "../IScsiAttemptStore.h"
#include "../IScsiConfig.h"
#include "../IScsiDriver.h"
#include "../IScsiInitiatorName.h"
#include "../IScsiStart.h"
#include "ScriptedTarget.h"

// The driver's own notification is not part of the start; this stands in for it here.
__attribute__((weak)) void EFIAPI IScsiExitBootServicesNotify(EFI_EVENT, void*) {}

namespace {

// Stored writes the same address as text into MacString; the two must agree for an attempt to
// belong to this NIC.
constexpr UINT8 kMac[] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};

// A TCP child's path: the NIC's MAC node and an IP node with a local port, 27 bytes for IPv4 and
// 60 for IPv6.
std::vector<UINT8> ChildPath(UINT8 Version = 4) {
  std::vector<UINT8> Path = {3, 11, 37, 0};
  Path.insert(Path.end(), kMac, kMac + 6);
  // The MAC field is 32 bytes wide whatever the address length. With the 4-byte header and the
  // interface type the node comes to its 37 bytes, the offset at which the tests look for the IP
  // node.
  Path.resize(4 + 32, 0);
  Path.push_back(1);  // Interface type.
  if (Version == 4) {
    // The node says "not static" and holds 0xAA and 0xBB as gateway and mask, values that cannot
    // pass for the attempt's settings if the driver fails to replace them.
    const UINT8 Ip[] = {3,    12,   27, 0, 10, 0,    2, 15, 10, 0,    2, 2, 0x12, 0x34,
                        0x0C, 0xBC, 6,  0, 0,  0xAA, 0, 0,  0,  0xBB, 0, 0, 0};
    Path.insert(Path.end(), Ip, Ip + sizeof Ip);
  } else {
    std::vector<UINT8> Ip(60, 0x11);  // Addresses, and a gateway to be cleared.
    Ip[0] = 3, Ip[1] = 13, Ip[2] = 60, Ip[3] = 0;
    Ip[36] = 0x12, Ip[37] = 0x34, Ip[38] = 0x0C, Ip[39] = 0xBC, Ip[40] = 6, Ip[41] = 0;
    // Origin 2 and prefix 48 differ on purpose from the 0 and 64 that the installed path must
    // show.
    Ip[42] = 2, Ip[43] = 48;
    Path.insert(Path.end(), Ip.begin(), Ip.end());
  }
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
  return Path;
}

// Builds the driver's global state by hand on a fake TCP service and a fake NIC. Tests write
// attempts and their order into the variables, call Start and then look at the record, the handles
// and what the target saw.
class StartTest : public FormTest {
 protected:
  StartTest() {
    UseFullDevicePathProtocols();
    mPrivate = static_cast<ISCSI_MODULE_STATE*>(AllocZeroPool(sizeof(ISCSI_MODULE_STATE)));
    // A zeroed head is not an empty list, so both are set up before anything walks or fills them.
    InitListHead(&mPrivate->NicInfoList);
    InitListHead(&mPrivate->AttemptConfigs);
    Target = std::make_unique<ScriptedTarget>(*this);
    Mode.HwAddressSize = 6;
    std::memcpy(Mode.CurrentAddress.Addr, kMac, sizeof kMac);
    Snp.Mode = &Mode;
    Install(Snp, Controller());
    // Each TCP child gets a device path as it is created, from which the driver can build the
    // pass-thru's own.
    Target->Tcp.OnNewChild = [this](EFI_HANDLE Child) {
      Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, Path.data(), Child);
    };
    EXPECT_EQ(IScsiFormInstall(gImageHandle), EFI_SUCCESS);
    const char Name[] = "iqn.2024-05.org.corvat:host";
    // The size includes the terminating zero.
    UINTN Size = sizeof Name;
    EXPECT_EQ(gIScsiInitiatorName.Set(&gIScsiInitiatorName, &Size, const_cast<char*>(Name)),
              EFI_SUCCESS);
  }
  ~StartTest() override {
    // Records still attached to either controller are freed before the form is unloaded and the
    // fake TCP services go away. Controllers that were not started, or whose record is already
    // gone, are skipped.
    for (const auto& [Handle, Guid] : {std::pair{Controller(), &kIScsiIp4PrivateGuid},
                                       std::pair{Ipv6Controller(), &kIScsiIp6PrivateGuid}}) {
      if (ISCSI_CONTROLLER_RECORD* Private = Record(Handle, Guid))
        Free(*Private, Guid == &kIScsiIp6PrivateGuid);
    }
    IScsiFormUnload(gImageHandle);
  }

  // What a stop would release, enough for the fake TCP service to let its children go.
  static void Free(ISCSI_CONTROLLER_RECORD& Private, bool Ipv6) {
    if (Private.Session != nullptr) IScsiSessionFree(Private.Session);
    if (Private.DevicePath != nullptr) ReleasePool(Private.DevicePath);
    const EFI_GUID& Tcp = Ipv6 ? EFI_TCP6_PROTOCOL::kGuid : EFI_TCP4_PROTOCOL::kGuid;
    // The TCP protocol is closed for both possible openers. After a failed start there is no
    // pass-thru handle; the status is ignored, so that close does no harm.
    for (EFI_HANDLE Opener : {Private.Controller, Private.ExtScsiPassThruHandle}) {
      gBS->CloseProtocol(Private.ChildHandle, &Tcp, gImageHandle, Opener);
    }
    gBS->CloseEvent(Private.ExitBootServiceEvent);
    ReleasePool(&Private);
  }

  // A second controller of the same NIC, over TCP6.
  EFI_HANDLE Ipv6Controller() const { return Six ? Six->Tcp.Controller : nullptr; }
  // By default the IPv6 controller shares the first one's network interface and so its MAC
  // address. With OtherNic the last address byte becomes 0x57, which makes it a separate NIC.
  void AddIpv6(bool OtherNic = false) {
    Six = std::make_unique<ScriptedTarget>(*this, 6);
    if (OtherNic) {
      Mode6 = Mode;
      Mode6.CurrentAddress.Addr[5] = 0x57;
      Snp6.Mode = &Mode6;
    }
    Install(OtherNic ? Snp6 : Snp, Ipv6Controller());
    Six->Tcp.OnNewChild = [this](EFI_HANDLE Child) {
      Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, Path6.data(), Child);
    };
    Six->Tcp.Ip6Mode = [](EFI_IP6_MODE_DATA& Mode) { Mode.IsConfigured = true; };
  }

  EFI_HANDLE Controller() const { return Target->Tcp.Controller; }

  ISCSI_CONTROLLER_RECORD* Record() { return Record(Controller(), &kIScsiIp4PrivateGuid); }
  // A started controller carries a private protocol whose interface points at IScsiIdentifier
  // inside the record, and RecordOf steps back from the member to its owner. Null means the
  // controller is not started, or there is no such handle.
  static ISCSI_CONTROLLER_RECORD* Record(EFI_HANDLE Handle, const EFI_GUID* Guid) {
    void* Identifier = nullptr;
    if (Handle == nullptr || EFI_ERROR(gBS->HandleProtocol(Handle, Guid, &Identifier))) {
      return nullptr;
    }
    return &RecordOf<&ISCSI_CONTROLLER_RECORD::IScsiIdentifier>(static_cast<UINT64*>(Identifier));
  }

  // An active, enabled attempt on this NIC for the scripted target.
  static ISCSI_ATTEMPT_RECORD Stored(UINT8 Index) {
    // The defaults come first and the lines below override them. The port is not set here, so the
    // 3260 that the tests expect is the default.
    ISCSI_ATTEMPT_RECORD Attempt;
    IScsiDefaultAttempt(Index, Attempt);
    Attempt.Active = 1;
    std::strcpy(Attempt.MacString, "52:54:00:12:34:56");
    ISCSI_SESSION_SETTINGS& Settings = Attempt.SessionConfigData;
    Settings.Enabled = kIScsiEnabled;
    Settings.LocalIp.v4 = {{10, 0, 2, 15}};
    Settings.SubnetMask = {{255, 255, 255, 0}};
    Settings.Gateway.v4 = {{10, 0, 2, 1}};
    Settings.TargetIp.v4 = {{10, 0, 2, 2}};
    std::strcpy(Settings.TargetName, "iqn.2000-01.a:b:c");
    Attempt.AuthenticationType = kIScsiAuthNone;
    return Attempt;
  }
  // A smaller Size stores a truncated record. The variable's name is taken from the number inside
  // the record, so the two agree.
  void Store(const ISCSI_ATTEMPT_RECORD& Attempt, UINTN Size = sizeof(ISCSI_ATTEMPT_RECORD)) {
    Variables.Set(Name(Attempt.AttemptConfigIndex).c_str(), kIScsiAttemptVendor,
                  {reinterpret_cast<const UINT8*>(&Attempt), Size}, kVariableNvBs);
  }
  // The order is one byte per attempt number and lives under a different vendor GUID than the
  // attempts themselves.
  void Order(std::vector<UINT8> Numbers) {
    Variables.Set(kIScsiAttemptOrder, kIScsiConfigGuid, Numbers, kVariableNvBs);
  }
  static std::u16string Name(UINTN Index) {
    // The index becomes a single character, so this works for 0 to 9: 7 gives "Attempt 7".
    return u"Attempt " + std::u16string(1, char16_t(u'0' + Index));
  }
  ISCSI_ATTEMPT_RECORD Read(UINT8 Index) {
    ISCSI_ATTEMPT_RECORD Attempt{};
    const auto Data = Variables.Get(Name(Index).c_str(), kIScsiAttemptVendor);
    EXPECT_TRUE(Data && Data->size() == sizeof Attempt);
    if (Data) std::memcpy(&Attempt, Data->data(), sizeof Attempt);
    return Attempt;
  }
  static UINTN PassThruHandles() {
    EFI_HANDLE* Handles = nullptr;
    UINTN Count = 0;
    // Finding no handle is reported as an error and not as a count of 0, so it is turned into 0
    // here.
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL::kGuid,
                                          nullptr, &Count, &Handles))) {
      return 0;
    }
    gBS->FreePool(Handles);
    return Count;
  }
  EFI_STATUS Start() { return IScsiStartController(gImageHandle, Controller(), 4); }

  // The paths are declared before the targets and so outlive them; the child hooks pass out
  // pointers into these vectors, which must not be resized once a child exists.
  std::vector<UINT8> Path = ChildPath();
  std::vector<UINT8> Path6 = ChildPath(6);
  std::unique_ptr<ScriptedTarget> Target;
  std::unique_ptr<ScriptedTarget> Six;
  EFI_SIMPLE_NETWORK_MODE Mode{};
  EFI_SIMPLE_NETWORK_PROTOCOL Snp{};
  EFI_SIMPLE_NETWORK_MODE Mode6{};
  EFI_SIMPLE_NETWORK_PROTOCOL Snp6{};
};

TEST_F(StartTest, TwoAttemptsLogInAndTheFirstSessionIsTheBootPath) {
  Store(Stored(1));
  Store(Stored(2));
  Order({1, 2});
  ASSERT_EQ(Start(), EFI_SUCCESS);

  ISCSI_CONTROLLER_RECORD* Private = Record();
  ASSERT_NE(Private, nullptr);
  ASSERT_NE(Private->Session, nullptr);
  EXPECT_EQ(Private->Session->State, kIScsiSessionLoggedIn);
  EXPECT_EQ(Private->Session->ConfigData->AttemptConfigIndex, 1);
  EXPECT_EQ(mPrivate->BootSelectedIndex, 1);
  EXPECT_EQ(mPrivate->SessionEstablished, 1);
  for (UINT8 Index : {1, 2}) {
    SCOPED_TRACE(Index);
    // The result is checked both in the loaded attempt and in the stored variable, since the login
    // has to be written back.
    EXPECT_EQ(IScsiFindAttemptByIndex(Index)->LoginSucceeded, 1);
    EXPECT_EQ(Read(Index).IbftEligible, 1);
    EXPECT_EQ(Read(Index).LoginSucceeded, 1);
  }
  EXPECT_EQ(mPrivate->ValidSinglePathCount, 2);
  EXPECT_EQ(Target->Tcp.LiveChildren, 2u);  // The record's and the kept session's.

  // The pass-thru's path: the IPv4 node without the local port and with the static settings.
  EXPECT_EQ(PassThruHandles(), 1u);
  const auto* Installed =
      reinterpret_cast<const UINT8*>(GetHandleDevicePath(Private->ExtScsiPassThruHandle));
  ASSERT_NE(Installed, nullptr);
  // Skips the 37-byte MAC node in front of the IP node.
  const UINT8* Ip = Installed + 37;
  ASSERT_EQ(GetDevicePathNodeLength(Ip), 27u);
  EXPECT_EQ(Ip[12] | Ip[13], 0);
  EXPECT_EQ(Ip[14], 0x0C);  // The remote port stays.
  EXPECT_EQ(Ip[18], 1);
  // These are the attempt's gateway and mask, in place of the 0xAA and 0xBB of the child's path.
  const std::vector<UINT8> GatewayAndMask(Ip + 19, Ip + 27);
  EXPECT_EQ(GatewayAndMask, (std::vector<UINT8>{10, 0, 2, 1, 255, 255, 255, 0}));

  EXPECT_EQ(Start(), EFI_ALREADY_STARTED);
}

TEST_F(StartTest, WhenEveryLoginFailsNoPassThruRemains) {
  Target->Intercept = [this](const TargetPdu& Pdu) {
    if (Pdu.Opcode() != 0x03) return false;
    // Status class 2 refuses the login for good, unlike class 1, which sends the initiator
    // elsewhere.
    Target->SendLoginResponse(Pdu, 0x00, {}, 2);
    return true;
  };
  Store(Stored(1));
  Store(Stored(3));
  Order({3, 1});
  EXPECT_EQ(Start(), EFI_NOT_FOUND);
  EXPECT_EQ(PassThruHandles(), 0u);
  EXPECT_EQ(mPrivate->ValidSinglePathCount, 0);
  EXPECT_EQ(mPrivate->SessionEstablished, 0);
  ISCSI_CONTROLLER_RECORD* Private = Record();  // The controller still looks started.
  ASSERT_NE(Private, nullptr);
  EXPECT_EQ(Private->Session, nullptr);
  EXPECT_EQ(Private->ExtScsiPassThruHandle, nullptr);
  // The one child left belongs to the record; those of the failed sessions are gone.
  EXPECT_EQ(Target->Tcp.LiveChildren, 1u);
  // One connection for each of the two attempts: a refused login is not tried again.
  EXPECT_EQ(Target->Tcp.Connects, 2u);
}

TEST_F(StartTest, ARedirectedLoginLeavesTheConfiguredTargetStored) {
  bool Redirected = false;
  Target->Intercept = [&](const TargetPdu& Pdu) {
    // Only the first login is redirected. The second, at the new address, passes on to the target
    // and succeeds.
    if (Pdu.Opcode() != 0x03 || Redirected) return false;
    Redirected = true;
    Target->SendLoginResponse(Pdu, 0x00, {{"TargetAddress", "10.0.2.3:3261,1"}}, 1);
    return true;
  };
  Store(Stored(1));
  Order({1});
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // The first configuration is for the stored portal and the second for the address in the
  // redirection.
  ASSERT_EQ(Target->Tcp.Configs4.size(), 2u);
  EXPECT_EQ(Target->Tcp.Configs4[1].AccessPoint.RemoteAddress.Addr[3], 3);
  EXPECT_EQ(Target->Tcp.Configs4[1].AccessPoint.RemotePort, 3261);
  EXPECT_EQ(Record()->Session->State, kIScsiSessionLoggedIn);
  // Looks at the loaded attempt as well as the variable, as the temporary address must stay in
  // neither.
  for (const ISCSI_ATTEMPT_RECORD& Attempt : {*IScsiFindAttemptByIndex(1), Read(1)}) {
    EXPECT_EQ(Attempt.SessionConfigData.TargetIp.v4.Addr[3], 2);
    EXPECT_EQ(+Attempt.SessionConfigData.TargetPort, 3260);
    EXPECT_EQ(Attempt.SessionConfigData.Redirected, 0);
  }
}

// The IPv6 start of the same NIC takes only the IPv6 attempt, and its path shows a 60-byte node
// without the local port, with origin 0, prefix 64 and no gateway.
TEST_F(StartTest, AnIpv6StartLogsInWithTheIpv6AttemptOnly) {
  AddIpv6();
  Store(Stored(1));
  ISCSI_ATTEMPT_RECORD Ipv6Attempt = Stored(2);
  Ipv6Attempt.SessionConfigData.IpMode = kIScsiIpMode6;
  Ipv6Attempt.SessionConfigData.TargetIp = {};
  Ipv6Attempt.SessionConfigData.TargetIp.v6.Addr[0] = 0xFD;
  Ipv6Attempt.SessionConfigData.TargetIp.v6.Addr[15] = 2;
  Store(Ipv6Attempt);
  Order({1, 2});
  ASSERT_EQ(IScsiStartController(gImageHandle, Ipv6Controller(), 6), EFI_SUCCESS);
  EXPECT_EQ(Six->Tcp.Connects, 1u);
  ISCSI_CONTROLLER_RECORD* Private = Record(Ipv6Controller(), &kIScsiIp6PrivateGuid);
  ASSERT_NE(Private, nullptr);
  EXPECT_EQ(Private->Session->ConfigData->AttemptConfigIndex, 2);
  const auto* Installed =
      reinterpret_cast<const UINT8*>(GetHandleDevicePath(Private->ExtScsiPassThruHandle));
  ASSERT_NE(Installed, nullptr);
  const UINT8* Ip = Installed + 37;
  ASSERT_EQ(GetDevicePathNodeLength(Ip), 60u);
  EXPECT_EQ(Ip[36] | Ip[37], 0);
  EXPECT_EQ(Ip[38], 0x0C);
  EXPECT_EQ(Ip[42], 0);
  EXPECT_EQ(Ip[43], 64);
  EXPECT_EQ(std::vector<UINT8>(Ip + 44, Ip + 60), std::vector<UINT8>(16, 0));

  // The IPv4 start of the same NIC then logs in with the other attempt.
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(Record()->Session->ConfigData->AttemptConfigIndex, 1);
  // Both controllers have the same MAC address and therefore count as one NIC.
  EXPECT_EQ(mPrivate->NicCount, 1);
}

// In multi-path mode one controller keeps the pass-thru: the one whose attempt comes first in
// "AttemptOrder". A later start that wins dismantles the earlier record.
TEST_F(StartTest, MultiPathKeepsThePathListedFirst) {
  AddIpv6(true);
  ISCSI_ATTEMPT_RECORD First = Stored(1);
  First.SessionConfigData.Enabled = kIScsiEnabledForMpio;
  Store(First);
  ISCSI_ATTEMPT_RECORD Second = Stored(2);
  Second.SessionConfigData.Enabled = kIScsiEnabledForMpio;
  Second.SessionConfigData.IpMode = kIScsiIpMode6;
  Second.SessionConfigData.TargetIp = {};
  Second.SessionConfigData.TargetIp.v6.Addr[0] = 0xFD;
  std::strcpy(Second.MacString, "52:54:00:12:34:57");
  Store(Second);
  // Attempt 2, the IPv6 one, is preferred, although the IPv4 controller starts first.
  Order({2, 1});

  ASSERT_EQ(Start(), EFI_SUCCESS);
  // Attempt 1 holds the boot path for now because nothing listed before it has logged in yet.
  EXPECT_EQ(mPrivate->BootSelectedIndex, 1);
  ASSERT_EQ(IScsiStartController(gImageHandle, Ipv6Controller(), 6), EFI_SUCCESS);
  EXPECT_EQ(mPrivate->BootSelectedIndex, 2);
  EXPECT_EQ(PassThruHandles(), 1u);
  EXPECT_EQ(Record(), nullptr);  // The IPv4 controller is free again.
  // The losing record is taken down completely, its own TCP child included, whereas a failed start
  // keeps that child.
  EXPECT_EQ(Target->Tcp.LiveChildren, 0u);
  EXPECT_EQ(mPrivate->NicCount, 1);
  // The loser's attempt also leaves the loaded list; its variable stays, so a later start can load
  // it again.
  EXPECT_EQ(IScsiFindAttemptByIndex(1), nullptr);
  ISCSI_CONTROLLER_RECORD* Private = Record(Ipv6Controller(), &kIScsiIp6PrivateGuid);
  ASSERT_NE(Private, nullptr);
  EXPECT_EQ(Private->Session->ConfigData->AttemptConfigIndex, 2);

  // Started again, the IPv4 controller finds the boot path first in the list and adds none.
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(PassThruHandles(), 1u);
  EXPECT_EQ(Record()->Session, nullptr);
  // Still the single connection of the first start: with a better path in place, attempt 1 is not
  // even tried.
  EXPECT_EQ(Target->Tcp.Connects, 1u);
}

// An adapter that reports iSCSI boot offload through the Adapter Information protocol. Types
// offers just the network boot block and Get returns it with the capability set. Both results come
// from the pool because the caller has to free them.
struct OffloadAdapter {
  static EFI_STATUS EFIAPI Types(EFI_ADAPTER_INFORMATION_PROTOCOL*, EFI_GUID** Buffer,
                                 UINTN* Count) {
    *Buffer = static_cast<EFI_GUID*>(AllocPool(sizeof(EFI_GUID)));
    **Buffer = EFI_ADAPTER_INFO_NETWORK_BOOT::kGuid;
    *Count = 1;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Get(EFI_ADAPTER_INFORMATION_PROTOCOL*, const EFI_GUID* Type,
                               void** Block, UINTN* Size) {
    if (*Type != EFI_ADAPTER_INFO_NETWORK_BOOT::kGuid) return EFI_UNSUPPORTED;
    auto* Boot = static_cast<EFI_ADAPTER_INFO_NETWORK_BOOT*>(
        AllocZeroPool(sizeof(EFI_ADAPTER_INFO_NETWORK_BOOT)));
    Boot->OffloadCapability = 1;
    *Block = Boot;
    *Size = sizeof *Boot;
    return EFI_SUCCESS;
  }
  // There is no function for setting information, so the driver must get by with reading.
  EFI_ADAPTER_INFORMATION_PROTOCOL Aip{Get, nullptr, Types};
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL PassThru{};
};

TEST_F(StartTest, AnOffloadingAdapterAbortsEveryStart) {
  Store(Stored(1));
  Order({1});
  OffloadAdapter Adapter;
  // The inner Install runs first and returns the new handle, so both protocols end up on the same
  // one.
  Install(Adapter.PassThru, Install(Adapter.Aip));
  EXPECT_EQ(Start(), EFI_ABORTED);
  // The same answer a second time shows that the aborted start left no record behind, which would
  // have given EFI_ALREADY_STARTED.
  EXPECT_EQ(Start(), EFI_ABORTED);
  EXPECT_EQ(Record(), nullptr);
  EXPECT_EQ(mPrivate->NicCount, 0);
}

// Only whole records of this NIC are loaded; a damaged one is passed over like a missing one.
TEST_F(StartTest, ForeignAndDamagedAttemptsAreNotLoaded) {
  ISCSI_ATTEMPT_RECORD Foreign = Stored(1);
  std::strcpy(Foreign.MacString, "52:54:00:12:34:57");
  Store(Foreign);
  // One byte short of a whole record.
  Store(Stored(2), sizeof(ISCSI_ATTEMPT_RECORD) - 1);
  ISCSI_ATTEMPT_RECORD Renumbered = Stored(3);
  // The record claims number 4 but is stored as "Attempt 3". Store would name the variable after
  // the number inside, so the variable is set directly.
  Renumbered.AttemptConfigIndex = 4;
  Variables.Set(Name(3).c_str(), kIScsiAttemptVendor,
                {reinterpret_cast<const UINT8*>(&Renumbered), sizeof Renumbered}, kVariableNvBs);
  ISCSI_ATTEMPT_RECORD BadMode = Stored(4);
  BadMode.SessionConfigData.IpMode = 3;
  Store(BadMode);
  ISCSI_ATTEMPT_RECORD Unterminated = Stored(5);
  // Fills the name to its last byte and leaves no terminating zero.
  std::memset(Unterminated.SessionConfigData.TargetName, 'a',
              sizeof Unterminated.SessionConfigData.TargetName);
  Store(Unterminated);
  ISCSI_ATTEMPT_RECORD Inactive = Stored(6);
  Inactive.Active = 0;
  Store(Inactive);
  Store(Stored(7));
  Order({1, 2, 3, 4, 5, 6, 7});

  ASSERT_EQ(Start(), EFI_SUCCESS);
  // Of the seven listed attempts only number 7 passes every check, and the rejected ones before it
  // do not stop the loading.
  EXPECT_EQ(mPrivate->AttemptCount, 1);
  for (UINT8 Index = 1; Index <= 6; ++Index) {
    SCOPED_TRACE(Index);
    EXPECT_EQ(IScsiFindAttemptByIndex(Index), nullptr);
  }
  EXPECT_EQ(Record()->Session->ConfigData->AttemptConfigIndex, 7);
}

TEST_F(StartTest, NothingToLoadIsNotFound) {
  // Even this start leaves a record on the controller, and the direct call to IScsiLoadAttempts
  // below relies on it.
  EXPECT_EQ(Start(), EFI_NOT_FOUND);  // No "AttemptOrder".
  ISCSI_ATTEMPT_RECORD Disabled = Stored(1);
  Disabled.SessionConfigData.Enabled = kIScsiDisabled;
  Store(Disabled);
  Order({1});
  EXPECT_EQ(IScsiLoadAttempts(*Record()), EFI_NOT_FOUND);
  // A disabled attempt is loaded and counted, yet it gives nothing to log in with, so the result
  // is still EFI_NOT_FOUND.
  EXPECT_EQ(mPrivate->AttemptCount, 1);
}

}  // namespace
