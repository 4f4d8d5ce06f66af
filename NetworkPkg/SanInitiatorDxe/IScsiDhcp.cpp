// DHCPv4 for an attempt, and the "iscsi:" root path.
#include "IScsiDhcp.h"

#include <Library/ConvertLib.h>
#include <Library/MemoryLib.h>
#include <Library/NetLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Ip4Config2.h>
#include <Support/PoolPtr.h>

#include "IScsiInitiatorName.h"
#include "IScsiLogin.h"
#include "IScsiLun.h"

namespace {

constexpr CHAR8 kPrefix[] = "iscsi:";
constexpr UINTN kPrefixLength = sizeof kPrefix - 1;
constexpr UINTN kTextCapacity = 256;  // An option holds at most 255 bytes.
constexpr UINTN kMaxHostNameLength = 253;
constexpr UINTN kFields = 5;
constexpr UINTN kMaxPort = 0xFFFF;

constexpr UINT8 kTagSubnetMask = 1;
constexpr UINT8 kTagRouter = 3;
constexpr UINT8 kTagDnsServers = 6;
constexpr UINT8 kTagRootPath = 17;
constexpr UINT8 kTagServerId = 54;
constexpr UINT8 kTagParameterList = 55;

// The fields of a root path, pointing into a NUL-terminated copy of it.
struct RootPathFields {
  CHAR8 Text[kTextCapacity];
  CHAR8* Field[kFields];  // Server, protocol, port, LUN, target name.
  bool Bracketed;
};

// The first Char of the NUL-terminated text, or nullptr.
CHAR8* FindChar(CHAR8* At, CHAR8 Char) {
  for (; *At != '\0'; ++At) {
    if (*At == Char) return At;
  }
  return nullptr;
}

// The server name in brackets: up to the ']' and the ':' after it.
CHAR8* SplitBracketed(CHAR8* At, CHAR8*& Rest) {
  CHAR8* const Close = FindChar(At, ']');
  if (Close == nullptr || (Close[1] != ':' && Close[1] != '\0')) return nullptr;
  *Close = '\0';
  Rest = Close[1] == ':' ? Close + 2 : nullptr;
  return At + 1;
}

// Splits at ':'; the last field takes the rest. False when fewer than five fields are found.
bool SplitFields(RootPathFields& Fields) {
  CHAR8* Rest = Fields.Text;
  Fields.Bracketed = Rest[0] == '[';
  for (UINTN Index = 0; Index < kFields; ++Index) {
    if (Rest == nullptr) return false;
    CHAR8* const Start = Rest;
    if (Index == 0 && Fields.Bracketed) {
      Fields.Field[0] = SplitBracketed(Start, Rest);
      if (Fields.Field[0] == nullptr) return false;
      continue;
    }
    Fields.Field[Index] = Start;
    if (Index == kFields - 1) break;
    CHAR8* const Colon = FindChar(Start, ':');
    if (Colon != nullptr) *Colon = '\0';
    Rest = Colon != nullptr ? Colon + 1 : nullptr;
  }
  return true;
}

UINT8 AddressMode(const ISCSI_ATTEMPT_RECORD& Attempt) {
  const UINT8 Mode = Attempt.SessionConfigData.IpMode;
  return Mode == kIScsiIpModeAutoconfig ? Attempt.AutoConfigFamily : Mode;
}

EFI_STATUS ParseServer(const RootPathFields& Fields, const ISCSI_ATTEMPT_RECORD& Attempt,
                       bool BracketsOnly, ISCSI_SESSION_SETTINGS& Target) {
  const CHAR8* const Server = Fields.Field[0];
  ZeroMem(Target.TargetUrl, sizeof Target.TargetUrl);
  if (Fields.Bracketed || (!BracketsOnly && Server[0] >= '0' && Server[0] <= '9')) {
    Target.TargetIsUrl = 0;
    EFI_IP_ADDRESS Address{};
    RETURN_IF_ERROR(IScsiParseIpText(Server, AddressMode(Attempt), &Address));
    Target.TargetIp = Address;
    return EFI_SUCCESS;
  }
  const UINTN Length = AsciiStrLen(Server);
  if (Length > kMaxHostNameLength) return EFI_INVALID_PARAMETER;
  Target.TargetIsUrl = 1;
  CopyMem(Target.TargetUrl, Server, Length);
  return EFI_SUCCESS;
}

EFI_STATUS ParsePort(const CHAR8* Text, UINT16& Port) {
  if (Text[0] == '\0') {
    Port = kIScsiDefaultPort;
    return EFI_SUCCESS;
  }
  const CHAR8* End = nullptr;
  UINTN Value = 0;
  if (Text[0] < '0' || Text[0] > '9' || EFI_ERROR(AsciiStrDecimalToUintnS(Text, &End, &Value)) ||
      *End != '\0' || Value > kMaxPort) {
    return EFI_INVALID_PARAMETER;
  }
  Port = static_cast<UINT16>(Value);
  return EFI_SUCCESS;
}

EFI_STATUS ParseTargetName(CHAR8* Name, ISCSI_SESSION_SETTINGS& Target) {
  const UINTN Length = AsciiStrLen(Name);
  if (Length >= kIScsiNameSize) return EFI_INVALID_PARAMETER;
  RETURN_IF_ERROR(IScsiCheckIqnName(Name, Length));
  ZeroMem(Target.TargetName, sizeof Target.TargetName);
  CopyMem(Target.TargetName, Name, Length);
  return EFI_SUCCESS;
}

// Copies the options of Packet into a list that the caller frees.
EFI_STATUS ParseOptions(EFI_DHCP4_PROTOCOL& Dhcp4, EFI_DHCP4_PACKET* Packet,
                        PoolPtr<EFI_DHCP4_PACKET_OPTION*>& Options, UINT32& Count) {
  Count = 0;
  if (Packet == nullptr || Dhcp4.Parse(&Dhcp4, Packet, &Count, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return EFI_DEVICE_ERROR;
  }
  Options = PoolPtr<EFI_DHCP4_PACKET_OPTION*>::Zeroed((Count + 1) * sizeof(void*));
  if (!Options) return EFI_OUT_OF_RESOURCES;
  return Dhcp4.Parse(&Dhcp4, Packet, &Count, Options.Get());
}

const EFI_DHCP4_PACKET_OPTION* FindOption(const PoolPtr<EFI_DHCP4_PACKET_OPTION*>& Options,
                                          UINT32 Count, UINT8 Tag) {
  for (UINT32 Index = 0; Index < Count; ++Index) {
    if (Options.Get()[Index]->OpCode == Tag) return Options.Get()[Index];
  }
  return nullptr;
}

// The DNS servers and the server identifier of the reply.
EFI_STATUS TakeServers(EFI_DHCP4_PROTOCOL& Dhcp4, EFI_DHCP4_PACKET* Reply,
                       ISCSI_ATTEMPT_RECORD& Attempt) {
  PoolPtr<EFI_DHCP4_PACKET_OPTION*> Options;
  UINT32 Count = 0;
  if (EFI_ERROR(ParseOptions(Dhcp4, Reply, Options, Count))) return EFI_DEVICE_ERROR;
  constexpr UINT8 kAddress = sizeof(EFI_IPv4_ADDRESS);
  if (const auto* Dns = FindOption(Options, Count, kTagDnsServers)) {
    if (Dns->Length == 0 || Dns->Length % kAddress != 0) return EFI_INVALID_PARAMETER;
    ZeroMem(&Attempt.PrimaryDns, sizeof Attempt.PrimaryDns);
    CopyMem(&Attempt.PrimaryDns, Dns->Data, kAddress);
    if (Dns->Length > kAddress) {
      ZeroMem(&Attempt.SecondaryDns, sizeof Attempt.SecondaryDns);
      CopyMem(&Attempt.SecondaryDns, Dns->Data + kAddress, kAddress);
    }
  }
  if (const auto* Server = FindOption(Options, Count, kTagServerId)) {
    if (Server->Length != kAddress) return EFI_INVALID_PARAMETER;
    ZeroMem(&Attempt.DhcpServer, sizeof Attempt.DhcpServer);
    CopyMem(&Attempt.DhcpServer, Server->Data, kAddress);
  }
  return EFI_SUCCESS;
}

// So that the IPv4 driver's own client leaves the interface to this one.
EFI_STATUS StopIp4Dhcp(EFI_HANDLE Controller) {
  EFI_IP4_CONFIG2_PROTOCOL* Config = nullptr;
  if (EFI_ERROR(HandleProtocol(Controller, Config))) return EFI_SUCCESS;
  EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyStatic;
  UINTN Size = sizeof Policy;
  RETURN_IF_ERROR(Config->GetData(Config, Ip4Config2DataTypePolicy, &Size, &Policy));
  if (Policy != Ip4Config2PolicyDhcp) return EFI_SUCCESS;
  Policy = Ip4Config2PolicyStatic;
  return Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof Policy, &Policy);
}

void TakeLease(const EFI_DHCP4_MODE_DATA& Mode, ISCSI_SESSION_SETTINGS& Session) {
  ZeroMem(&Session.LocalIp, sizeof Session.LocalIp);
  ZeroMem(&Session.Gateway, sizeof Session.Gateway);
  Session.LocalIp.v4 = Mode.ClientAddress;
  Session.SubnetMask = Mode.SubnetMask;
  Session.Gateway.v4 = Mode.RouterAddress;
}

// Configures, runs and reads the exchange on an open child.
EFI_STATUS Exchange(EFI_DHCP4_PROTOCOL& Dhcp4, ISCSI_ATTEMPT_RECORD& Attempt) {
  const bool Target = Attempt.SessionConfigData.TargetInfoViaDhcp != 0;
  UINT8 Request[] = {kTagParameterList, 3,           kTagSubnetMask, kTagRouter,
                     kTagDnsServers,    kTagRootPath};
  if (Target) Request[1] = 4;
  EFI_DHCP4_PACKET_OPTION* Options[] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION*>(Request)};
  EFI_DHCP4_CONFIG_DATA Config{};
  Config.OptionCount = 1;
  Config.OptionList = Options;
  if (Target) {
    Config.Dhcp4Callback = IScsiDhcp4OfferCheck;
    Config.CallbackContext = &Attempt;
  }
  RETURN_IF_ERROR(Dhcp4.Configure(&Dhcp4, &Config));
  RETURN_IF_ERROR(Dhcp4.Start(&Dhcp4, nullptr));
  EFI_DHCP4_MODE_DATA Mode{};
  RETURN_IF_ERROR(Dhcp4.GetModeData(&Dhcp4, &Mode));
  if (Mode.State != Dhcp4Bound) return EFI_NO_MAPPING;
  TakeLease(Mode, Attempt.SessionConfigData);
  return TakeServers(Dhcp4, Mode.ReplyPacket, Attempt);
}

}  // namespace

