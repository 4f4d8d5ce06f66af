// ifconfig: lists, renews and sets the IPv4 configuration of the network interfaces.
#include <Library/AllocationLib.h>
#include <Library/ConvertLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>
#include <Support/PoolString.h>
#include <Support/PoolVector.h>

#include "IfconfigInternal.h"
#include "Network1Commands.h"
#include "Network1Strings.h"

UINT32 IfconfigUsedFlags;
UINT32 IfconfigConflictFlags;

namespace {

enum : UINT32 { kList = 1, kSet = 2, kRenew = 3 };

constexpr UINT64 kManualAddressWait = 50'000'000;  // 5 s in 100-ns units.
constexpr UINTN kMaxHwAddressSize = 32;
constexpr UINTN kPollStallUs = 1'000;

constexpr SHELL_PARAM_SPEC kIfconfigFlags[] = {{u"-b", SHELL_PARAM_KIND::Flag},
                                               {u"-l", SHELL_PARAM_KIND::Value},
                                               {u"-r", SHELL_PARAM_KIND::Value},
                                               {u"-c", SHELL_PARAM_KIND::Value},
                                               {u"-s", SHELL_PARAM_KIND::RestValue}};
constexpr SHELL_COMMAND_SHAPE kIfconfig{u"ifconfig", kIfconfigFlags, &gNetwork1Strings,
                                        Network1Str::InvalidArgument};

// One interface as read at the start of the command.
struct IfconfigInterface {
  EFI_HANDLE Handle;
  EFI_IP4_CONFIG2_PROTOCOL* Config;
  EFI_IP4_CONFIG2_INTERFACE_INFO* Info;  // A pool copy.
  UINT32 Policy;
  UINT32 DnsCount;
  EFI_IPv4_ADDRESS* Dns;  // A pool copy, DnsCount entries; null for none.
};

struct IfconfigInterfaces {
  IfconfigInterfaces() = default;
  IfconfigInterfaces(const IfconfigInterfaces&) = delete;
  IfconfigInterfaces& operator=(const IfconfigInterfaces&) = delete;
  ~IfconfigInterfaces() {
    for (IfconfigInterface& Interface : Items) {
      if (Interface.Info != nullptr) ReleasePool(Interface.Info);
      if (Interface.Dns != nullptr) ReleasePool(Interface.Dns);
    }
  }
  PoolVector<IfconfigInterface> Items;
};

// Reads one item of the configuration into a new pool buffer. A size of 0 is no item.
EFI_STATUS IfconfigReadItem(EFI_IP4_CONFIG2_PROTOCOL* Config, EFI_IP4_CONFIG2_DATA_TYPE Type,
                            void** Data, UINTN* Size) {
  *Data = nullptr;
  *Size = 0;
  EFI_STATUS Status = Config->GetData(Config, Type, Size, nullptr);
  if (Status == EFI_NOT_FOUND && Type == Ip4Config2DataTypeDnsServer) {
    *Size = 0;
    return EFI_SUCCESS;
  }
  if (Status == EFI_SUCCESS) return EFI_SUCCESS;
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;
  *Data = AllocZeroPool(*Size);
  if (*Data == nullptr) return EFI_OUT_OF_RESOURCES;
  Status = Config->GetData(Config, Type, Size, *Data);
  if (EFI_ERROR(Status)) {
    ReleasePool(*Data);
    *Data = nullptr;
  }
  return Status;
}

// The interfaces, or the one named Name. A handle whose information reads without a buffer ends
// the walk.
EFI_STATUS IfconfigCollect(const CHAR16* Name, IfconfigInterfaces* List) {
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid,
                                              nullptr, &Count, &Handles);
  // No interface at all is a failure, unlike a name that matches none.
  RETURN_IF_ERROR(Status);
  for (UINTN Index = 0; Index < Count; ++Index) {
    IfconfigInterface Interface{Handles[Index], nullptr, nullptr, 0, 0, nullptr};
    Status = HandleProtocol(Interface.Handle, Interface.Config);
    if (EFI_ERROR(Status)) break;
    UINTN Size = 0;
    Status = Interface.Config->GetData(Interface.Config, Ip4Config2DataTypeInterfaceInfo, &Size,
                                       nullptr);
    if (Status == EFI_SUCCESS) break;
    void* Info = nullptr;
    Status = IfconfigReadItem(Interface.Config, Ip4Config2DataTypeInterfaceInfo, &Info, &Size);
    if (EFI_ERROR(Status)) break;
    Interface.Info = static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO*>(Info);
    if (Name != nullptr && StrCompare(Name, Interface.Info->Name) != 0) {
      ReleasePool(Info);
      continue;
    }
    void* Dns = nullptr;
    Status = IfconfigReadItem(Interface.Config, Ip4Config2DataTypeDnsServer, &Dns, &Size);
    Interface.Dns = static_cast<EFI_IPv4_ADDRESS*>(Dns);
    Interface.DnsCount = static_cast<UINT32>(Size / sizeof(EFI_IPv4_ADDRESS));
    if (!EFI_ERROR(Status)) {
      Size = sizeof(Interface.Policy);
      Status = Interface.Config->GetData(Interface.Config, Ip4Config2DataTypePolicy, &Size,
                                         &Interface.Policy);
    }
    if (!EFI_ERROR(Status)) Status = List->Items.Append(Interface);
    if (EFI_ERROR(Status)) {
      if (Interface.Info != nullptr) ReleasePool(Interface.Info);
      if (Interface.Dns != nullptr) ReleasePool(Interface.Dns);
      break;
    }
    if (Name != nullptr) break;
  }
  ReleasePool(Handles);
  return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
}

