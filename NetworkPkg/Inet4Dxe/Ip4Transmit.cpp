// Transmit: checks a user's token, builds the header fields, wraps the user's fragments into a
// packet without copying them and hands it to output. The token completes when the last use of
// the user's data goes, or when its time-out runs out.
#include <Library/AllocationLib.h>
#include <Library/MemoryLib.h>
#include <Support/PoolPtr.h>
#include <Support/TplGuard.h>

#include "Ip4Impl.h"

namespace {

// Sends a caller's datagram and tracks its token until the data is no longer in use. The entry
// point checks the token, fills a request from the caller's raw header or from the instance's
// settings, and ties token, instance and packet together in a wrap. Once the packet exists, its
// release callback takes the token off the map, signals the event if the send went through and
// frees the wrap, so success, failure and time-out all end there. The assertion keeps the two
// fragment types interchangeable, as the casts below need.
static_assert(sizeof(EFI_IP4_FRAGMENT_DATA) == sizeof(NET_EXT_FRAGMENT) &&
              offsetof(EFI_IP4_FRAGMENT_DATA, FragmentBuffer) == offsetof(NET_EXT_FRAGMENT, Data));

// The table begins inside the structure and runs on past its declared end, so it is reached by its
// offset.
EFI_IP4_FRAGMENT_DATA* FragmentsOf(EFI_IP4_TRANSMIT_DATA* TxData) {
  return reinterpret_cast<EFI_IP4_FRAGMENT_DATA*>(reinterpret_cast<UINT8*>(TxData) +
                                                  offsetof(EFI_IP4_TRANSMIT_DATA, FragmentTable));
}

// Options fill whole 32-bit words of the header: 5 bytes take 8, 8 stay 8 and 0 stays 0.
UINT32 RoundUp4(UINT32 Value) { return (Value + 3) & ~3U; }

// What the token asks to send, as output takes it.
struct TRANSMIT_REQUEST {
  IP4_HEADER Head;
  UINT8* Options;
  UINT32 OptionsLength;
  UINT32 Gateway;
  EFI_IP4_FRAGMENT_DATA* Fragments;  // From the first that carries data.
  UINT32 FragmentCount;
};

EFI_STATUS CheckFragments(const EFI_IP4_TRANSMIT_DATA* TxData) {
  if (TxData->TotalDataLength == 0 || TxData->FragmentCount == 0) return EFI_INVALID_PARAMETER;
  if (TxData->TotalDataLength > kIp4MaxPacketSize) return EFI_BAD_BUFFER_SIZE;
  auto* Fragments = FragmentsOf(const_cast<EFI_IP4_TRANSMIT_DATA*>(TxData));
  // Summed in 64 bits, so lengths that would wrap a 32-bit sum cannot come out equal to
  // TotalDataLength.
  UINT64 Total = 0;
  for (UINT32 Index = 0; Index < TxData->FragmentCount; ++Index) {
    if (Fragments[Index].FragmentBuffer == nullptr || Fragments[Index].FragmentLength == 0) {
      return EFI_INVALID_PARAMETER;
    }
    Total += Fragments[Index].FragmentLength;
  }
  return Total == TxData->TotalDataLength ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

bool IsClassAToC(UINT32 Address) { return NetIp4AddressClass(Address) <= kIp4AddressClassC; }

EFI_STATUS CheckOverride(const IP4_INTERFACE* Interface, const EFI_IP4_OVERRIDE_DATA& Override) {
  const UINT32 Source = Ip4AddressOf(Override.SourceAddress);
  if (!IsClassAToC(Source) || Source == kIp4AllOnes ||
      Ip4CastOnInterface(Source, Interface) >= kIp4LocalBroadcast) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Gateway = Ip4AddressOf(Override.GatewayAddress);
  // Zero names no gateway, the same value that a request without override data carries, so the
  // checks against the subnet do not apply.
  if (Gateway == 0) return EFI_SUCCESS;
  if (!IsClassAToC(Gateway) || ((Gateway ^ Interface->Address) & Interface->SubnetMask) != 0 ||
      Ip4CastOnInterface(Gateway, Interface) >= kIp4LocalBroadcast) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CheckCookedData(const IP4_INSTANCE* Instance, const EFI_IP4_TRANSMIT_DATA* TxData) {
  if (TxData->OptionsLength > kIp4MaxOptionLength ||
      (TxData->OptionsLength != 0 && TxData->OptionsBuffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (TxData->OptionsLength != 0 &&
      !Ip4OptionsValid(static_cast<const UINT8*>(TxData->OptionsBuffer), TxData->OptionsLength,
                       false)) {
    return EFI_INVALID_PARAMETER;
  }
  if (TxData->OverrideData != nullptr) {
    RETURN_IF_ERROR(CheckOverride(Instance->Interface, *TxData->OverrideData));
  }
  // The padded length counts: with the 20-byte minimum header, 5 bytes of options make a header of
  // 28.
  const UINT32 HeaderLength = kIp4MinHeaderLength + RoundUp4(TxData->OptionsLength);
  if (HeaderLength > kIp4MaxHeaderLength ||
      HeaderLength + TxData->TotalDataLength > kIp4MaxPacketSize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CheckToken(const IP4_INSTANCE* Instance, const EFI_IP4_COMPLETION_TOKEN* Token) {
  if (Token == nullptr || Token->Event == nullptr || Token->Packet.TxData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_IP4_TRANSMIT_DATA* TxData = Token->Packet.TxData;
  RETURN_IF_ERROR(CheckFragments(TxData));
  // Raw data brings its own header, which ReadRawHeader takes apart later, so options and override
  // data are not looked at.
  return Instance->ConfigData.RawData ? EFI_SUCCESS : CheckCookedData(Instance, TxData);
}

bool TokenQueued(IP4_INSTANCE* Instance, const EFI_IP4_COMPLETION_TOKEN* Token) {
  NET_MAP& Map = Instance->TxTokens;
  for (LIST_NODE* Link = Map.Used.ForwardLink; Link != &Map.Used; Link = Link->ForwardLink) {
    auto* Queued = static_cast<EFI_IP4_COMPLETION_TOKEN*>(RecordOf<&NET_MAP_ITEM::Link>(Link).Key);
    // A shared event is refused like a shared token, because the event alone could not tell which
    // of two sends has completed.
    if (Queued == Token || Queued->Event == Token->Event) return true;
  }
  return false;
}

// The caller's header leads the first fragment; its fields are used as they stand. The request
// points into Raw, which holds the options and a table of the data after the header.
EFI_STATUS ReadRawHeader(IP4_INSTANCE* Instance, const EFI_IP4_TRANSMIT_DATA* TxData,
                         IP4_RAW_DATAGRAM& Raw, TRANSMIT_REQUEST& Request) {
  RETURN_IF_ERROR(Ip4RawDatagramFrom(TxData, Instance->Service->MaxPacketSize, &Raw));
  Request.Head = Raw.Head;
  Request.OptionsLength = Raw.OptionsLength;
  Request.Options = Raw.OptionsLength != 0 ? Raw.Options : nullptr;
  Request.Gateway = 0;
  Request.Fragments = reinterpret_cast<EFI_IP4_FRAGMENT_DATA*>(Raw.Fragments);
  Request.FragmentCount = Raw.FragmentCount;
  return EFI_SUCCESS;
}

EFI_STATUS ReadCookedHeader(IP4_INSTANCE* Instance, EFI_IP4_TRANSMIT_DATA* TxData,
                            TRANSMIT_REQUEST& Request) {
  const EFI_IP4_CONFIG_DATA& Config = Instance->ConfigData;
  IP4_HEADER& Head = Request.Head;
  Head = {};
  Head.Destination = Ip4AddressOf(TxData->DestinationAddress);
  bool DontFragment = false;
  // Override data replaces the instance's settings as a whole: a zero field in it is used as it
  // stands and not filled from Config.
  if (const EFI_IP4_OVERRIDE_DATA* Override = TxData->OverrideData) {
    Head.Protocol = Override->Protocol;
    Head.TypeOfService = Override->TypeOfService;
    Head.TimeToLive = Override->TimeToLive;
    DontFragment = Override->DoNotFragment;
    Head.Source = Ip4AddressOf(Override->SourceAddress);
    Request.Gateway = Ip4AddressOf(Override->GatewayAddress);
  } else {
    Head.Protocol = Config.DefaultProtocol;
    Head.TypeOfService = Config.TypeOfService;
    Head.TimeToLive = Config.TimeToLive;
    DontFragment = Config.DoNotFragment;
    Head.Source = Instance->Interface->Address;
    Request.Gateway = 0;
  }
  Head.Fragment = DontFragment ? kIp4HeadDontFragment : 0;
  Request.Options = static_cast<UINT8*>(TxData->OptionsBuffer);
  Request.OptionsLength = TxData->OptionsLength;
  // A datagram that may not be split has to fit into one packet, so it is refused here, before
  // anything is queued.
  if (DontFragment && RoundUp4(TxData->OptionsLength) + TxData->TotalDataLength >
                          Instance->Service->MaxPacketSize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  Request.Fragments = FragmentsOf(TxData);
  Request.FragmentCount = TxData->FragmentCount;
  return EFI_SUCCESS;
}

// The packet carries Wrap as the argument of Ip4TxWrapRelease, which frees it when the last
// reference goes. Wrap is freed here only when no packet came into being.
IP4_TX_WRAP* CreateWrap(IP4_INSTANCE* Instance, EFI_IP4_COMPLETION_TOKEN* Token,
                        TRANSMIT_REQUEST& Request) {
  auto* Wrap = static_cast<IP4_TX_WRAP*>(AllocZeroPool(sizeof(IP4_TX_WRAP)));
  if (Wrap == nullptr) return nullptr;
  Wrap->Instance = Instance;
  Wrap->Token = Token;
  Wrap->Sent = false;
  Wrap->Life = Ip4SecondsOf(Instance->ConfigData.TransmitTimeout);
  Wrap->Packet =
      NetBufFromFragments(reinterpret_cast<NET_EXT_FRAGMENT*>(Request.Fragments),
                          Request.FragmentCount, kIp4HeadRoom, 0, Ip4TxWrapRelease, Wrap);
  if (Wrap->Packet == nullptr) {
    ReleasePool(Wrap);
    return nullptr;
  }
  return Wrap;
}

// Once CreateWrap has succeeded, each failure releases the packet, and that frees Wrap through
// Ip4TxWrapRelease. Neither may be touched after the release.
EFI_STATUS SendRequest(IP4_INSTANCE* Instance, EFI_IP4_COMPLETION_TOKEN* Token,
                       TRANSMIT_REQUEST& Request) {
  IP4_TX_WRAP* Wrap = CreateWrap(Instance, Token, Request);
  if (Wrap == nullptr) return EFI_OUT_OF_RESOURCES;
  // Stored before output, because Ip4TxPacketDone may put the final status there before Ip4Output
  // returns.
  Token->Status = EFI_NOT_READY;
  if (EFI_ERROR(NetMapAppend(&Instance->TxTokens, Token, Wrap))) {
    NetBufRelease(Wrap->Packet);
    return EFI_OUT_OF_RESOURCES;
  }
  // Set before output for a packet that is done at once, whose event must still be signalled. If
  // output fails it is cleared before the release, so the caller gets the error as the return
  // value and no event.
  Wrap->Sent = true;
  const EFI_STATUS Status =
      Ip4Output(Instance->Service, Instance, Wrap->Packet, &Request.Head, Request.Options,
                Request.OptionsLength, Request.Gateway, Ip4TxPacketDone, Wrap);
  if (EFI_ERROR(Status)) {
    Wrap->Sent = false;
    NetBufRelease(Wrap->Packet);
  }
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI Ip4Transmit(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  IP4_INSTANCE& Instance = Ip4InstanceOf(This);
  if (Instance.State != kIp4InstanceConfigured) return EFI_NOT_STARTED;
  // From here to the return no other callback of this level can run, so the map cannot change
  // between the search for a duplicate and the append. The guard lowers the level again on each
  // way out.
  const TplGuard Raised{TPL_CALLBACK};
  if (Ip4InstanceHasNoMapping(&Instance)) return EFI_NO_MAPPING;
  RETURN_IF_ERROR(CheckToken(&Instance, Token));
  // Needs CheckToken before it, since it reads Token->Event.
  if (TokenQueued(&Instance, Token)) return EFI_ACCESS_DENIED;
  EFI_IP4_TRANSMIT_DATA* TxData = Token->Packet.TxData;
  TRANSMIT_REQUEST Request = {};
  if (!Instance.ConfigData.RawData) {
    RETURN_IF_ERROR(ReadCookedHeader(&Instance, TxData, Request));
    return SendRequest(&Instance, Token, Request);
  }
  // The raw table is the driver's own, so the caller's stays as it was.
  IP4_RAW_DATAGRAM Raw = {};
  EFI_STATUS Status = ReadRawHeader(&Instance, TxData, Raw, Request);
  if (!EFI_ERROR(Status)) Status = SendRequest(&Instance, Token, Request);
  // Given back on success and failure alike; the null test covers a read that ended without a
  // table.
  if (Raw.Fragments != nullptr) ReleasePool(Raw.Fragments);
  return Status;
}

void Ip4TxPacketDone(IP4_INSTANCE*, NET_BUF* Packet, EFI_STATUS IoStatus, UINT32, void* Context) {
  auto* Wrap = static_cast<IP4_TX_WRAP*>(Context);
  // The status goes in first: the release may be the last one and signal the event, after which
  // the caller may read or reuse the token.
  Wrap->Token->Status = IoStatus;
  NetBufRelease(Packet);
}

void EFIAPI Ip4TxWrapRelease(void* Arg) {
  auto* Wrap = static_cast<IP4_TX_WRAP*>(Arg);
  if (Wrap->IpSecRecycle != nullptr) gBS->SignalEvent(Wrap->IpSecRecycle);
  // There is no item when NetMapAppend failed. Taking it out before the event is signalled lets
  // the caller's handler send the same token again without EFI_ACCESS_DENIED.
  if (NET_MAP_ITEM* Item = NetMapLookupKey(&Wrap->Instance->TxTokens, Wrap->Token)) {
    NetMapTakeItem(&Wrap->Instance->TxTokens, Item);
  }
  // Clear for a send that did not get through; its caller learns of that from the return value.
  if (Wrap->Sent) {
    gBS->SignalEvent(Wrap->Token->Event);
    NetDispatchDeferred();
  }
  ReleasePool(Wrap);
}

EFI_STATUS Ip4SentTokenTick(NET_MAP*, NET_MAP_ITEM* Item, void*) {
  auto* Wrap = static_cast<IP4_TX_WRAP*>(Item->Value);
  // A life of 0 means no time-out. A life of 2 goes to 1 on one tick and to 0 on the next, which
  // cancels the packet. The cancel may free Wrap, so nothing reads it afterwards.
  if (Wrap->Life > 0 && --Wrap->Life == 0) {
    Ip4InterfaceCancelPacket(Wrap->Instance->Interface, Wrap->Packet, EFI_ABORTED);
  }
  return EFI_SUCCESS;
}

void Ip4TransmitTick(IP4_INSTANCE* Instance) {
  NET_MAP* Map = &Instance->TxTokens;
  if (Map->Count == 0) return;
  // A cancel completes the token and may complete others: look each up again before its turn.
  PoolPtr<void*> Keys{static_cast<void**>(AllocPool(Map->Count * sizeof(void*)))};
  // Without memory for the list this tick is skipped: no life is counted down, and the time-outs
  // run one tick longer.
  if (Keys == nullptr) return;
  UINTN Count = 0;
  for (LIST_NODE* Link = Map->Used.ForwardLink; Link != &Map->Used; Link = Link->ForwardLink) {
    Keys[Count++] = RecordOf<&NET_MAP_ITEM::Link>(Link).Key;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (NET_MAP_ITEM* Item = NetMapLookupKey(Map, Keys[Index]))
      Ip4SentTokenTick(Map, Item, nullptr);
  }
}
