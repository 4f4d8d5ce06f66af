// The strings and the form of the IPv4 configuration page.
#include <Library/HiiFormBuilder.h>
#include <Library/HiiStringBuilder.h>

#include "Ip4Config2Nv.h"

namespace {

constexpr HiiText kEnglish[] = {
    {Ip4Str::Title, u"IPv4 Network Configuration"},
    {Ip4Str::Help, u"Configure network parameters."},
    {Ip4Str::FormTitle, u""},
    {Ip4Str::MacText, u""},
    {Ip4Str::Configure, u"Configured"},
    {Ip4Str::ConfigureHelp, u"Indicate whether network address configured successfully or not."},
    {Ip4Str::EnableDhcp, u"Enable DHCP"},
    {Ip4Str::StationAddress, u"Local IP Address"},
    {Ip4Str::StationAddressHelp,
     u"Enter IP address in dotted-decimal notation. Example: 192.168.10.12\r\n"},
    {Ip4Str::SubnetMask, u"Local NetMask"},
    {Ip4Str::SubnetMaskHelp,
     u"Enter NetMask in dotted-decimal notation. Example: 255.255.255.0\r\n"},
    {Ip4Str::GatewayAddress, u"Local Gateway"},
    {Ip4Str::GatewayAddressHelp,
     u"Enter Gateway in dotted-decimal notation. Example: 192.168.10.1\r\n"},
    {Ip4Str::DnsAddress, u"Local DNS Servers"},
    {Ip4Str::DnsAddressHelp,
     u"Enter DNS Servers in dotted-decimal notation. Example: 192.168.10.8 192.168.10.9\r\n"},
    {Ip4Str::SaveChanges, u"Save Changes and Exit"},
    {Ip4Str::Blank, u""},
};
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kEnglish}};

// The network class and subclass of the page, as vendor extensions.
constexpr UINT16 kNetworkClass = 4;
constexpr UINT16 kNetworkSubClass = 3;

}  // namespace

constinit const HiiPackages kIp4Config2Strings = StringPackages<kLanguages>();

constinit const HiiPackages kIp4Config2Forms = Ifr::FormPackage([] {
  using namespace Ifr;
  using NvData = IP4_CONFIG2_IFR_NVDATA;
  constexpr auto At = [](UINT16 Offset) { return Field{kIp4Config2VarstoreId, Offset}; };
  constexpr UINT8 kAddressMin = 7, kAddressMax = 15, kDnsMax = kIp4DnsTextLength;
  const auto NotConfigured = Equals(Ip4Question::Configure, 0);
  const auto ManualHidden = NotConfigured || Equals(Ip4Question::DhcpEnable, 1);
  return FormSet(
      {kIp4Config2FormSetGuid, Ip4Str::Title, Ip4Str::Help, kHiiPlatformSetupFormSetGuid},
      Class(kNetworkClass), SubClass(kNetworkSubClass), DefaultStores(),
      VarStore<NvData>(kIp4Config2VarstoreId, kIp4Config2FormSetGuid, "IP4_CONFIG2_IFR_NVDATA"),
      Form(
          kIp4Config2Form, Ip4Str::FormTitle,
          CheckBox({Ip4Question::Configure, Ip4Str::Configure, Ip4Str::ConfigureHelp, kCallback,
                    At(offsetof(NvData, Configure))}),
          SuppressIf(NotConfigured,
                     CheckBox({Ip4Question::DhcpEnable, Ip4Str::EnableDhcp, Ip4Str::EnableDhcp,
                               kCallback, At(offsetof(NvData, DhcpEnable))})),
          SuppressIf(
              ManualHidden,
              String({Ip4Question::StationAddress, Ip4Str::StationAddress,
                      Ip4Str::StationAddressHelp, kCallback, At(offsetof(NvData, StationAddress))},
                     kAddressMin, kAddressMax),
              String({Ip4Question::SubnetMask, Ip4Str::SubnetMask, Ip4Str::SubnetMaskHelp,
                      kCallback, At(offsetof(NvData, SubnetMask))},
                     kAddressMin, kAddressMax),
              String({Ip4Question::GatewayAddress, Ip4Str::GatewayAddress,
                      Ip4Str::GatewayAddressHelp, kCallback, At(offsetof(NvData, GatewayAddress))},
                     kAddressMin, kAddressMax),
              String({Ip4Question::DnsAddress, Ip4Str::DnsAddress, Ip4Str::DnsAddressHelp,
                      kCallback, At(offsetof(NvData, DnsAddress))},
                     kAddressMin, kDnsMax)),
          Subtitle(Ip4Str::Blank),
          Action({Ip4Question::SaveChanges, Ip4Str::SaveChanges, Ip4Str::SaveChanges, kCallback})));
});
