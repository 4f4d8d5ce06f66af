// The target from a scripted DHCPv6 child: the information request, the reply's DNS servers,
// boot file parameters and URL, and the second request after the interface has an address.
#include <cstring>
#include <string>
#include <vector>

#include <Host/DxeTest.h>

#include "../IScsiDhcp.h"

namespace {

using Bytes = std::vector<UINT8>;

// Builds one DHCPv6 option: code and length in two bytes each, high byte first, then the data.
// Code 59 with five bytes of data starts 0, 59, 0, 5.
Bytes Option(UINT16 Code, const Bytes& Data) {
  Bytes Out = {UINT8(Code >> 8), UINT8(Code), UINT8(Data.size() >> 8), UINT8(Data.size())};
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}
// The text goes in without a terminator; its end is known only from the option's length.
Bytes Url(const std::string& Text) { return Option(59, Bytes(Text.begin(), Text.end())); }
// The addresses differ only in their last byte, so a mix-up between DNS server, DHCP server and
// target shows in the comparison.
Bytes Address(UINT8 Last) {
  Bytes Out(16, 0);
  Out[0] = 0xFD;
  Out[15] = Last;
  return Out;
}
// Adds nothing between the parts, so it serves both for whole options in a reply and for the
// pieces within one option.
Bytes Join(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes& Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}

// Its child answers each information request with Reply, after NoAddress refusals.
struct FakeDhcp6 {
  EFI_DHCP6_SERVICE_BINDING_PROTOCOL Binding{{CreateChild, DestroyChild}};
  EFI_DHCP6_PROTOCOL Protocol{};
  Bytes Reply;
  UINTN NoAddress = 0;
  UINTN Requests = 0, Children = 0;
  Bytes Asked;
  EFI_DHCP6_RETRANSMISSION Retransmission{};
  // The protocol functions are static and find their state here. The newest fake takes the pointer
  // over, so only one can be in use at a time.
  static inline FakeDhcp6* Self = nullptr;

  FakeDhcp6() {
    Self = this;
    Protocol.InfoRequest = InfoRequest;
    Protocol.Parse = Parse;
  }
  static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE* Handle) {
    // Counted up here and down in DestroyChild. The tests expect 0 after a run, on success and on
    // failure, so a child left behind is noticed.
    ++Self->Children;
    *Handle = nullptr;
    return gBS->InstallProtocolInterface(Handle, &EFI_DHCP6_PROTOCOL::kGuid, EFI_NATIVE_INTERFACE,
                                         &Self->Protocol);
  }
  static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE Handle) {
    --Self->Children;
    return gBS->UninstallProtocolInterface(Handle, &EFI_DHCP6_PROTOCOL::kGuid, &Self->Protocol);
  }
  static EFI_STATUS EFIAPI InfoRequest(EFI_DHCP6_PROTOCOL* This, BOOLEAN SendClientId,
                                       EFI_DHCP6_PACKET_OPTION* OptionRequest, UINT32 OptionCount,
                                       EFI_DHCP6_PACKET_OPTION**, EFI_DHCP6_RETRANSMISSION* Retry,
                                       EFI_EVENT, EFI_DHCP6_INFO_CALLBACK Callback, void* Context) {
    ++Self->Requests;
    EXPECT_TRUE(SendClientId);
    EXPECT_EQ(OptionCount, 0u);
    const auto* Begin = reinterpret_cast<const UINT8*>(OptionRequest);
    // The option request is taken as raw bytes: 4 of code and length, then three codes of 2 bytes,
    // 10 in all.
    Self->Asked.assign(Begin, Begin + 10);
    Self->Retransmission = *Retry;
    // Requests has already been counted, so a refused one is included in the total. Reply is sent
    // once NoAddress has come down to 0.
    if (Self->NoAddress > 0) {
      --Self->NoAddress;
      return EFI_NO_MAPPING;
    }
    Bytes Packet(sizeof(EFI_DHCP6_PACKET) + Self->Reply.size(), 0);
    auto* Header = reinterpret_cast<EFI_DHCP6_PACKET*>(Packet.data());
    Header->Size = static_cast<UINT32>(Packet.size());
    // The 4 are the DHCPv6 header before the options; Parse takes them off again.
    Header->Length = static_cast<UINT32>(4 + Self->Reply.size());
    std::copy(Self->Reply.begin(), Self->Reply.end(), Header->Dhcp6.Option);
    // The callback runs before InfoRequest returns, and the packet is a local buffer. Whatever is
    // to be kept has to be copied within the callback.
    return Callback(This, Context, Header);
  }
  static EFI_STATUS EFIAPI Parse(EFI_DHCP6_PROTOCOL*, EFI_DHCP6_PACKET* Packet, UINT32* Count,
                                 EFI_DHCP6_PACKET_OPTION** List) {
    std::vector<EFI_DHCP6_PACKET_OPTION*> Found;
    UINT8* const Options = Packet->Dhcp6.Option;
    const UINTN Length = Packet->Length - 4;
    // Each step passes the 4 header bytes and the data. The condition makes sure that a header's
    // length bytes lie within the packet before they are read.
    for (UINTN At = 0; At + 4 <= Length; At += 4 + (Options[At + 2] << 8 | Options[At + 3])) {
      Found.push_back(reinterpret_cast<EFI_DHCP6_PACKET_OPTION*>(&Options[At]));
    }
    // Saved first, because Count is both the capacity given and the number returned. A call
    // without a list thus fails with the count needed, and a second call gets the options.
    const UINT32 Given = *Count;
    *Count = static_cast<UINT32>(Found.size());
    if (List == nullptr || Given < Found.size()) return EFI_BUFFER_TOO_SMALL;
    std::copy(Found.begin(), Found.end(), List);
    return EFI_SUCCESS;
  }
};

