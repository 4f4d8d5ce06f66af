// The attempt's address and target from a scripted DHCPv4 child: the lease, the servers of
// options 6 and 54, the root path of option 17 offer by offer, and what the exchange leaves.
#include <cstring>
#include <string>
#include <vector>

#include <Host/DxeTest.h>
#include <Library/AllocationLib.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/Ip4Config2.h>
#include <Protocol/SimpleNetwork.h>
#include <Protocol/SimpleTextOutput.h>

#include "../IScsiDhcp.h"
#include "../IScsiLun.h"

namespace {

using Options = std::vector<UINT8>;

// Options as {tag, length, data} runs, ended by 255.
Options RootPath(const std::string& Text) {
  // The length is a single byte, so the text must not exceed 255 characters.
  Options Bytes = {17, static_cast<UINT8>(Text.size())};
  Bytes.insert(Bytes.end(), Text.begin(), Text.end());
  return Bytes;
}

// Wraps option bytes in a packet as a server would send it. Body comes without the end mark; the
// extra byte in the sizes is the 255 added here.
std::vector<UINT8> Packet(const Options& Body) {
  std::vector<UINT8> Bytes(sizeof(EFI_DHCP4_PACKET) + Body.size() + 1, 0);
  auto* Header = reinterpret_cast<EFI_DHCP4_PACKET*>(Bytes.data());
  Header->Size = static_cast<UINT32>(Bytes.size());
  // Length counts the header, the 4 bytes of Magik, the options and the end mark, while Size
  // covers the whole buffer.
  Header->Length = static_cast<UINT32>(sizeof(EFI_DHCP4_HEADER) + 4 + Body.size() + 1);
  Header->Dhcp4.Magik = kDhcp4Magik;
  std::copy(Body.begin(), Body.end(), Header->Dhcp4.Option);
  Header->Dhcp4.Option[Body.size()] = 255;
  return Bytes;
}

// A DHCPv4 service whose child runs the whole exchange in Start: each offer goes to the
// callback, the first one taken is bound.
struct FakeDhcp {
  EFI_DHCP4_SERVICE_BINDING_PROTOCOL Binding{{CreateChild, DestroyChild}};
  EFI_DHCP4_PROTOCOL Protocol{};
  EFI_DHCP4_CONFIG_DATA Config{};
  std::vector<Options> Requested;  // The options of the last Configure.
  std::vector<Options> Offers;
  // Subnet mask, router, two DNS servers and server identifier, each as tag, length and data. The
  // DNS option has length 8 for its two addresses, ending in 3 and 4.
  Options Ack = {1,  4, 255, 255, 255, 0, 3, 4, 10, 0, 2,  2, 6, 8,
                 10, 0, 2,   3,   10,  0, 2, 4, 54, 4, 10, 0, 2, 2};
  std::vector<EFI_STATUS> Answers;  // The callback's, offer by offer.
  // A member and not a local, because GetModeData hands out a pointer into it after Start has
  // returned.
  std::vector<UINT8> Reply;
  EFI_DHCP4_STATE State = Dhcp4Stopped;
  // Set to false to make Parse refuse every packet.
  bool Parses = true;
  UINTN Children = 0, Opened = 0;

  // The way from the static protocol functions to their state; it allows one fake at a time.
  static inline FakeDhcp* Self = nullptr;

  FakeDhcp() {
    Self = this;
    Protocol.GetModeData = GetModeData;
    Protocol.Configure = Configure;
    Protocol.Start = Start;
    // The lambda captures nothing, which lets it convert to a plain function pointer; it reaches
    // the state through Self.
    Protocol.Stop = [](EFI_DHCP4_PROTOCOL*) EFIAPI {
      Self->State = Dhcp4Stopped;
      return EFI_SUCCESS;
    };
    Protocol.Parse = Parse;
  }

