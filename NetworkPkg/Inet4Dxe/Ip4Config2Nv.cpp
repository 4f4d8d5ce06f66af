// The IPv4 configuration page: its handle under the controller, and the browser's calls, which
// read and change the configuration only through the interface's own configuration protocol.
#include "Ip4Config2Nv.h"

#include <utility>

#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryLib.h>
#include <Library/NetLib.h>
#include <Library/PrintLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/SimpleTextInput.h>
#include <Support/ByteReader.h>
#include <Support/PoolPtr.h>
#include <Support/Record.h>

#include "Ip4Impl.h"

namespace {

constexpr UINTN kPopUpAttribute = 0x17;  // Light grey on blue.
constexpr UINTN kTitleLength = 64;       // 128 bytes.
// How long a manual address may take to be applied: 5 s.
constexpr UINT64 kAddressWait = 50'000'000;

IP4_CONFIG2_STATE* StateOf(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This) {
  IP4_FORM_STATE& Form = RecordOf<&IP4_FORM_STATE::ConfigAccess>(This);
  return &RecordOf<&IP4_CONFIG2_STATE::Form>(&Form);
}

void FreeIfSet(const void* Buffer) {
  if (Buffer != nullptr) ReleasePool(Buffer);
}

void PopUp(const CHAR16* Text) {
  EFI_INPUT_KEY Key{};
  ShowPopUpLines(kPopUpAttribute, &Key, {Text});
}

// A text field of the varstore as a terminated string, whatever the browser left in it.
template <UINTN kLength>
struct FieldText {
  explicit FieldText(const CHAR16 (&Field)[kLength]) {
    CopyMem(Text, Field, sizeof(Field));
    Text[kLength] = 0;
  }
  CHAR16 Text[kLength + 1];
};

bool IsZero(const EFI_IPv4_ADDRESS& Address) { return Ip4AddressOf(Address) == 0; }
bool IsBroadcast(const EFI_IPv4_ADDRESS& Address) { return Ip4AddressOf(Address) == 0xFFFFFFFF; }

// Whether a converted list holds an address that no server can have.
bool HasUnusableServer(const PoolVector<EFI_IPv4_ADDRESS>& List) {
  for (const EFI_IPv4_ADDRESS& Address : List) {
    if (IsZero(Address) || IsBroadcast(Address)) return true;
  }
  return false;
}

// Reads an item whose size is not known beforehand. EFI_NOT_FOUND leaves Data empty.
EFI_STATUS ReadItem(EFI_IP4_CONFIG2_PROTOCOL& Config, EFI_IP4_CONFIG2_DATA_TYPE Type,
                    PoolBytes& Data) {
  Data = {};
  UINTN Size = 0;
  EFI_STATUS Status = Config.GetData(&Config, Type, &Size, nullptr);
  if (Status == EFI_NOT_FOUND) return Status;
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
  RETURN_IF_ERROR(Data.Resize(Size));
  Status = Config.GetData(&Config, Type, &Size, Data.data());
  if (EFI_ERROR(Status)) Data = {};
  return Status;
}

// The servers as text joined by single spaces, as many whole addresses as the field holds.
void DnsToText(ByteSpan Servers, CHAR16 (&Text)[kIp4DnsTextLength]) {
  ZeroMem(Text, sizeof(Text));
  UINTN Used = 0;
  for (UINTN At = 0; At + sizeof(EFI_IPv4_ADDRESS) <= Servers.size();
       At += sizeof(EFI_IPv4_ADDRESS)) {
    EFI_IPv4_ADDRESS Address;
    CopyMem(&Address, Servers.data() + At, sizeof(Address));
    CHAR16 One[kIp4AddressTextLength];
    Ip4AddressToText(Address, One);
    const UINTN Length = StrLen(One);
    const UINTN Separator = Used == 0 ? 0 : 1;
    if (Used + Separator + Length + 1 > kIp4DnsTextLength) break;
    if (Separator != 0) Text[Used++] = u' ';
    CopyMem(Text + Used, One, Length * sizeof(CHAR16));
    Used += Length;
  }
}

// The static part of the page: address, mask, the first gateway (0.0.0.0 when there is none) and
// the DNS servers.
EFI_STATUS FillStatic(EFI_IP4_CONFIG2_PROTOCOL& Config, IP4_CONFIG2_IFR_NVDATA& Data) {
  PoolBytes Info;
  RETURN_IF_ERROR(ReadItem(Config, Ip4Config2DataTypeInterfaceInfo, Info));
  if (Info.size() < sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO)) return EFI_DEVICE_ERROR;
  PoolBytes Gateways;
  EFI_STATUS Status = ReadItem(Config, Ip4Config2DataTypeGateway, Gateways);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
  PoolBytes Servers;
  Status = ReadItem(Config, Ip4Config2DataTypeDnsServer, Servers);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;