EFI_STATUS IScsiParseRootPath(const CHAR8* Text, UINTN Length, ISCSI_ATTEMPT_RECORD& Attempt,
                              bool BracketsOnly) {
  if (Length <= kPrefixLength || CompareMem(Text, kPrefix, kPrefixLength) != 0) {
    return EFI_NOT_FOUND;
  }
  RootPathFields Fields{};
  const UINTN Rest = Length - kPrefixLength;
  if (Rest >= sizeof Fields.Text) return EFI_INVALID_PARAMETER;
  CopyMem(Fields.Text, Text + kPrefixLength, Rest);
  if (!SplitFields(Fields)) return EFI_INVALID_PARAMETER;
  const CHAR8* const Protocol = Fields.Field[1];
  if (Fields.Field[0][0] == '\0' || Fields.Field[4][0] == '\0' || AsciiStrLen(Protocol) > 1 ||
      (Protocol[0] != '\0' && Protocol[0] != '6')) {
    return EFI_INVALID_PARAMETER;
  }
  // Parsed into a copy, so that a refused text leaves the attempt as it was.
  ISCSI_SESSION_SETTINGS Target = Attempt.SessionConfigData;
  RETURN_IF_ERROR(ParseServer(Fields, Attempt, BracketsOnly, Target));
  UINT16 Port = 0;
  RETURN_IF_ERROR(ParsePort(Fields.Field[2], Port));
  Target.TargetPort = Port;
  ZeroMem(Target.BootLun, sizeof Target.BootLun);
  if (Fields.Field[3][0] != '\0') RETURN_IF_ERROR(IScsiTextToLun(Fields.Field[3], Target.BootLun));
  RETURN_IF_ERROR(ParseTargetName(Fields.Field[4], Target));
  Attempt.SessionConfigData = Target;
  return EFI_SUCCESS;
}