void IfconfigPrintAddress(EFI_STRING_ID Id, const EFI_IPv4_ADDRESS& Address) {
  Network1Print(Id, Address.Addr[0], Address.Addr[1], Address.Addr[2], Address.Addr[3]);
}

const CHAR16* IfconfigMediaText(EFI_HANDLE Handle) {
  EFI_STATUS MediaState = EFI_SUCCESS;
  if (EFI_ERROR(gNetwork1MediaState(Handle, &MediaState))) return u"Media state unknown";
  return MediaState == EFI_SUCCESS ? u"Media present" : u"Media disconnected";
}

void IfconfigPrintInterface(const IfconfigInterface& Interface) {
  const EFI_IP4_CONFIG2_INTERFACE_INFO& Info = *Interface.Info;
  Network1Print(Network1Str::Separator);
  Network1Print(Network1Str::Name, Info.Name);
  Network1Print(Network1Str::MediaState, IfconfigMediaText(Interface.Handle));
  Network1Print(Interface.Policy == Ip4Config2PolicyDhcp ? Network1Str::PolicyDhcp
                                                         : Network1Str::PolicyStatic);
  Network1Print(Network1Str::MacAddress);
  ASSERT(Info.HwAddressSize <= kMaxHwAddressSize);
  const UINTN HwSize =
      Info.HwAddressSize <= kMaxHwAddressSize ? Info.HwAddressSize : kMaxHwAddressSize;
  for (UINTN Index = 0; Index < HwSize; ++Index) {
    if (Index != 0) Network1Print(Network1Str::Colon);
    Network1Print(Network1Str::HexByte, Info.HwAddress.Addr[Index]);
  }
  Network1Print(Network1Str::LineEnd);
  Network1Print(Network1Str::StationAddress);
  IfconfigPrintAddress(Network1Str::DottedAddress, Info.StationAddress);
  Network1Print(Network1Str::SubnetMask);
  IfconfigPrintAddress(Network1Str::DottedAddress, Info.SubnetMask);
  EFI_IPv4_ADDRESS Gateway{};
  for (UINT32 Index = 0; Index < Info.RouteTableSize; ++Index) {
    const EFI_IP4_ROUTE_TABLE& Route = Info.RouteTable[Index];
    if (IsZeroBuffer(&Route.SubnetAddress, 4) && IsZeroBuffer(&Route.SubnetMask, 4)) {
      Gateway = Route.GatewayAddress;
    }
  }
  Network1Print(Network1Str::DefaultGateway);
  IfconfigPrintAddress(Network1Str::DottedAddress, Gateway);
  Network1Print(Network1Str::Routes, Info.RouteTableSize);
  for (UINT32 Index = 0; Index < Info.RouteTableSize; ++Index) {
    const EFI_IP4_ROUTE_TABLE& Route = Info.RouteTable[Index];
    Network1Print(Network1Str::RouteEntry, Index);
    const EFI_IPv4_ADDRESS* const Fields[] = {&Route.SubnetAddress, &Route.SubnetMask,
                                              &Route.GatewayAddress};
    const CHAR16* const Labels[] = {u"Subnet ", u"Netmask", u"Gateway"};
    for (UINTN Field = 0; Field < 3; ++Field) {
      const UINT8* const Bytes = Fields[Field]->Addr;
      Network1Print(Network1Str::RouteField, Labels[Field], Bytes[0], Bytes[1], Bytes[2], Bytes[3]);
    }
  }
  Network1Print(Network1Str::DnsServers);
  for (UINT32 Index = 0; Index < Interface.DnsCount; ++Index) {
    IfconfigPrintAddress(Network1Str::DnsAddress, Interface.Dns[Index]);
    Network1Print(Network1Str::LineEnd);
  }
}