  EFI_IP4_CONFIG2_INTERFACE_INFO Interface;
  CopyMem(&Interface, Info.data(), sizeof(Interface));
  EFI_IPv4_ADDRESS Gateway{};
  if (Gateways.size() >= sizeof(Gateway)) CopyMem(&Gateway, Gateways.data(), sizeof(Gateway));
  Ip4AddressToText(Interface.StationAddress, Data.StationAddress);
  Ip4AddressToText(Interface.SubnetMask, Data.SubnetMask);
  Ip4AddressToText(Gateway, Data.GatewayAddress);
  DnsToText({Servers.data(), Servers.size()}, Data.DnsAddress);
  return EFI_SUCCESS;
}

// The values of a static configuration that the page holds, checked as the page's questions
// check them. Each refusal has shown its pop-up.
struct StaticValues {
  EFI_IPv4_ADDRESS Address{};
  EFI_IPv4_ADDRESS Mask{};
  EFI_IPv4_ADDRESS Gateway{};
  PoolVector<EFI_IPv4_ADDRESS> Servers;
};

EFI_STATUS ReadStaticValues(const IP4_CONFIG2_IFR_NVDATA& Data, StaticValues& Values) {
  const UINT32 Mask = EFI_ERROR(Ip4TextToAddress(FieldText(Data.SubnetMask).Text, Values.Mask))
                          ? 1
                          : Ip4AddressOf(Values.Mask);
  if (Mask == 1 || (Mask != 0 && Ip4FormMaskLength(Values.Mask) == 0)) {
    PopUp(u"Invalid Subnet Mask!");
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Ip4TextToAddress(FieldText(Data.StationAddress).Text, Values.Address)) ||
      (Mask != 0 && !NetIp4IsUnicastAddress(Ip4AddressOf(Values.Address), Mask)) ||
      !Ip4IsValidStation(Ip4AddressOf(Values.Address), Mask)) {
    PopUp(u"Invalid IP address!");
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Address = Ip4AddressOf(Values.Address);
  if (EFI_ERROR(Ip4TextToAddress(FieldText(Data.GatewayAddress).Text, Values.Gateway))) {
    PopUp(u"Invalid Gateway!");
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Gateway = Ip4AddressOf(Values.Gateway);
  if (Gateway != 0 && Mask != 0 &&
      (((Gateway ^ Address) & Mask) != 0 || !NetIp4IsUnicastAddress(Gateway, Mask))) {
    PopUp(u"Invalid Gateway!");
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Ip4TextToAddressList(FieldText(Data.DnsAddress).Text, Values.Servers))) {
    // The address is still applied, without servers.
    PopUp(u"Invalid Dns Server!");
  } else if (HasUnusableServer(Values.Servers)) {
    PopUp(u"Invalid Dns Server!");
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Keeps what the page saved last: one address, one gateway and the servers.
EFI_STATUS RememberSaved(IP4_FORM_SAVED& Saved, const StaticValues& Values) {
  const EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{Values.Address, Values.Mask};
  PoolPtr<EFI_IP4_CONFIG2_MANUAL_ADDRESS> NewManual{
      static_cast<EFI_IP4_CONFIG2_MANUAL_ADDRESS*>(AllocCopyPool(sizeof(Manual), &Manual))};
  PoolPtr<EFI_IPv4_ADDRESS> NewGateway{
      static_cast<EFI_IPv4_ADDRESS*>(AllocCopyPool(sizeof(Values.Gateway), &Values.Gateway))};
  const UINTN ServersSize = Values.Servers.size() * sizeof(EFI_IPv4_ADDRESS);
  PoolPtr<EFI_IPv4_ADDRESS> NewServers;
  if (ServersSize != 0) {
    NewServers.Reset(
        static_cast<EFI_IPv4_ADDRESS*>(AllocCopyPool(ServersSize, Values.Servers.data())));
  }
  if (!NewManual || !NewGateway || (ServersSize != 0 && !NewServers)) {
    return EFI_OUT_OF_RESOURCES;
  }
  Ip4FormForgetSaved(Saved);
  Saved.Policy = Ip4Config2PolicyStatic;
  Saved.ManualAddress = NewManual.Release();
  Saved.ManualAddressCount = 1;
  Saved.GatewayAddress = NewGateway.Release();
  Saved.GatewayAddressCount = 1;
  Saved.DnsAddress = NewServers.Release();
  Saved.DnsAddressCount = static_cast<UINT32>(Values.Servers.size());
  return EFI_SUCCESS;
}

void EFIAPI NoteAddressSet(EFI_EVENT, void* Context) { *static_cast<bool*>(Context) = true; }

// Sets the manual address and, when the protocol takes its time, waits up to 5 s for it.
EFI_STATUS SetManualAddress(EFI_IP4_CONFIG2_PROTOCOL& Config,
                            EFI_IP4_CONFIG2_MANUAL_ADDRESS& Manual) {
  EFI_EVENT Timer = nullptr, Notify = nullptr;
  bool Done = false;
  EFI_STATUS Status = gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer);
  if (!EFI_ERROR(Status)) {
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, NoteAddressSet, &Done, &Notify);
  }
  if (!EFI_ERROR(Status)) {
    Status = Config.RegisterDataNotify(&Config, Ip4Config2DataTypeManualAddress, Notify);
  }
  if (!EFI_ERROR(Status)) {
    Status = Config.SetData(&Config, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual);
    if (Status == EFI_NOT_READY) {
      gBS->SetTimer(Timer, TimerRelative, kAddressWait);
      while (!Done && gBS->CheckEvent(Timer) == EFI_NOT_READY) {
      }
      Status = Done ? EFI_SUCCESS : EFI_TIMEOUT;
    }
    Config.UnregisterDataNotify(&Config, Ip4Config2DataTypeManualAddress, Notify);
  }
  if (Notify != nullptr) gBS->CloseEvent(Notify);
  if (Timer != nullptr) gBS->CloseEvent(Timer);
  return Status;
}