EFI_STATUS IScsiDhcpWaitForMedia(EFI_HANDLE Controller) {
  EFI_STATUS Media = EFI_SUCCESS;
  NetMediaStateWait(Controller, kIScsiMediaWaitTime, &Media);
  if (Media == EFI_SUCCESS) return EFI_SUCCESS;
  ConsolePrint(u"\n  Error: Could not detect network connection.\n");
  return EFI_NO_MEDIA;
}

EFI_STATUS EFIAPI IScsiDhcp4OfferCheck(EFI_DHCP4_PROTOCOL* This, void* Context,
                                       EFI_DHCP4_STATE /*CurrentState*/, EFI_DHCP4_EVENT Dhcp4Event,
                                       EFI_DHCP4_PACKET* Packet, EFI_DHCP4_PACKET** /*NewPacket*/) {
  if (Dhcp4Event != Dhcp4RcvdOffer && Dhcp4Event != Dhcp4SelectOffer) return EFI_SUCCESS;
  PoolPtr<EFI_DHCP4_PACKET_OPTION*> Options;
  UINT32 Count = 0;
  if (EFI_ERROR(ParseOptions(*This, Packet, Options, Count))) return EFI_NOT_READY;
  const EFI_DHCP4_PACKET_OPTION* const RootPath = FindOption(Options, Count, kTagRootPath);
  if (RootPath == nullptr) return EFI_NOT_READY;
  return IScsiParseRootPath(reinterpret_cast<const CHAR8*>(RootPath->Data), RootPath->Length,
                            *static_cast<ISCSI_ATTEMPT_RECORD*>(Context));
}