SHELL_STATUS IfconfigList(const IfconfigInterfaces& List) {
  if (List.Items.empty()) Network1Print(Network1Str::InvalidName);
  for (const IfconfigInterface& Interface : List.Items) {
    IfconfigPrintInterface(Interface);
    if (ShellLibBreakRequested()) return SHELL_ABORTED;
  }
  Network1Print(Network1Str::Separator);
  return SHELL_SUCCESS;
}

EFI_STATUS IfconfigSetPolicy(const IfconfigInterface& Interface, EFI_IP4_CONFIG2_POLICY Policy) {
  return Interface.Config->SetData(Interface.Config, Ip4Config2DataTypePolicy, sizeof(Policy),
                                   &Policy);
}

SHELL_STATUS IfconfigRenew(const IfconfigInterfaces& List, const CHAR16* Name) {
  if (List.Items.empty()) Network1Print(Network1Str::InvalidName);
  for (const IfconfigInterface& Interface : List.Items) {
    EFI_STATUS Status = EFI_SUCCESS;
    if (Name != nullptr && StrCompare(Name, Interface.Info->Name) == 0) {
      Status = IfconfigSetPolicy(Interface, Ip4Config2PolicyStatic);
    }
    if (!EFI_ERROR(Status)) Status = IfconfigSetPolicy(Interface, Ip4Config2PolicyDhcp);
    if (EFI_ERROR(Status)) {
      Network1Print(Network1Str::AccessDenied, u"ifconfig");
      return SHELL_ACCESS_DENIED;
    }
  }
  return SHELL_SUCCESS;
}

void EFIAPI IfconfigSetFlag(EFI_EVENT, void* Flag) { *static_cast<volatile BOOLEAN*>(Flag) = true; }

// The words of a set request and the events it waits with.
struct IfconfigSetState {
  const IfconfigInterface& Interface;
  std::span<CHAR16* const> Words;
  UINTN Next;
  EFI_EVENT Timer;
  EFI_EVENT Changed;
  volatile BOOLEAN AddressChanged;
};

bool IfconfigReadIp(const CHAR16* Word, EFI_IPv4_ADDRESS* Address) {
  if (!EFI_ERROR(StrToIpv4Address(Word, nullptr, Address))) return true;
  Network1Print(Network1Str::InvalidAddress, Word);
  return false;
}

// Sets the manual address and waits up to 5 seconds for it to be applied.
EFI_STATUS IfconfigApplyAddress(IfconfigSetState& State, EFI_IP4_CONFIG2_MANUAL_ADDRESS& Address) {
  EFI_IP4_CONFIG2_PROTOCOL* const Config = State.Interface.Config;
  State.AddressChanged = false;
  RETURN_IF_ERROR(
      Config->RegisterDataNotify(Config, Ip4Config2DataTypeManualAddress, State.Changed));
  EFI_STATUS Status =
      Config->SetData(Config, Ip4Config2DataTypeManualAddress, sizeof(Address), &Address);
  if (Status == EFI_NOT_READY) {
    gBS->SetTimer(State.Timer, TimerRelative, kManualAddressWait);
    while (gBS->CheckEvent(State.Timer) == EFI_NOT_READY) {
      if (State.AddressChanged) {
        Status = EFI_SUCCESS;
        break;
      }
      gBS->Stall(kPollStallUs);
    }
    gBS->SetTimer(State.Timer, TimerCancel, 0);
  }
  Config->UnregisterDataNotify(Config, Ip4Config2DataTypeManualAddress, State.Changed);
  return Status;
}