// The address first, then the gateway (0.0.0.0 clears it) and the DNS servers.
EFI_STATUS ApplyStatic(EFI_IP4_CONFIG2_PROTOCOL& Config, StaticValues& Values) {
  EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyStatic;
  RETURN_IF_ERROR(Config.SetData(&Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy));
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{Values.Address, Values.Mask};
  RETURN_IF_ERROR(SetManualAddress(Config, Manual));
  EFI_STATUS Status = IsZero(Values.Gateway)
                          ? Config.SetData(&Config, Ip4Config2DataTypeGateway, 0, nullptr)
                          : Config.SetData(&Config, Ip4Config2DataTypeGateway,
                                           sizeof(Values.Gateway), &Values.Gateway);
  if (!EFI_ERROR(Status) && !Values.Servers.empty()) {
    Status =
        Config.SetData(&Config, Ip4Config2DataTypeDnsServer,
                       Values.Servers.size() * sizeof(EFI_IPv4_ADDRESS), Values.Servers.data());
  }
  return Status;
}

// Each question's own check, as the value changes.
EFI_STATUS CheckQuestion(EFI_QUESTION_ID Question, const IP4_CONFIG2_IFR_NVDATA& Data) {
  EFI_IPv4_ADDRESS Address{};
  switch (Question) {
    case Ip4Question::StationAddress:
      if (EFI_ERROR(Ip4TextToAddress(FieldText(Data.StationAddress).Text, Address)) ||
          IsZero(Address) || IsBroadcast(Address)) {
        PopUp(u"Invalid IP address!");
        return EFI_INVALID_PARAMETER;
      }
      return EFI_SUCCESS;
    case Ip4Question::SubnetMask:
      if (EFI_ERROR(Ip4TextToAddress(FieldText(Data.SubnetMask).Text, Address)) ||
          (!IsZero(Address) && Ip4FormMaskLength(Address) == 0)) {
        PopUp(u"Invalid Subnet Mask!");
        return EFI_INVALID_PARAMETER;
      }
      return EFI_SUCCESS;
    case Ip4Question::GatewayAddress:
      if (EFI_ERROR(Ip4TextToAddress(FieldText(Data.GatewayAddress).Text, Address)) ||
          IsBroadcast(Address)) {
        PopUp(u"Invalid Gateway!");
        return EFI_INVALID_PARAMETER;
      }
      return EFI_SUCCESS;
    case Ip4Question::DnsAddress: {
      PoolVector<EFI_IPv4_ADDRESS> Servers;
      const EFI_STATUS Status = Ip4TextToAddressList(FieldText(Data.DnsAddress).Text, Servers);
      if (EFI_ERROR(Status) || HasUnusableServer(Servers)) {
        PopUp(u"Invalid Dns Server!");
        return EFI_ERROR(Status) ? Status : EFI_INVALID_PARAMETER;
      }
      return EFI_SUCCESS;
    }
    default:
      return EFI_SUCCESS;
  }
}