EFI_STATUS IScsiRunDhcp4(EFI_HANDLE Image, EFI_HANDLE Controller, ISCSI_ATTEMPT_RECORD& Attempt) {
  RETURN_IF_ERROR(IScsiDhcpWaitForMedia(Controller));
  RETURN_IF_ERROR(StopIp4Dhcp(Controller));
  EFI_HANDLE Child = nullptr;
  RETURN_IF_ERROR(
      NetServiceChildCreate(Controller, Image, &EFI_DHCP4_SERVICE_BINDING_PROTOCOL::kGuid, &Child));
  void* Protocol = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Child, &EFI_DHCP4_PROTOCOL::kGuid, &Protocol, Image,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(Status)) {
    auto* const Dhcp4 = static_cast<EFI_DHCP4_PROTOCOL*>(Protocol);
    Status = Exchange(*Dhcp4, Attempt);
    Dhcp4->Stop(Dhcp4);
    Dhcp4->Configure(Dhcp4, nullptr);
    gBS->CloseProtocol(Child, &EFI_DHCP4_PROTOCOL::kGuid, Image, Controller);
  }
  NetServiceChildDestroy(Controller, Image, &EFI_DHCP4_SERVICE_BINDING_PROTOCOL::kGuid, Child);
  return Status;
}