  static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE* Handle) {
    // DestroyChild counts down again, so a test can see that no child is left after a failure.
    ++Self->Children;
    *Handle = nullptr;
    return gBS->InstallProtocolInterface(Handle, &EFI_DHCP4_PROTOCOL::kGuid, EFI_NATIVE_INTERFACE,
                                         &Self->Protocol);
  }
  static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE Handle) {
    --Self->Children;
    return gBS->UninstallProtocolInterface(Handle, &EFI_DHCP4_PROTOCOL::kGuid, &Self->Protocol);
  }
  static EFI_STATUS EFIAPI GetModeData(EFI_DHCP4_PROTOCOL*, EFI_DHCP4_MODE_DATA* Mode) {
    *Mode = {};
    Mode->State = Self->State;
    // The lease exists only in the bound state, so reading it before Start has succeeded, or after
    // Stop, gives zeros and no reply packet.
    if (Self->State == Dhcp4Bound) {
      Mode->ClientAddress = {{10, 0, 2, 15}};
      Mode->SubnetMask = {{255, 255, 255, 0}};
      Mode->RouterAddress = {{10, 0, 2, 2}};
      Mode->ReplyPacket = reinterpret_cast<EFI_DHCP4_PACKET*>(Self->Reply.data());
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Configure(EFI_DHCP4_PROTOCOL*, const EFI_DHCP4_CONFIG_DATA* Config) {
    // A null configuration resets the child, and leaves Requested and Config as they were for the
    // tests to look at.
    Self->State = Config != nullptr ? Dhcp4Init : Dhcp4Stopped;
    if (Config == nullptr) return EFI_SUCCESS;
    // The callback and its context are kept for Start. This copy is shallow, so the options
    // themselves are copied into Requested while the caller's list is still valid.
    Self->Config = *Config;
    Self->Requested.clear();
    for (UINT32 Index = 0; Index < Config->OptionCount; ++Index) {
      const UINT8* Begin = &Config->OptionList[Index]->OpCode;
      // An option takes its tag, its length byte and the data: with a length of 4, six bytes are
      // copied.
      Self->Requested.emplace_back(Begin, Begin + 2 + Begin[1]);
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Start(EFI_DHCP4_PROTOCOL* This, EFI_EVENT) {
    // The offers are tried in order within this one call. A refused offer leads to the next one,
    // and the first accepted ends the loop, so later offers get no entry in Answers.
    for (const Options& Offer : Self->Offers) {
      std::vector<UINT8> Bytes = Packet(Offer);
      auto* Offered = reinterpret_cast<EFI_DHCP4_PACKET*>(Bytes.data());
      EFI_STATUS Answer = EFI_SUCCESS;
      // Without a callback the first offer is taken whatever it holds.
      if (Self->Config.Dhcp4Callback != nullptr) {
        EFI_DHCP4_PACKET* New = nullptr;
        Answer = Self->Config.Dhcp4Callback(This, Self->Config.CallbackContext, Dhcp4Selecting,
                                            Dhcp4RcvdOffer, Offered, &New);
      }
      Self->Answers.push_back(Answer);
      if (Answer == EFI_SUCCESS) {
        // The reply is made from Ack and not from the offer. Address settings can thus be told
        // from a target, which comes from the offer's root path.
        Self->Reply = Packet(Self->Ack);
        Self->State = Dhcp4Bound;
        return EFI_SUCCESS;
      }
    }
    // Reached when every offer was refused, or when there was none.
    return EFI_TIMEOUT;
  }
  static EFI_STATUS EFIAPI Parse(EFI_DHCP4_PROTOCOL*, EFI_DHCP4_PACKET* Packet, UINT32* Count,
                                 EFI_DHCP4_PACKET_OPTION** List) {
    if (!Self->Parses) return EFI_INVALID_PARAMETER;
    std::vector<EFI_DHCP4_PACKET_OPTION*> Found;
    // What is left after the header and Magik are the options with their end mark.
    const UINTN Length = Packet->Length - sizeof(EFI_DHCP4_HEADER) - 4;
    UINT8* const Option = Packet->Dhcp4.Option;
    // The end mark has no length byte, so the loop stops on it before computing a step. The bound
    // keeps the read of a length inside the packet.
    for (UINTN At = 0; At + 2 <= Length && Option[At] != 255; At += 2 + Option[At + 1]) {
      Found.push_back(reinterpret_cast<EFI_DHCP4_PACKET_OPTION*>(&Option[At]));
    }
    // The capacity is saved before Count is overwritten with the number found. Callers can ask
    // with a null list first and come back with enough room.
    const UINT32 Given = *Count;
    *Count = static_cast<UINT32>(Found.size());
    if (List == nullptr || Given < Found.size()) return EFI_BUFFER_TOO_SMALL;
    std::copy(Found.begin(), Found.end(), List);
    return EFI_SUCCESS;
  }
};

// The IPv4 configuration of the controller, with its policy alone.
struct FakeConfig {
  EFI_IP4_CONFIG2_PROTOCOL Protocol{SetData, GetData, nullptr, nullptr};
  // Starts as DHCP, so a run that turns it to static can be seen.
  EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyDhcp;
  static inline FakeConfig* Self = nullptr;
  FakeConfig() { Self = this; }

  static EFI_STATUS EFIAPI SetData(EFI_IP4_CONFIG2_PROTOCOL*, EFI_IP4_CONFIG2_DATA_TYPE Type,
                                   UINTN Size, void* Data) {
    // Everything but the policy is refused, so a run that tried to set another kind of data would
    // get an error.
    if (Type != Ip4Config2DataTypePolicy || Size != sizeof(Self->Policy)) return EFI_UNSUPPORTED;
    std::memcpy(&Self->Policy, Data, Size);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetData(EFI_IP4_CONFIG2_PROTOCOL*, EFI_IP4_CONFIG2_DATA_TYPE Type,
                                   UINTN* Size, void* Data) {
    if (Type != Ip4Config2DataTypePolicy) return EFI_NOT_FOUND;
    if (*Size < sizeof(Self->Policy)) return EFI_BUFFER_TOO_SMALL;
    std::memcpy(Data, &Self->Policy, sizeof(Self->Policy));
    return EFI_SUCCESS;
  }
};

class DhcpTest : public DxeTest {
 protected:
  DhcpTest() {
    Controller = Install(Dhcp.Binding);
    // Both protocols are put on the same handle, since IScsiRunDhcp4 is given only the one
    // controller.
    Install(Config.Protocol, Controller);
    Attempt.SessionConfigData.IpMode = kIScsiIpMode4;
    Attempt.SessionConfigData.InitiatorInfoViaDhcp = 1;
    Attempt.SessionConfigData.TargetInfoViaDhcp = 1;
    // A root path may leave its port empty; the expected port is then this value.
    Attempt.SessionConfigData.TargetPort = 3260;
  }

  EFI_STATUS Run() { return IScsiRunDhcp4(gImageHandle, Controller, Attempt); }
  EFI_STATUS Parse(const std::string& Text) {
    // Passes the text's size and not its terminator, as the option in a packet would have it.
    return IScsiParseRootPath(Text.data(), Text.size(), Attempt);
  }
  // Takes all 16 bytes of the address. Together with V4, which pads with zeros, it also notices
  // bytes left over from a longer address.
  std::vector<UINT8> Target() const {
    const auto* Bytes = reinterpret_cast<const UINT8*>(&Attempt.SessionConfigData.TargetIp);
    return {Bytes, Bytes + 16};
  }

  FakeDhcp Dhcp;
  FakeConfig Config;
  EFI_HANDLE Controller = nullptr;
  ISCSI_ATTEMPT_RECORD Attempt{};
};

std::vector<UINT8> V4(UINT8 A, UINT8 B, UINT8 C, UINT8 D) {
  std::vector<UINT8> Bytes(16, 0);
  Bytes[0] = A, Bytes[1] = B, Bytes[2] = C, Bytes[3] = D;
  return Bytes;
}

TEST_F(DhcpTest, LeaseServersAndTargetComeFromTheOfferTaken) {
  // The first offer has no root path and the second one of another scheme, so they are refused
  // with different statuses. Only the third names a target, and the answers must show that order.
  Dhcp.Offers = {{3, 4, 10, 0, 2, 2},
                 RootPath("nfs:10.0.2.2:/srv"),
                 RootPath("iscsi:10.0.2.2::3261:1:iqn.2000-01.a:b:c")};
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Dhcp.Answers, (std::vector<EFI_STATUS>{EFI_NOT_READY, EFI_NOT_FOUND, EFI_SUCCESS}));
  // Option 55 lists the wanted options: four of them, 1, 3, 6 and 17. The last is the root path,
  // which is left out when the target does not come from DHCP.
  EXPECT_EQ(Dhcp.Requested, (std::vector<Options>{{55, 4, 1, 3, 6, 17}}));
  // The run switches the interface from its DHCP policy to a static one.
  EXPECT_EQ(Config.Policy, Ip4Config2PolicyStatic);

  const ISCSI_SESSION_SETTINGS& Session = Attempt.SessionConfigData;
  // Address, mask and gateway are those GetModeData reports for the lease; the servers checked
  // below come from the options of Ack.
  EXPECT_EQ(std::vector<UINT8>(Session.LocalIp.v4.Addr, Session.LocalIp.v4.Addr + 4),
            (std::vector<UINT8>{10, 0, 2, 15}));
  EXPECT_EQ(Session.SubnetMask.Addr[2], 255);
  EXPECT_EQ(Session.Gateway.v4.Addr[3], 2);
  EXPECT_EQ(Attempt.PrimaryDns.v4.Addr[3], 3);
  EXPECT_EQ(Attempt.SecondaryDns.v4.Addr[3], 4);
  EXPECT_EQ(Attempt.DhcpServer.v4.Addr[3], 2);
  EXPECT_EQ(Target(), V4(10, 0, 2, 2));
  EXPECT_EQ(Session.TargetPort, 3261);
  // LUN text 1 becomes the bytes 0, 1 of the first unit.
  EXPECT_EQ(Session.BootLun[1], 1);
  EXPECT_STREQ(Session.TargetName, "iqn.2000-01.a:b:c");
  EXPECT_EQ(Dhcp.Children, 0u) << "the child is destroyed";
  EXPECT_EQ(Dhcp.State, Dhcp4Stopped);
}

TEST_F(DhcpTest, WithoutTargetFromDhcpNoRootPathIsAskedFor) {
  Attempt.SessionConfigData.TargetInfoViaDhcp = 0;
  Config.Policy = Ip4Config2PolicyStatic;
  // One offer without any option. It can be accepted because no callback is set to look for a root
  // path.
  Dhcp.Offers = {{}};
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Dhcp.Requested, (std::vector<Options>{{55, 3, 1, 3, 6}}));
  EXPECT_EQ(Dhcp.Config.Dhcp4Callback, nullptr);
}

TEST_F(DhcpTest, ExchangeFailures) {
  struct Case {
    const char* Name;
    Options Ack;
    bool Parses;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {"DNS option of 6 bytes", {6, 6, 1, 2, 3, 4, 5, 6}, true, EFI_INVALID_PARAMETER},
      {"empty DNS option", {6, 0}, true, EFI_INVALID_PARAMETER},
      {"server identifier of 2 bytes", {54, 2, 1, 2}, true, EFI_INVALID_PARAMETER},
      {"options that do not parse", {}, false, EFI_DEVICE_ERROR},
  };
  // Without a target no callback judges the empty offer, so the exchange always binds and each
  // failure comes from the reply.
  Attempt.SessionConfigData.TargetInfoViaDhcp = 0;
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Dhcp.Offers = {{}};
    // An IPv4 address has 4 bytes: a DNS option of 6 is not a multiple of that, and a server
    // identifier of 2 is too short.
    Dhcp.Ack = Each.Ack;
    Dhcp.Parses = Each.Parses;
    EXPECT_EQ(Run(), Each.Expected);
    EXPECT_EQ(Dhcp.Children, 0u);
  }
  // With no offer Start times out. The child has to be destroyed on this path too.
  Dhcp.Offers.clear();
  EXPECT_EQ(Run(), EFI_TIMEOUT);
  EXPECT_EQ(Dhcp.Children, 0u);
}

struct FakeMedia {
  EFI_SIMPLE_NETWORK_MODE Mode{};
  EFI_SIMPLE_NETWORK_PROTOCOL Snp{};
  EFI_ADAPTER_INFORMATION_PROTOCOL Information{GetInformation, nullptr, nullptr};

  static EFI_STATUS EFIAPI GetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL*, const EFI_GUID* Type,
                                          void** Block, UINTN* Size) {
    if (*Type != EFI_ADAPTER_INFO_MEDIA_STATE::kGuid) return EFI_UNSUPPORTED;
    // The caller of GetInformation frees the block, so it must come from pool and cannot be a
    // member of the fake.
    auto* State = static_cast<EFI_ADAPTER_INFO_MEDIA_STATE*>(
        AllocZeroPool(sizeof(EFI_ADAPTER_INFO_MEDIA_STATE)));
    // The call itself succeeds; the missing medium is reported only in the block.
    State->MediaState = EFI_NO_MEDIA;
    *Block = State;
    *Size = sizeof *State;
    return EFI_SUCCESS;
  }
};

