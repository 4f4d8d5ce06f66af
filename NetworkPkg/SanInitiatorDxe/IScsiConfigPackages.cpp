// The strings, in English and as configuration keywords under the same ids, and the form set.
#include <Library/HiiFormBuilder.h>
#include <Library/HiiStringBuilder.h>

#include "IScsiConfig.h"

namespace {

using namespace IScsiStr;

constexpr HiiText kEnglish[] = {
    {Title, u"iSCSI Configuration"},
    {Help, u"Configure the iSCSI parameters."},
    {Blank, u""},
    {InitiatorName, u"iSCSI Initiator Name"},
    {AddAttempt, u"Add an Attempt"},
    {DeleteAttempts, u"Delete Attempts"},
    {ChangeOrder, u"Change Attempt Order"},
    {MacSelection, u"MAC Selection"},
    {AttemptConfig, u"Attempt Configuration"},
    {AttemptName, u"iSCSI Attempt Name"},
    {Mode, u"iSCSI Mode"},
    {Disabled, u"Disabled"},
    {Enabled, u"Enabled"},
    {EnabledMpio, u"Enabled for MPIO"},
    {IpMode, u"Internet Protocol"},
    {Ip4, u"IP4"},
    {Ip6, u"IP6"},
    {Autoconfig, u"Autoconfigure"},
    {RetryCount, u"Connection Retry Count"},
    {Timeout, u"Connection Establishing Timeout"},
    {Isid, u"ISID"},
    {IsidHelp,
     u"The iSCSI ISID. Default value are derived from MAC address. Only last 3 bytes are "
     u"configurable."},
    {EnableDhcp, u"Enable DHCP"},
    {LocalIp, u"  Initiator IP Address"},
    {SubnetMask, u"  Initiator Subnet Mask"},
    {Gateway, u"  Gateway"},
    {TargetViaDhcp, u"Get target info via DHCP"},
    {TargetName, u"  Target Name"},
    {TargetIp, u"  Target Address"},
    {TargetPort, u"  Target Port"},
    {BootLun, u"  Boot LUN"},
    {AuthType, u"Authentication Type"},
    {Chap, u"CHAP"},
    {None, u"None"},
    {ChapType, u"  CHAP Type"},
    {OneWay, u"One way"},
    {Mutual, u"Mutual"},
    {ChapName, u"    CHAP Name"},
    {ChapSecret, u"    CHAP Secret"},
    {ReverseChapName, u"    Reverse CHAP Name"},
    {ReverseChapSecret, u"    Reverse CHAP Secret"},
    {MacKeyword, u""},
    {OrderKeyword, u""},
    {AddKeyword, u""},
    {DeleteKeyword, u""},
    {DisplayKeyword, u""},
    {SaveChanges, u"Save Changes"},
    {SaveHelp, u"Must reboot system manually for changes to take place."},
    {Back, u"Back to Previous Page"},
    {Commit, u"Commit Changes and Exit"},
    {Discard, u"Discard Changes and Exit"},
};

// The keywords of the static questions: their prompts in the keyword namespace.
constexpr HiiText kKeywords[] = {
    {InitiatorName, u"iSCSIInitiatorName"},  {MacKeyword, u"iSCSIMacAddr"},
    {OrderKeyword, u"iSCSIAttemptOrder"},    {AddKeyword, u"iSCSIAddAttempts"},
    {DeleteKeyword, u"iSCSIDeleteAttempts"}, {DisplayKeyword, u"iSCSIDisplayAttemptList"},
};

constexpr HiiLanguage kLanguages[] = {
    {"en-US", u"English", kEnglish},
    {"x-UEFI-ns", u"UEFI Configuration Keywords", kKeywords},
};

}  // namespace

constinit const HiiPackages kIScsiStrings = StringPackages<kLanguages>();