EFI_STATUS EFIAPI Ip4FormExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                       const CHAR16* Request, const CHAR16** Progress,
                                       EFI_STRING* Results) {
  if (This == nullptr || Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Request;
  if (Request != nullptr &&
      !HiiConfigHdrMatches(Request, kIp4Config2FormSetGuid, kIp4Config2VarstoreName)) {
    return EFI_NOT_FOUND;
  }
  IP4_CONFIG2_STATE* State = StateOf(This);
  PoolPtr<IP4_CONFIG2_IFR_NVDATA> Data = MakePool<IP4_CONFIG2_IFR_NVDATA>();
  if (!Data) return EFI_OUT_OF_RESOURCES;
  // A fill that stops early shows what it had.
  Ip4FormFill(State, *Data);
  return HiiAnswerConfigRequest(
      kIp4Config2FormSetGuid, kIp4Config2VarstoreName, State->Form.ChildHandle,
      {reinterpret_cast<const UINT8*>(Data.Get()), sizeof(*Data)}, Request, Progress, Results);
}

EFI_STATUS EFIAPI Ip4FormRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                     const CHAR16* Configuration, const CHAR16** Progress) {
  if (This == nullptr || Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  if (!HiiConfigHdrMatches(Configuration, kIp4Config2FormSetGuid, kIp4Config2VarstoreName)) {
    return EFI_NOT_FOUND;
  }
  PoolPtr<IP4_CONFIG2_IFR_NVDATA> Data = MakePool<IP4_CONFIG2_IFR_NVDATA>();
  if (!Data) return EFI_OUT_OF_RESOURCES;
  UINTN Size = 0;
  EFI_STATUS Status =
      gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Configuration, nullptr, &Size, Progress);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;
  // The text decides the size; it must not reach past the varstore.
  if (Size > sizeof(IP4_CONFIG2_IFR_NVDATA)) return EFI_INVALID_PARAMETER;
  Status = gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Configuration, Data.Get(), &Size,
                                            Progress);
  if (EFI_ERROR(Status)) return Status;
  return Ip4FormApply(*Data, StateOf(This));
}