TEST_F(DhcpTest, NoCableStopsBeforeAnyChild) {
  // Static, because the lambda below has to be a plain function pointer and so cannot capture a
  // local.
  static std::u16string Shown;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out{};
  Out.OutputString = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* Text) EFIAPI {
    Shown += Text;
    return EFI_SUCCESS;
  };
  // Out lives only in this test, so ConOut is reset right after the run.
  gST->ConOut = &Out;
  FakeMedia Media;
  Media.Snp.Mode = &Media.Mode;
  Install(Media.Snp, Controller);
  Install(Media.Information, Controller);
  EXPECT_EQ(Run(), EFI_NO_MEDIA);
  gST->ConOut = nullptr;
  EXPECT_NE(Shown.find(u"Error: Could not detect network connection."), Shown.npos);
  // The medium is checked before anything is changed: no child was configured and the policy is
  // still DHCP.
  EXPECT_TRUE(Dhcp.Requested.empty());
  EXPECT_EQ(Config.Policy, Ip4Config2PolicyDhcp);
}

TEST_F(DhcpTest, RootPathsThatAreTaken) {
  struct Case {
    const char* Text;
    std::vector<UINT8> Ip;
    UINT16 Port;
    std::vector<UINT8> Lun;
    const char* Name;
  };
  const std::vector<UINT8> Zero(8, 0);
  // The fields after the scheme are host, protocol, port, LUN and name. The name comes last and
  // keeps its own colons. Protocol, port and LUN may be empty, giving port 3260 and a LUN of zeros
  // in the first case. Upper case in a name is lowered, as the third case shows.
  const Case Cases[] = {
      {"iscsi:192.168.0.5::::iqn.2000-01.a:disk", V4(192, 168, 0, 5), 3260, Zero,
       "iqn.2000-01.a:disk"},
      {"iscsi:192.168.0.5:6:3261:1:iqn.2000-01.a:b:c",
       V4(192, 168, 0, 5),
       3261,
       {0, 1, 0, 0, 0, 0, 0, 0},
       "iqn.2000-01.a:b:c"},
      {"iscsi:10.0.0.1::65535:4752-3A4F-6b7e-2F99:IQN.2000-01.A:T",
       V4(10, 0, 0, 1),
       65535,
       {0x47, 0x52, 0x3A, 0x4F, 0x6B, 0x7E, 0x2F, 0x99},
       "iqn.2000-01.a:t"},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Text);
    ASSERT_EQ(Parse(Each.Text), EFI_SUCCESS);
    EXPECT_EQ(Target(), Each.Ip);
    EXPECT_EQ(Attempt.SessionConfigData.TargetPort, Each.Port);
    EXPECT_EQ(std::vector<UINT8>(Attempt.SessionConfigData.BootLun,
                                 Attempt.SessionConfigData.BootLun + 8),
              Each.Lun);
    EXPECT_STREQ(Attempt.SessionConfigData.TargetName, Each.Name);
    EXPECT_EQ(Attempt.SessionConfigData.TargetIsUrl, 0);
  }
}