SHELL_STATUS IfconfigSetStatic(IfconfigSetState& State) {
  const CHAR16* Texts[3] = {};
  for (const CHAR16*& Text : Texts) {
    if (State.Next >= State.Words.size()) {
      Network1Print(Network1Str::LackOption);
      return SHELL_INVALID_PARAMETER;
    }
    Text = State.Words[State.Next++];
  }
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{};
  EFI_IPv4_ADDRESS Gateway{};
  if (!IfconfigReadIp(Texts[0], &Manual.Address) || !IfconfigReadIp(Texts[1], &Manual.SubnetMask) ||
      !IfconfigReadIp(Texts[2], &Gateway)) {
    return SHELL_INVALID_PARAMETER;
  }
  if (!IfconfigGatewayValid(IfconfigHostOrder(Manual.SubnetMask), IfconfigHostOrder(Gateway))) {
    Network1Print(Network1Str::InvalidGateway, Texts[2]);
    return SHELL_INVALID_PARAMETER;
  }
  if (EFI_ERROR(IfconfigSetPolicy(State.Interface, Ip4Config2PolicyStatic))) {
    Network1Print(Network1Str::AccessDenied, u"ifconfig");
    return SHELL_ACCESS_DENIED;
  }
  EFI_IP4_CONFIG2_PROTOCOL* const Config = State.Interface.Config;
  EFI_STATUS Status = IfconfigApplyAddress(State, Manual);
  if (!EFI_ERROR(Status)) {
    Status = Config->SetData(Config, Ip4Config2DataTypeGateway, sizeof(Gateway), &Gateway);
  }
  if (EFI_ERROR(Status)) {
    Network1Print(Network1Str::SetAddressFailed);
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS IfconfigSetDns(IfconfigSetState& State) {
  const UINTN Count = State.Words.size() - State.Next;
  if (Count == 0) {
    Network1Print(Network1Str::LackOption);
    return SHELL_INVALID_PARAMETER;
  }
  PoolVector<EFI_IPv4_ADDRESS> Servers;
  if (EFI_ERROR(Servers.Resize(Count))) {
    Network1Print(Network1Str::OutOfMemory, u"ifconfig");
    return SHELL_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (!IfconfigReadIp(State.Words[State.Next + Index], &Servers[Index])) {
      return SHELL_INVALID_PARAMETER;
    }
  }
  State.Next = State.Words.size();
  EFI_IP4_CONFIG2_PROTOCOL* const Config = State.Interface.Config;
  if (EFI_ERROR(Config->SetData(Config, Ip4Config2DataTypeDnsServer,
                                Count * sizeof(EFI_IPv4_ADDRESS), Servers.data()))) {
    Network1Print(Network1Str::AccessDenied, u"ifconfig");
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS IfconfigSetWords(IfconfigSetState& State) {
  while (State.Next < State.Words.size()) {
    const CHAR16* const Word = State.Words[State.Next++];
    switch (IfconfigCheckOption(Word)) {
      case kIfconfigDuplicate:
        Network1Print(Network1Str::DuplicateOption, Word);
        continue;
      case kIfconfigConflict:
        Network1Print(Network1Str::ConflictOption, Word);
        continue;
      case kIfconfigNotKeyword:
        if (ShellLibStriColl(Word, u"PERMANENT") == 0) {
          Network1Print(Network1Str::Unsupported, u"PERMANENT");
          return SHELL_SUCCESS;
        }
        Network1Print(Network1Str::UnknownOption, Word);
        continue;
      default:
        break;
    }
    SHELL_STATUS Result = SHELL_SUCCESS;
    if (StrCompare(Word, u"dhcp") == 0) {
      if (EFI_ERROR(IfconfigSetPolicy(State.Interface, Ip4Config2PolicyDhcp))) {
        Network1Print(Network1Str::AccessDenied, u"ifconfig");
        Result = SHELL_ACCESS_DENIED;
      }
    } else if (StrCompare(Word, u"static") == 0) {
      Result = IfconfigSetStatic(State);
    } else {
      return IfconfigSetDns(State);
    }
    if (Result != SHELL_SUCCESS) return Result;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS IfconfigSet(const IfconfigInterfaces& List, std::span<CHAR16* const> Words) {
  if (List.Items.empty()) {
    Network1Print(Network1Str::InvalidName);
    return SHELL_INVALID_PARAMETER;
  }
  IfconfigUsedFlags = 0;
  IfconfigConflictFlags = 0;
  IfconfigSetState State{List.Items[0], Words, 0, nullptr, nullptr, false};
  EFI_STATUS Status = gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &State.Timer);
  if (!EFI_ERROR(Status)) {
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, IfconfigSetFlag,
                              const_cast<BOOLEAN*>(&State.AddressChanged), &State.Changed);
  }
  SHELL_STATUS Result = SHELL_ACCESS_DENIED;
  if (EFI_ERROR(Status)) {
    Network1Print(Network1Str::AccessDenied, u"ifconfig");
  } else {
    Result = IfconfigSetWords(State);
  }
  if (State.Changed != nullptr) gBS->CloseEvent(State.Changed);
  if (State.Timer != nullptr) gBS->CloseEvent(State.Timer);
  return Result;
}

// The words of the -s value, split at every blank; the first is the interface name.
EFI_STATUS IfconfigSplit(PoolString& Copy, PoolVector<CHAR16*>& Words) {
  CHAR16* Start = Copy.Get();
  for (CHAR16* Cursor = Start;; ++Cursor) {
    if (*Cursor != u' ' && *Cursor != u'\0') continue;
    const bool End = *Cursor == u'\0';
    *Cursor = u'\0';
    RETURN_IF_ERROR(Words.Append(Start));
    if (End) return EFI_SUCCESS;
    Start = Cursor + 1;
  }
}

SHELL_STATUS IfconfigRun(const ShellParamPackage& Params) {
  if (Params.HasFlag(u"-c")) {
    Network1Print(Network1Str::Unsupported, u"-c");
    return SHELL_INVALID_PARAMETER;
  }
  const UINTN Operations =
      UINTN{Params.HasFlag(u"-l")} + Params.HasFlag(u"-r") + Params.HasFlag(u"-s");
  if (Operations == 0) {
    Network1Print(Network1Str::FlagsLack);
    return SHELL_INVALID_PARAMETER;
  }
  if (Operations > 1) {
    Network1Print(Network1Str::ParametersConflict, u"ifconfig");
    return SHELL_INVALID_PARAMETER;
  }
  const UINT32 Operation = Params.HasFlag(u"-l") ? kList : Params.HasFlag(u"-r") ? kRenew : kSet;
  const CHAR16* Name = Params.Value(Operation == kList ? u"-l" : u"-r");
  PoolString Copy;
  PoolVector<CHAR16*> Words;
  if (Operation == kSet) {
    const CHAR16* const Value = Params.Value(u"-s");
    if (Value == nullptr) {
      Network1Print(Network1Str::LackName);
      return SHELL_INVALID_PARAMETER;
    }
    // An empty value names no interface; like a name alone it lacks the option.
    if (Value[0] == u'\0') {
      Network1Print(Network1Str::LackOption);
      return SHELL_INVALID_PARAMETER;
    }
    Copy = PoolString::CopyOf(Value);
    if (!Copy || EFI_ERROR(IfconfigSplit(Copy, Words))) {
      Network1Print(Network1Str::OutOfMemory, u"ifconfig");
      return SHELL_OUT_OF_RESOURCES;
    }
    if (Words.size() < 2) {
      Network1Print(Network1Str::LackOption);
      return SHELL_INVALID_PARAMETER;
    }
    Name = Words[0];
  }
  IfconfigInterfaces List;
  if (EFI_ERROR(IfconfigCollect(Name, &List))) return SHELL_NOT_FOUND;
  switch (Operation) {
    case kList:
      return IfconfigList(List);
    case kRenew:
      return IfconfigRenew(List, Name);
    default:
      return IfconfigSet(List, std::span{Words}.subspan(1));
  }
}

}  // namespace

UINT32 IfconfigCheckOption(const CHAR16* Word) {
  for (const IfconfigKeyword& Keyword : kIfconfigKeywords) {
    if (StrCompare(Word, Keyword.Word) != 0) continue;
    if ((IfconfigUsedFlags & Keyword.UseBit) != 0) return kIfconfigDuplicate;
    if ((IfconfigConflictFlags & Keyword.ConflictBit) != 0) return kIfconfigConflict;
    IfconfigUsedFlags |= Keyword.UseBit;
    IfconfigConflictFlags |= Keyword.ConflictBit;
    return kIfconfigAccepted;
  }
  return kIfconfigNotKeyword;
}

bool IfconfigGatewayValid(UINT32 Mask, UINT32 Gateway) {
  if (Mask == 0 || Mask == 0xFFFFFFFF) return true;
  if (Gateway == 0 || Gateway == 0xFFFFFFFF) return false;
  for (UINT32 Prefix = 1; Prefix <= 30; ++Prefix) {
    if (Mask != ~(0xFFFFFFFFU >> Prefix)) continue;
    const UINT32 Host = Gateway & ~Mask;
    return Host != 0 && Host != ~Mask;
  }
  return true;
}

UINT32 IfconfigHostOrder(const EFI_IPv4_ADDRESS& Address) {
  return static_cast<UINT32>(Address.Addr[0]) << 24 | static_cast<UINT32>(Address.Addr[1]) << 16 |
         static_cast<UINT32>(Address.Addr[2]) << 8 | Address.Addr[3];
}

SHELL_STATUS EFIAPI ShellCmdIfconfig(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kIfconfig, IfconfigRun);
}
