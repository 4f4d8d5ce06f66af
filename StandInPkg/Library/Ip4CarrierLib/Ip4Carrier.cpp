// One IPv4 child with a receive always posted.
#include <Library/AllocationLib.h>
#include <Library/Ip4CarrierLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Support/PoolPtr.h>
#include <Support/TplGuard.h>

namespace {

// One datagram handed to IPv4, freed when it is done with it.
struct Outgoing {
  EFI_IP4_COMPLETION_TOKEN Token;
  EFI_IP4_TRANSMIT_DATA Data;
  EFI_IP4_OVERRIDE_DATA Override;
  // The bytes follow.
};

void EFIAPI OnSent(EFI_EVENT Event, void* Context) {
  gBS->CloseEvent(Event);
  ReleasePool(Context);
}

EFI_SERVICE_BINDING_PROTOCOL* ServiceOf(EFI_HANDLE Controller) {
  void* Binding = nullptr;
  if (EFI_ERROR(
          gBS->HandleProtocol(Controller, &EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid, &Binding))) {
    return nullptr;
  }
  return static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(Binding);
}

}  // namespace

EFI_STATUS Ip4Carrier::Open(EFI_HANDLE Controller, EFI_HANDLE Driver) {
  EFI_SERVICE_BINDING_PROTOCOL* const Service = ServiceOf(Controller);
  if (Service == nullptr) return EFI_UNSUPPORTED;
  EFI_HANDLE Child = nullptr;
  RETURN_IF_ERROR(Service->CreateChild(Service, &Child));
  void* Ip4 = nullptr;
  if (const EFI_STATUS Status = gBS->OpenProtocol(Child, &EFI_IP4_PROTOCOL::kGuid, &Ip4, Driver,
                                                  Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
      EFI_ERROR(Status)) {
    Service->DestroyChild(Service, Child);
    return Status;
  }
  if (const EFI_STATUS Status =
          gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReceived, this, &mReceive.Event);
      EFI_ERROR(Status)) {
    gBS->CloseProtocol(Child, &EFI_IP4_PROTOCOL::kGuid, Driver, Controller);
    Service->DestroyChild(Service, Child);
    return Status;
  }
  mController = Controller;
  mDriver = Driver;
  mHandle = Child;
  mIp4 = static_cast<EFI_IP4_PROTOCOL*>(Ip4);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4Carrier::Configure(const EFI_IP4_CONFIG_DATA* Config, Handler OnDatagram,
                                 void* Context) {
  if (mIp4 == nullptr) return EFI_NOT_STARTED;
  if (Config == nullptr) {
    mConfigured = false;
    mArmed = false;
    mHandler = nullptr;
    return mIp4->Configure(mIp4, nullptr);  // Ends the posted receive with EFI_ABORTED.
  }
  const EFI_STATUS Status = mIp4->Configure(mIp4, Config);
  if (EFI_ERROR(Status) && Status != EFI_NO_MAPPING) return Status;
  mHandler = OnDatagram;
  mContext = Context;
  mConfigured = true;
  mArmed = false;
  // Reconfiguring a configured child cancels its tokens: post the receive again.
  const EFI_STATUS Armed = Arm();
  return EFI_ERROR(Armed) && Armed != EFI_NO_MAPPING ? Armed : Status;
}

EFI_STATUS Ip4Carrier::Arm() {
  if (mArmed) return EFI_SUCCESS;
  mReceive.Status = EFI_NOT_READY;
  mReceive.Packet.RxData = nullptr;
  const EFI_STATUS Status = mIp4->Receive(mIp4, &mReceive);
  mArmed = !EFI_ERROR(Status);
  return Status;
}

EFI_STATUS Ip4Carrier::Send(const EFI_IPv4_ADDRESS& Destination, std::span<const ByteSpan> Pieces,
                            EFI_IP4_OVERRIDE_DATA* Override) {
  if (mIp4 == nullptr || !mConfigured) return EFI_NOT_STARTED;
  Arm();
  UINTN Length = 0;
  for (const ByteSpan Piece : Pieces) Length += Piece.size();
  auto* const Frame = static_cast<Outgoing*>(AllocZeroPool(sizeof(Outgoing) + Length));
  if (Frame == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT8* const Bytes = reinterpret_cast<UINT8*>(Frame + 1);
  UINTN Offset = 0;
  for (const ByteSpan Piece : Pieces) {
    if (!Piece.empty()) CopyMem(Bytes + Offset, Piece.data(), Piece.size());
    Offset += Piece.size();
  }
  Frame->Data.DestinationAddress = Destination;
  if (Override != nullptr) {
    Frame->Override = *Override;
    Frame->Data.OverrideData = &Frame->Override;
  }
  Frame->Data.TotalDataLength = static_cast<UINT32>(Length);
  Frame->Data.FragmentCount = 1;
  EFI_IP4_FRAGMENT_DATA* const Fragments = Frame->Data.FragmentTable;
  Fragments[0] = {static_cast<UINT32>(Length), Bytes};
  Frame->Token.Packet.TxData = &Frame->Data;
  if (const EFI_STATUS Status =
          gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnSent, Frame, &Frame->Token.Event);
      EFI_ERROR(Status)) {
    ReleasePool(Frame);
    return Status;
  }
  const EFI_STATUS Status = mIp4->Transmit(mIp4, &Frame->Token);
  if (EFI_ERROR(Status)) {
    gBS->CloseEvent(Frame->Token.Event);
    ReleasePool(Frame);
  }
  return Status;
}

EFI_STATUS Ip4Carrier::Poll() {
  if (mIp4 == nullptr) return EFI_NOT_STARTED;
  // Without an address the receive could not be posted: try again once it may have come.
  if (mConfigured) Arm();
  const EFI_STATUS Status = mIp4->Poll(mIp4);
  // The receive's notification waits until the level drops below TPL_CALLBACK, which never
  // happens for a caller polling at that level, such as a file system reading an iSCSI disk under
  // its lock: what has come is taken here. The notification then finds nothing to take.
  const TplGuard Guard{TPL_CALLBACK};
  TakeReceived();
  return Status;  // The handler may have freed this carrier.
}

void Ip4Carrier::Close() {
  if (mTaking != nullptr) *mTaking = false;  // A handler is closing it: the loop stops.
  mTaking = nullptr;
  if (mIp4 == nullptr) return;
  mHandler = nullptr;
  if (mConfigured) mIp4->Configure(mIp4, nullptr);
  mConfigured = false;
  gBS->CloseEvent(mReceive.Event);
  mReceive.Event = nullptr;
  gBS->CloseProtocol(mHandle, &EFI_IP4_PROTOCOL::kGuid, mDriver, mController);
  mIp4 = nullptr;
  // The IPv4 driver may be destroying the child already; it answers that with success.
  if (EFI_SERVICE_BINDING_PROTOCOL* const Service = ServiceOf(mController)) {
    Service->DestroyChild(Service, mHandle);
  }
  mHandle = nullptr;
}

void EFIAPI Ip4Carrier::OnReceived(EFI_EVENT, void* Context) {
  static_cast<Ip4Carrier*>(Context)->TakeReceived();
}

// Takes the datagrams that have come, one receive after the other: the IPv4 driver completes a
// receive posted again at once when it holds more. A receive still posted (EFI_NOT_READY) has
// nothing to take; it is the state a notification finds after Poll took its datagram first.
void Ip4Carrier::TakeReceived() {
  if (mTaking != nullptr) return;  // A handler that polls: the loop below takes it.
  bool Open = true;
  mTaking = &Open;
  while (mIp4 != nullptr && mArmed && mReceive.Status != EFI_NOT_READY) {
    mArmed = false;
    EFI_IP4_RECEIVE_DATA* const Data = mReceive.Packet.RxData;
    if (EFI_ERROR(mReceive.Status)) {
      // A receive that failed: give back whatever came with it and post the receive again, or
      // nothing more would arrive. A cancelled one is posted again by the next Configure.
      if (Data != nullptr) gBS->SignalEvent(Data->RecycleSignal);
      if (mConfigured && mReceive.Status != EFI_ABORTED) Arm();
      continue;
    }
    if (Data == nullptr) {
      Arm();
      continue;
    }
    Ip4Datagram Datagram{};
    if (Data->Header != nullptr) {
      Datagram.Source = Data->Header->SourceAddress;
      Datagram.Destination = Data->Header->DestinationAddress;
    }
    // The fragments, in one buffer that outlives the recycle.
    PoolPtr<UINT8> Bytes{static_cast<UINT8*>(AllocPool(Data->DataLength + 1))};
    UINTN Length = 0;
    const EFI_IP4_FRAGMENT_DATA* const Fragments = Data->FragmentTable;
    for (UINT32 Index = 0; Bytes && Index < Data->FragmentCount; ++Index) {
      const UINT32 Size = Fragments[Index].FragmentLength;
      if (Size > Data->DataLength - Length) break;
      CopyMem(Bytes.Get() + Length, Fragments[Index].FragmentBuffer, Size);
      Length += Size;
    }
    gBS->SignalEvent(Data->RecycleSignal);
    const Handler OnDatagram = mHandler;
    void* const HandlerContext = mContext;
    Arm();
    if (Bytes && OnDatagram != nullptr) {
      Datagram.Data = ByteSpan{Bytes.Get(), Length};
      OnDatagram(HandlerContext, Datagram);
      if (!Open) return;  // The handler closed or freed this carrier.
    }
  }
  mTaking = nullptr;
}

UINT32 InternetSum(ByteSpan Bytes, UINT32 Sum) {
  UINTN Index = 0;
  for (; Index + 1 < Bytes.size(); Index += 2) Sum += ReadBe16(Bytes.data() + Index);
  if (Index < Bytes.size()) Sum += static_cast<UINT32>(Bytes[Index]) << 8;
  return Sum;
}

UINT16 InternetChecksum(UINT32 Sum) {
  while ((Sum >> 16) != 0) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return static_cast<UINT16>(~Sum);
}

UINT32 PseudoHeaderSum(const EFI_IPv4_ADDRESS& Source, const EFI_IPv4_ADDRESS& Destination,
                       UINT8 Protocol, UINT16 Length) {
  UINT32 Sum = InternetSum(BytesOf(Source));
  Sum = InternetSum(BytesOf(Destination), Sum);
  return Sum + Protocol + Length;
}