TEST_F(DhcpTest, HostNamesAndBracketedAddresses) {
  ASSERT_EQ(Parse("iscsi:store1::::iqn.2000-01.a:t"), EFI_SUCCESS);
  EXPECT_EQ(Attempt.SessionConfigData.TargetIsUrl, 1);
  EXPECT_STREQ(Attempt.SessionConfigData.TargetUrl, "store1");

  // Scheme, 253 letters, four colons and a name of 15 make 278 characters.
  const std::string Longest(253, 'h');
  ASSERT_EQ(Parse("iscsi:" + Longest + "::::iqn.2000-01.a:t"), EFI_INVALID_PARAMETER)
      << "the option holds 255 bytes, so no host name that long fits beside a target";
  // Exactly full: 6 for the scheme, 240 for the host, 4 colons and 5 for the name make 255. The
  // temporary string lives until the end of this statement, long enough for the call.
  ASSERT_EQ(
      IScsiParseRootPath(("iscsi:" + std::string(240, 'h') + "::::iqn.x").data(), 255, Attempt),
      EFI_SUCCESS);
  EXPECT_EQ(std::strlen(Attempt.SessionConfigData.TargetUrl), 240u);

  Attempt.SessionConfigData.IpMode = kIScsiIpMode6;
  ASSERT_EQ(Parse("iscsi:[2001:db8::5]::3260::iqn.2000-01.a:t"), EFI_SUCCESS);
  EXPECT_EQ(Attempt.SessionConfigData.TargetIsUrl, 0);
  // The host name stored by the previous parse must be cleared, or the attempt would hold both an
  // address and a name.
  EXPECT_EQ(Attempt.SessionConfigData.TargetUrl[0], 0);
  EXPECT_EQ(Target(),
            (std::vector<UINT8>{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}));
  // With automatic configuration the mode does not fix the family; AutoConfigFamily does. The
  // bracketed text accepted a moment ago is now refused.
  Attempt.SessionConfigData.IpMode = kIScsiIpModeAutoconfig;
  Attempt.AutoConfigFamily = kIScsiFamily4;
  EXPECT_EQ(Parse("iscsi:[2001:db8::5]::3260::iqn.2000-01.a:t"), EFI_INVALID_PARAMETER)
      << "an address of the family being tried";
}