EFI_STATUS EFIAPI Ip4FormCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                  EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question, UINT8,
                                  EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST* Request) {
  if (Action != EFI_BROWSER_ACTION_CHANGED) return EFI_UNSUPPORTED;
  PoolPtr<IP4_CONFIG2_IFR_NVDATA> Data = MakePool<IP4_CONFIG2_IFR_NVDATA>();
  if (!Data) return EFI_OUT_OF_RESOURCES;
  if (!HiiGetBrowserDataBlock(&kIp4Config2FormSetGuid, kIp4Config2VarstoreName, sizeof(*Data),
                              Data.Get())) {
    return EFI_NOT_FOUND;
  }
  if (Question != Ip4Question::SaveChanges) return CheckQuestion(Question, *Data);
  const EFI_STATUS Status = Ip4FormApply(*Data, StateOf(This));
  // A refused value has had its pop-up; the page stays open to mend it.
  if (!EFI_ERROR(Status) && Request != nullptr) *Request = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
  return Status;
}

// The MAC address in the help text and in string 5.
void NameThePage(IP4_FORM_STATE& Form, const CHAR16* Mac) {
  const PoolString Help = HiiFetchString(Form.HiiHandle, Ip4Str::Help);
  CHAR16 Text[kTitleLength];
  UnicodeFormatFromAscii(Text, "%s (MAC:%s)", Help ? Help.CStr() : u"", Mac);
  HiiStoreString(Form.HiiHandle, Ip4Str::Help, Text);
  UnicodeFormatFromAscii(Text, "MAC:%s", Mac);
  HiiStoreString(Form.HiiHandle, Ip4Str::MacText, Text);
}

// The page's handle carries the controller's path with a vendor node, and is a child of the
// controller.
EFI_STATUS PublishSteps(IP4_SERVICE& Service, IP4_FORM_STATE& Form) {
  EFI_DEVICE_PATH_PROTOCOL* ParentPath = nullptr;
  RETURN_IF_ERROR(gBS->HandleProtocol(Service.Controller, &EFI_DEVICE_PATH_PROTOCOL::kGuid,
                                      reinterpret_cast<void**>(&ParentPath)));
  const VENDOR_DEVICE_PATH Node{kNodeHeader<VENDOR_DEVICE_PATH>, kIp4Config2PageNodeGuid};
  Form.VendorPath = UtilAppendDevicePathNode(ParentPath, &Node.Header).Release();
  if (Form.VendorPath == nullptr) return EFI_OUT_OF_RESOURCES;

  Form.ConfigAccess = {Ip4FormExtractConfig, Ip4FormRouteConfig, Ip4FormCallback};
  RETURN_IF_ERROR(gBS->InstallMultipleProtocolInterfaces(
      &Form.ChildHandle, &EFI_DEVICE_PATH_PROTOCOL::kGuid, Form.VendorPath,
      &EFI_HII_CONFIG_ACCESS_PROTOCOL::kGuid, &Form.ConfigAccess, nullptr));
  void* Binding = nullptr;
  RETURN_IF_ERROR(gBS->OpenProtocol(
      Service.Controller, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::kGuid, &Binding,
      Service.Image, Form.ChildHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));

  Form.HiiHandle = HiiPublishPackages(kIp4Config2FormSetGuid, Form.ChildHandle,
                                      {kIp4Config2Strings, kIp4Config2Forms});
  if (Form.HiiHandle == nullptr) return EFI_OUT_OF_RESOURCES;

  CHAR16* Mac = nullptr;
  if (EFI_ERROR(NetFormatMacText(Service.Controller, Service.Image, &Mac))) {
    return EFI_OUT_OF_RESOURCES;
  }
  const PoolString MacText = PoolString::Adopt(Mac);
  NameThePage(Form, Mac);
  return EFI_SUCCESS;
}

}  // namespace