class Dhcp6Test : public DxeTest {
 protected:
  Dhcp6Test() {
    Controller = Install(Dhcp.Binding);
    // These two settings make IScsiRunDhcp6 ask for a target; the rest of Attempt starts as zeros.
    Attempt.SessionConfigData.IpMode = kIScsiIpMode6;
    Attempt.SessionConfigData.TargetInfoViaDhcp = 1;
  }
  EFI_STATUS Run() { return IScsiRunDhcp6(gImageHandle, Controller, Attempt); }
  // Fields of the packed record are passed by address.
  static Bytes Of(const void* Field) {
    const auto* Begin = static_cast<const UINT8*>(Field);
    return {Begin, Begin + 16};
  }

  FakeDhcp6 Dhcp;
  EFI_HANDLE Controller = nullptr;
  ISCSI_ATTEMPT_RECORD Attempt{};
};

TEST_F(Dhcp6Test, TheReplyGivesServersAndTarget) {
  // Within option 60 each parameter has its own two-byte length. The first, of 16 bytes, is the
  // address expected in DhcpServer; the second, one letter, must do no harm.
  Dhcp.Reply = Join({Option(23, Join({Address(3), Address(4)})),
                     Option(60, Join({{0, 16}, Address(2), {0, 1, 'x'}})),
                     Url("iscsi:[fd00::2]::3261:1:iqn.2000-01.a:t")});
  Dhcp.NoAddress = 1;
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Dhcp.Requests, 2u);
  EXPECT_GE(Elapsed(), std::chrono::seconds(10)) << "the second request waits for the address";
  // Option 6 with 6 bytes of data, asking for options 23, 59 and 60.
  EXPECT_EQ(Dhcp.Asked, (Bytes{0, 6, 0, 6, 0, 23, 0, 59, 0, 60}));
  EXPECT_EQ(Dhcp.Retransmission.Irt, 4u);
  EXPECT_EQ(Dhcp.Retransmission.Mrc, 1u);
  EXPECT_EQ(Dhcp.Retransmission.Mrt, 10u);
  EXPECT_EQ(Dhcp.Retransmission.Mrd, 30u);
  EXPECT_EQ(Of(&Attempt.PrimaryDns), Address(3));
  EXPECT_EQ(Of(&Attempt.SecondaryDns), Address(4));
  EXPECT_EQ(Of(&Attempt.DhcpServer), Address(2));
  EXPECT_EQ(Of(&Attempt.SessionConfigData.TargetIp), Address(2));
  EXPECT_EQ(Attempt.SessionConfigData.TargetPort, 3261);
  EXPECT_STREQ(Attempt.SessionConfigData.TargetName, "iqn.2000-01.a:t");
  EXPECT_EQ(Dhcp.Children, 0u);
}

TEST_F(Dhcp6Test, RepliesThatAreRefused) {
  struct Case {
    const char* Name;
    Bytes Reply;
    EFI_STATUS Expected;
  };
  // A valid URL goes with each bad option, so the refusal can only come from that option.
  const Bytes Target = Url("iscsi:[fd00::2]::::iqn.2000-01.a:t");
  // DNS data must be a multiple of 16 bytes, which 24 is not, and the address parameter must be 16
  // long. A URL of another scheme has a status of its own, different from that of a reply without
  // a URL.
  const Case Cases[] = {
      {"DNS option of 24 bytes", Join({Option(23, Bytes(24, 1)), Target}), EFI_UNSUPPORTED},
      {"parameter of 4 bytes", Join({Option(60, {0, 4, 1, 2, 3, 4}), Target}), EFI_UNSUPPORTED},
      {"no URL", Option(23, Address(3)), EFI_UNSUPPORTED},
      {"another scheme", Url("http://[fd00::2]/boot.efi"), EFI_NOT_FOUND},
      {"no closing bracket", Url("iscsi:[fd00::2::::iqn.2000-01.a:t"), EFI_INVALID_PARAMETER},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Dhcp.Reply = Each.Reply;
    EXPECT_EQ(Run(), Each.Expected);
    EXPECT_EQ(Dhcp.Children, 0u);
  }
}

TEST_F(Dhcp6Test, AnythingButABracketedAddressIsAHostName) {
  // The name starts with characters that could belong to an IPv6 address. Without brackets it is
  // still kept as a host name.
  Dhcp.Reply = Url("iscsi:2001db8store::::iqn.2000-01.a:t");
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Attempt.SessionConfigData.TargetIsUrl, 1);
  EXPECT_STREQ(Attempt.SessionConfigData.TargetUrl, "2001db8store");
}

TEST_F(Dhcp6Test, WithoutTargetFromDhcpNothingIsAsked) {
  // Success without a request: there is nothing to learn from the server.
  Attempt.SessionConfigData.TargetInfoViaDhcp = 0;
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Dhcp.Requests, 0u);
}

}  // namespace