TEST_F(DhcpTest, RootPathsThatAreRefusedLeaveTheAttempt) {
  struct Case {
    const char* Text;
    EFI_STATUS Expected;
  };
  // A text without the exact lower-case scheme, or with nothing after it, is not found. Bad fields
  // are invalid parameters: a protocol other than 6, a port above 65535 or with a letter, a
  // malformed LUN or address, too few fields. A name of the wrong form is a protocol error.
  const Case Cases[] = {
      {"iscsi:", EFI_NOT_FOUND},
      {"ISCSI:10.0.0.1::::iqn.2000-01.a:t", EFI_NOT_FOUND},
      {"iscsi:192.168.0.5:17:::", EFI_INVALID_PARAMETER},
      {"iscsi:192.168.0.5:7:::iqn.2000-01.a:t", EFI_INVALID_PARAMETER},
      {"iscsi:192.168.0.5:::iqn.2000-01.a:t", EFI_INVALID_PARAMETER},  // Four fields.
      {"iscsi:::::iqn.2000-01.a:t", EFI_INVALID_PARAMETER},
      {"iscsi:192.168.0.5::65536::iqn.2000-01.a:t", EFI_INVALID_PARAMETER},
      {"iscsi:192.168.0.5::99999999999999999999999::iqn.2000-01.a:t", EFI_INVALID_PARAMETER},
      {"iscsi:192.168.0.5::32a::iqn.2000-01.a:t", EFI_INVALID_PARAMETER},
      {"iscsi:192.168.0.5:::1-2-3-4-5:iqn.2000-01.a:t", EFI_INVALID_PARAMETER},
      {"iscsi:192.168.0.5:::12345:iqn.2000-01.a:t", EFI_INVALID_PARAMETER},
      {"iscsi:192.168.0.5:::1--2:iqn.2000-01.a:t", EFI_INVALID_PARAMETER},
      {"iscsi:192.168.0.500::::iqn.2000-01.a:t", EFI_INVALID_PARAMETER},
      {"iscsi:[2001:db8::5::::iqn.2000-01.a:t", EFI_INVALID_PARAMETER},
      {"iscsi:[2001:db8::5]x::::iqn.2000-01.a:t", EFI_INVALID_PARAMETER},
      {"iscsi:192.168.0.5::::eui.0123456789abcdef", EFI_PROTOCOL_ERROR},
      {"iscsi:192.168.0.5::::iqn.2000-01.a:a_b", EFI_PROTOCOL_ERROR},
  };
  // Gives the attempt values unlike the defaults first, so that a partial change by a refused path
  // cannot hide behind zeros.
  ASSERT_EQ(Parse("iscsi:10.9.8.7::3000:2:iqn.2000-01.kept:t"), EFI_SUCCESS);
  const ISCSI_ATTEMPT_RECORD Kept = Attempt;
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Text);
    EXPECT_EQ(Parse(Each.Text), Each.Expected);
    // Compares the whole record, so a field written before a later one was refused would be found.
    EXPECT_EQ(std::memcmp(&Attempt, &Kept, sizeof Attempt), 0);
  }
  // 14 characters and 210 more make 224. The limit is 223, which with a terminator fills 224
  // bytes.
  const std::string Long = "iqn.2000-01.a:" + std::string(210, 'x');
  EXPECT_EQ(Parse("iscsi:1.2.3.4::::" + Long), EFI_INVALID_PARAMETER) << "224 characters";
  EXPECT_EQ(Parse("iscsi:1.2.3.4::::" + Long.substr(0, 223)), EFI_SUCCESS) << "223 characters";
}