constinit const HiiPackages kIScsiForms = Ifr::FormPackage([] {
  using namespace Ifr;
  using Data = ISCSI_CONFIG_IFR_NVDATA;
  namespace Q = IScsiQuestion;
  constexpr auto At = [](UINT16 Offset) { return Field{kIScsiConfigVarstoreId, Offset}; };
  constexpr UINT8 kAddressMin = 7, kAddressMax = 15, kSecretMin = 12, kSecretMax = 16;
  constexpr UINT8 kNameMin = 4, kNameMax = 223, kChapNameMax = 126, kTextMax = 96;
  const auto NoAddresses = Equals(Q::IpMode, kIScsiIpModeAutoconfig);
  const auto NoStatic = EqualsAny(Q::IpMode, UINT16{kIScsiIpMode6}, UINT16{kIScsiIpModeAutoconfig});
  const auto NoTarget = NoAddresses || Equals(Q::TargetViaDhcp, 1);
  const auto Text = [&](EFI_QUESTION_ID Id, EFI_STRING_ID Prompt, UINT16 Offset, UINT8 Min,
                        UINT8 Max, UINT8 Flags = kCallback) {
    return String({Id, Prompt, Blank, Flags, At(Offset)}, Min, Max);
  };
  return FormSet(
      {kIScsiConfigGuid, Title, Help, kIScsiFormClassGuid}, DefaultStores(),
      VarStore<Data>(kIScsiConfigVarstoreId, kIScsiConfigGuid, "ISCSI_CONFIG_IFR_NVDATA"),
      Form(kIScsiMainForm, Title,
           Text(Q::InitiatorName, InitiatorName, offsetof(Data, InitiatorName), kNameMin, kNameMax),
           Goto(kIScsiMacForm, {Q::AddAttempt, AddAttempt, Blank, kCallback}),
           Label(kIScsiAttemptListLabel), Label(kIfrEndLabel),
           Goto(kIScsiDeleteForm, {Q::DeleteAttempts, DeleteAttempts, Blank, kCallback}),
           Goto(kIScsiOrderForm, {Q::ChangeOrder, ChangeOrder, Blank, kCallback})),
      Form(kIScsiMacForm, MacSelection, Label(kIScsiMacListLabel), Label(kIfrEndLabel)),
      Form(kIScsiOrderForm, ChangeOrder, Label(kIScsiOrderLabel), Label(kIfrEndLabel),
           Action({Q::CommitOrder, Commit, Blank, kCallback}),
           Action({Q::DiscardOrder, Discard, Blank, kCallback})),
      Form(kIScsiDeleteForm, DeleteAttempts, Label(kIScsiDeleteLabel), Label(kIfrEndLabel),
           Action({Q::CommitDelete, Commit, Blank, kCallback}),
           Action({Q::DiscardDelete, Discard, Blank, kCallback})),
      Form(
          kIScsiAttemptForm, AttemptConfig,
          Text(Q::AttemptName, AttemptName, offsetof(Data, AttemptName), 0, 12, kReadOnly),
          OneOf({Q::Enabled, Mode, Blank, 0, At(offsetof(Data, Enabled))},
                DefaultOption(Disabled, kIScsiDisabled), Option(Enabled, kIScsiEnabled),
                Option(EnabledMpio, kIScsiEnabledForMpio)),
          OneOf({Q::IpMode, IpMode, Blank, kCallback, At(offsetof(Data, IpMode))},
                DefaultOption(Ip4, kIScsiIpMode4), Option(Ip6, kIScsiIpMode6),
                Option(Autoconfig, kIScsiIpModeAutoconfig)),
          Numeric<UINT8>(
              {Q::RetryCount, RetryCount, Blank, 0, At(offsetof(Data, ConnectRetryCount))},
              {0, 16, 0}),
          Numeric<UINT16>({Q::Timeout, Timeout, Blank, 0, At(offsetof(Data, ConnectTimeout))},
                          {100, 20000, 0}, Default<UINT16>(1000)),
          String({Q::Isid, Isid, IsidHelp, kCallback, At(offsetof(Data, IsidText))}, 6, 12),
          SuppressIf(NoAddresses, CheckBox({Q::EnableDhcp, EnableDhcp, Blank, kCallback,
                                            At(offsetof(Data, InitiatorInfoFromDhcp))})),
          SuppressIf(NoStatic, GrayOutIf(Equals(Q::EnableDhcp, 1),
                                         Text(Q::LocalIp, LocalIp, offsetof(Data, LocalIp),
                                              kAddressMin, kAddressMax),
                                         Text(Q::SubnetMask, SubnetMask, offsetof(Data, SubnetMask),
                                              kAddressMin, kAddressMax),
                                         Text(Q::Gateway, Gateway, offsetof(Data, Gateway),
                                              kAddressMin, kAddressMax))),
          SuppressIf(NoAddresses || Equals(Q::EnableDhcp, 0),
                     CheckBox({Q::TargetViaDhcp, TargetViaDhcp, Blank, 0,
                               At(offsetof(Data, TargetInfoFromDhcp))})),
          SuppressIf(
              NoTarget,
              Text(Q::TargetName, TargetName, offsetof(Data, TargetName), kNameMin, kNameMax),
              Text(Q::TargetIp, TargetIp, offsetof(Data, TargetIp), 0, 255),
              Numeric<UINT16>({Q::TargetPort, TargetPort, Blank, 0, At(offsetof(Data, TargetPort))},
                              {0, 65535, 0}),
              Text(Q::BootLun, BootLun, offsetof(Data, BootLun), 1, 20)),
          OneOf({Q::AuthType, AuthType, Blank, kCallback, At(offsetof(Data, AuthenticationType))},
                Option(Chap, kIScsiAuthChap), DefaultOption(None, kIScsiAuthNone)),
          SuppressIf(
              !Equals(Q::AuthType, kIScsiAuthChap),
              OneOf({Q::ChapType, ChapType, Blank, 0, At(offsetof(Data, CHAPType))},
                    Option(OneWay, kIScsiChapOneWay), DefaultOption(Mutual, kIScsiChapMutual)),
              Text(Q::ChapName, ChapName, offsetof(Data, CHAPName), 0, kChapNameMax),
              Text(Q::ChapSecret, ChapSecret, offsetof(Data, CHAPSecret), kSecretMin, kSecretMax)),
          SuppressIf(!Equals(Q::AuthType, kIScsiAuthChap) || !Equals(Q::ChapType, kIScsiChapMutual),
                     Text(Q::ReverseChapName, ReverseChapName, offsetof(Data, ReverseCHAPName), 0,
                          kChapNameMax),
                     Text(Q::ReverseChapSecret, ReverseChapSecret,
                          offsetof(Data, ReverseCHAPSecret), kSecretMin, kSecretMax)),
          SuppressIf(
              Always(),
              Text(Q::MacKeyword, MacKeyword, offsetof(Data, iSCSIMacAddr), 0, kTextMax, 0),
              Text(Q::OrderKeyword, OrderKeyword, offsetof(Data, iSCSIAttemptOrder), 0, kTextMax,
                   0),
              Text(Q::AddKeyword, AddKeyword, offsetof(Data, iSCSIAddAttempts), 0, kTextMax, 0),
              Text(Q::DeleteKeyword, DeleteKeyword, offsetof(Data, iSCSIDeleteAttempts), 0,
                   kTextMax, 0),
              Text(Q::DisplayKeyword, DisplayKeyword, offsetof(Data, iSCSIDisplayAttemptList), 0,
                   kTextMax, kReadOnly),
              Label(kIScsiKeywordLabel), Label(kIfrEndLabel)),
          Action({Q::SaveChanges, SaveChanges, SaveHelp, kCallback}),
          Goto(kIScsiMainForm, {Q::Back, Back, Blank, 0})));
});