void Ip4FormForgetSaved(IP4_FORM_SAVED& Saved) {
  FreeIfSet(std::exchange(Saved.ManualAddress, nullptr));
  FreeIfSet(std::exchange(Saved.GatewayAddress, nullptr));
  FreeIfSet(std::exchange(Saved.DnsAddress, nullptr));
  Saved.ManualAddressCount = Saved.GatewayAddressCount = Saved.DnsAddressCount = 0;
}

EFI_STATUS Ip4FormFill(IP4_CONFIG2_STATE* State, IP4_CONFIG2_IFR_NVDATA& Data) {
  const IP4_SERVICE& Service = Ip4ServiceOfConfig(State);
  Data.Configure = Service.DefaultInterface != nullptr && Service.DefaultInterface->Configured;
  if (Data.Configure == 0) return EFI_SUCCESS;
  EFI_IP4_CONFIG2_PROTOCOL& Config = State->Protocol;
  EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyStatic;
  UINTN Size = sizeof(Policy);
  RETURN_IF_ERROR(Config.GetData(&Config, Ip4Config2DataTypePolicy, &Size, &Policy));
  Data.DhcpEnable = Policy == Ip4Config2PolicyDhcp;
  if (Data.DhcpEnable != 0) return EFI_SUCCESS;
  return FillStatic(Config, Data);
}

EFI_STATUS Ip4FormApply(const IP4_CONFIG2_IFR_NVDATA& Data, IP4_CONFIG2_STATE* State) {
  if (Data.Configure == 0) return EFI_SUCCESS;
  EFI_IP4_CONFIG2_PROTOCOL& Config = State->Protocol;
  if (Data.DhcpEnable != 0) {
    State->FormSaved.Policy = Ip4Config2PolicyDhcp;
    EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyDhcp;
    return Config.SetData(&Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
  }
  StaticValues Values;
  RETURN_IF_ERROR(ReadStaticValues(Data, Values));
  RETURN_IF_ERROR(RememberSaved(State->FormSaved, Values));
  return ApplyStatic(Config, Values);
}

EFI_STATUS Ip4FormPublish(IP4_CONFIG2_STATE* State) {
  State->Form.Signature = IP4_FORM_STATE::kSignature;
  const EFI_STATUS Status = PublishSteps(Ip4ServiceOfConfig(State), State->Form);
  if (EFI_ERROR(Status)) Ip4FormUnload(State);
  return Status;
}

void Ip4FormUnload(IP4_CONFIG2_STATE* State) {
  IP4_SERVICE& Service = Ip4ServiceOfConfig(State);
  IP4_FORM_STATE& Form = State->Form;
  if (Form.HiiHandle != nullptr) HiiRemovePackageList(std::exchange(Form.HiiHandle, nullptr));
  if (Form.ChildHandle != nullptr) {
    // Not opened yet after a half-done publication.
    gBS->CloseProtocol(Service.Controller, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::kGuid,
                       Service.Image, Form.ChildHandle);
    gBS->UninstallMultipleProtocolInterfaces(
        Form.ChildHandle, &EFI_DEVICE_PATH_PROTOCOL::kGuid, Form.VendorPath,
        &EFI_HII_CONFIG_ACCESS_PROTOCOL::kGuid, &Form.ConfigAccess, nullptr);
    Form.ChildHandle = nullptr;
  }
  FreeIfSet(std::exchange(Form.VendorPath, nullptr));
  Ip4FormForgetSaved(State->FormSaved);
}