TEST_F(DhcpTest, AnUnterminatedOptionIsReadToItsLengthOnly) {
  // The option's bytes run on into others; only its length counts.
  const std::string Text = "iscsi:10.0.2.2::::iqn.2000-01.a:tXXXXXXXX";
  // The 8 taken off are the letters X at the end; reading on would add them to the target name.
  ASSERT_EQ(IScsiParseRootPath(Text.data(), Text.size() - 8, Attempt), EFI_SUCCESS);
  EXPECT_STREQ(Attempt.SessionConfigData.TargetName, "iqn.2000-01.a:t");
}

TEST_F(DhcpTest, OnlyOffersAreChecked) {
  std::vector<UINT8> Bytes = Packet(RootPath("iscsi:10.0.2.2::::iqn.2000-01.a:t"));
  auto* Offer = reinterpret_cast<EFI_DHCP4_PACKET*>(Bytes.data());
  // An acknowledgement passes without being looked at, and the name is still empty although the
  // packet holds a valid root path.
  EXPECT_EQ(
      IScsiDhcp4OfferCheck(&Dhcp.Protocol, &Attempt, Dhcp4Requesting, Dhcp4RcvdAck, Offer, nullptr),
      EFI_SUCCESS);
  EXPECT_EQ(Attempt.SessionConfigData.TargetName[0], 0);
  // Selecting an offer is checked like receiving one, and here it fills in the target. The new
  // packet's pointer may be null.
  EXPECT_EQ(IScsiDhcp4OfferCheck(&Dhcp.Protocol, &Attempt, Dhcp4Selecting, Dhcp4SelectOffer, Offer,
                                 nullptr),
            EFI_SUCCESS);
  EXPECT_STREQ(Attempt.SessionConfigData.TargetName, "iqn.2000-01.a:t");
  // Comes last, because the fake refuses to parse from here on. An offer that cannot be parsed
  // gets the same answer as one without a root path.
  Dhcp.Parses = false;
  EXPECT_EQ(IScsiDhcp4OfferCheck(&Dhcp.Protocol, &Attempt, Dhcp4Selecting, Dhcp4RcvdOffer, Offer,
                                 nullptr),
            EFI_NOT_READY);
}

}  // namespace
