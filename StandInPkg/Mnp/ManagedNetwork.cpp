// Children, services and the shared interface.
#include "ManagedNetwork.h"

#include <algorithm>

#include <Base/Address.h>
#include <Library/AllocationLib.h>
#include <Library/DeviceDriverLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Support/TplGuard.h>

namespace {

constexpr UINT32 kMacSize = 6;
constexpr UINT32 kMinimumFrame = 60;
constexpr UINTN kTransmitRetries = 1000;
constexpr UINTN kRetryMicroseconds = 10;
// A caller of Poll waits on the network and may spend its time there. The poll of the timer leaves
// the console most of its tick: what it does not take waits in the card's ring, and what the ring
// cannot hold the card drops.
constexpr UINTN kFramesPerPoll = 64;
constexpr UINTN kFramesPerTick = 32;

UINT16 ReadBigEndian16(const UINT8* Bytes) { return static_cast<UINT16>(Bytes[0] << 8 | Bytes[1]); }

void WriteBigEndian16(UINT8* Bytes, UINT16 Value) {
  Bytes[0] = static_cast<UINT8>(Value >> 8);
  Bytes[1] = static_cast<UINT8>(Value);
}

bool IsSameMac(const UINT8* Left, const UINT8* Right) {
  return CompareMem(Left, Right, kMacSize) == 0;
}

void EFIAPI RecycleFrame(EFI_EVENT Event, void* Context) {
  gBS->CloseEvent(Event);
  ReleasePool(Context);
}

void FreeQueuedFrame(MnpFrame& Frame) {
  gBS->CloseEvent(Frame.RxData.RecycleEvent);
  ReleasePool(&Frame);
}

}  // namespace

// ---- Children ----

MnpChild::~MnpChild() { Reset(); }

// Ends every token with EFI_ABORTED, drops the queued frames and leaves the groups.
void MnpChild::Reset() {
  while (!mReceiveTokens.empty()) {
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN* const Token = mReceiveTokens[0];
    mReceiveTokens.Erase(0);
    Token->Status = EFI_ABORTED;
    gBS->SignalEvent(Token->Event);
  }
  while (MnpFrame* const Frame = mQueued.First()) {
    mQueued.Remove(*Frame);
    FreeQueuedFrame(*Frame);
  }
  mQueuedCount = 0;
  mGroups.Clear();
  mConfigured = false;
}

EFI_STATUS MnpChild::GetModeData(EFI_MANAGED_NETWORK_CONFIG_DATA* Config,
                                 EFI_SIMPLE_NETWORK_MODE* Mode) {
  const TplGuard Guard{TPL_CALLBACK};
  if (Config != nullptr) *Config = mConfig;
  if (Mode != nullptr) {
    EFI_SIMPLE_NETWORK_PROTOCOL& Snp = mService.Device().Snp();
    UINT32 Interrupts = 0;
    Snp.GetStatus(&Snp, &Interrupts, nullptr);  // Brings MediaPresent up to date.
    *Mode = *Snp.Mode;
  }
  return mConfigured ? EFI_SUCCESS : EFI_NOT_STARTED;
}

EFI_STATUS MnpChild::Configure(const EFI_MANAGED_NETWORK_CONFIG_DATA* Config) {
  {
    const TplGuard Guard{TPL_CALLBACK};
    if (Config == nullptr) {
      Reset();
      mConfig = {};
    } else {
      mConfig = *Config;
      mConfigured = true;
    }
    mService.Device().UpdateFilters();
  }
  mService.Device().DispatchDeferred();
  return EFI_SUCCESS;
}

EFI_STATUS MnpChild::McastIpToMac(BOOLEAN Ipv6, const EFI_IP_ADDRESS* Ip, EFI_MAC_ADDRESS* Mac) {
  if (Ip == nullptr || Mac == nullptr) return EFI_INVALID_PARAMETER;
  if (!mConfigured) return EFI_NOT_STARTED;
  *Mac = {};
  if (Ipv6) {
    if (Ip->v6.Addr[0] != 0xFF) return EFI_INVALID_PARAMETER;
    Mac->Addr[0] = Mac->Addr[1] = 0x33;
    CopyMem(&Mac->Addr[2], &Ip->v6.Addr[12], 4);
    return EFI_SUCCESS;
  }
  if ((Ip->v4.Addr[0] & 0xF0) != 0xE0) return EFI_INVALID_PARAMETER;
  const UINT8 Bytes[] = {
      0x01, 0x00, 0x5E, static_cast<UINT8>(Ip->v4.Addr[1] & 0x7F), Ip->v4.Addr[2], Ip->v4.Addr[3]};
  CopyMem(Mac->Addr, Bytes, sizeof Bytes);
  return EFI_SUCCESS;
}

EFI_STATUS MnpChild::Groups(BOOLEAN Join, const EFI_MAC_ADDRESS* Mac) {
  if (Join && Mac == nullptr) return EFI_INVALID_PARAMETER;
  if (Mac != nullptr && (Mac->Addr[0] & 1) == 0) return EFI_INVALID_PARAMETER;
  const TplGuard Guard{TPL_CALLBACK};
  if (!mConfigured) return EFI_NOT_STARTED;
  if (!mConfig.EnableMulticastReceive) return EFI_INVALID_PARAMETER;
  if (Mac == nullptr) {
    mGroups.Clear();
    mService.Device().UpdateFilters();
    return EFI_SUCCESS;
  }
  const auto Found = std::find_if(mGroups.begin(), mGroups.end(), [&](const EFI_MAC_ADDRESS& Each) {
    return IsSameMac(Each.Addr, Mac->Addr);
  });
  if (Join) {
    if (Found != mGroups.end()) return EFI_ALREADY_STARTED;
    EFI_MAC_ADDRESS Group{};
    CopyMem(Group.Addr, Mac->Addr, kMacSize);
    RETURN_IF_ERROR(mGroups.Append(Group));
  } else {
    if (Found == mGroups.end()) return EFI_NOT_FOUND;
    mGroups.Erase(static_cast<UINTN>(Found - mGroups.begin()));
  }
  mService.Device().UpdateFilters();
  return EFI_SUCCESS;
}

EFI_STATUS MnpChild::Transmit(EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token) {
  if (Token == nullptr || Token->Event == nullptr || Token->Packet.TxData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_MANAGED_NETWORK_TRANSMIT_DATA& Data = *Token->Packet.TxData;
  const bool HasHeader = Data.DestinationAddress == nullptr;
  if (Data.FragmentCount == 0 ||
      (HasHeader ? Data.HeaderLength != MnpDevice::kHeaderSize : Data.HeaderLength != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // The table has FragmentCount entries, past its declared one.
  const EFI_MANAGED_NETWORK_FRAGMENT_DATA* const Fragments = &Data.FragmentTable[0];
  UINT64 Total = 0;
  for (UINTN Index = 0; Index < Data.FragmentCount; ++Index) {
    if (Fragments[Index].FragmentLength == 0 || Fragments[Index].FragmentBuffer == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Total += Fragments[Index].FragmentLength;
  }
  if (Total != UINT64{Data.HeaderLength} + Data.DataLength) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status;
  {
    const TplGuard Guard{TPL_CALLBACK};
    if (!mConfigured) return EFI_NOT_STARTED;
    if (Data.DataLength > mService.Device().Snp().Mode->MaxPacketSize) return EFI_INVALID_PARAMETER;
    if (Holds(Token)) return EFI_ACCESS_DENIED;
    Status = mService.Device().Send(mService, Data);
    if (!EFI_ERROR(Status)) {
      Token->Status = EFI_SUCCESS;
      gBS->SignalEvent(Token->Event);
    }
  }
  mService.Device().DispatchDeferred();
  return Status;
}

bool MnpChild::Holds(const EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token) const {
  return std::find(mReceiveTokens.begin(), mReceiveTokens.end(), Token) != mReceiveTokens.end();
}

void MnpChild::CompleteReceive(EFI_MANAGED_NETWORK_COMPLETION_TOKEN& Token, MnpFrame& Frame) {
  Token.Packet.RxData = &Frame.RxData;
  Token.Status = EFI_SUCCESS;
  gBS->SignalEvent(Token.Event);
}

EFI_STATUS MnpChild::Receive(EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token) {
  if (Token == nullptr || Token->Event == nullptr) return EFI_INVALID_PARAMETER;
  {
    const TplGuard Guard{TPL_CALLBACK};
    if (!mConfigured) return EFI_NOT_STARTED;
    if (Holds(Token)) return EFI_ACCESS_DENIED;
    if (MnpFrame* const Frame = mQueued.First()) {
      mQueued.Remove(*Frame);
      --mQueuedCount;
      CompleteReceive(*Token, *Frame);
    } else {
      RETURN_IF_ERROR(mReceiveTokens.Append(Token));
      return EFI_SUCCESS;
    }
  }
  mService.Device().DispatchDeferred();
  return EFI_SUCCESS;
}

// Transmit tokens end inside Transmit, so only receive tokens can be cancelled.
EFI_STATUS MnpChild::Cancel(EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token) {
  EFI_STATUS Status = EFI_SUCCESS;
  {
    const TplGuard Guard{TPL_CALLBACK};
    if (!mConfigured) return EFI_NOT_STARTED;
    bool Found = false;
    for (UINTN Index = 0; Index < mReceiveTokens.size();) {
      EFI_MANAGED_NETWORK_COMPLETION_TOKEN* const Each = mReceiveTokens[Index];
      if (Token != nullptr && Each != Token) {
        ++Index;
        continue;
      }
      mReceiveTokens.Erase(Index);
      Each->Status = EFI_ABORTED;
      gBS->SignalEvent(Each->Event);
      Found = true;
      if (Token != nullptr) break;
    }
    if (Token != nullptr && !Found) Status = EFI_NOT_FOUND;
  }
  mService.Device().DispatchDeferred();
  return Status;
}

EFI_STATUS MnpChild::Poll() {
  EFI_STATUS Status;
  {
    const TplGuard Guard{TPL_CALLBACK};
    if (!mConfigured) return EFI_NOT_STARTED;
    Status = mService.Device().PollOnce(kFramesPerPoll);
  }
  mService.Device().DispatchDeferred();
  return Status;
}

bool MnpChild::Wants(UINT16 Type, const UINT8* Destination, bool IsBroadcast, bool IsMulticast,
                     bool IsOurs) const {
  if (!mConfigured || IsDestroyed) return false;
  if (mConfig.ProtocolTypeFilter != 0 && mConfig.ProtocolTypeFilter != Type) return false;
  if (mConfig.EnablePromiscuousReceive) return true;
  if (IsBroadcast) return mConfig.EnableBroadcastReceive;
  if (IsMulticast) {
    return mConfig.EnableMulticastReceive &&
           std::any_of(mGroups.begin(), mGroups.end(), [&](const EFI_MAC_ADDRESS& Each) {
             return IsSameMac(Each.Addr, Destination);
           });
  }
  return IsOurs && mConfig.EnableUnicastReceive;
}

void MnpChild::Deliver(const UINT8* Bytes, UINT32 Length, UINT16 Type, bool IsBroadcast,
                       bool IsMulticast, bool IsPromiscuous) {
  if (mReceiveTokens.empty() && mQueuedCount >= kMaxQueuedFrames) return;  // Dropped.
  auto* const Frame = static_cast<MnpFrame*>(AllocZeroPool(sizeof(MnpFrame) + Length));
  if (Frame == nullptr) return;
  UINT8* const Copy = Frame->Bytes();
  CopyMem(Copy, Bytes, Length);
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecycleFrame, Frame,
                                 &Frame->RxData.RecycleEvent))) {
    ReleasePool(Frame);
    return;
  }
  EFI_MANAGED_NETWORK_RECEIVE_DATA& Data = Frame->RxData;
  if (mConfig.EnableReceiveTimestamps) gRT->GetTime(&Data.Timestamp, nullptr);
  Data.PacketLength = Length;
  Data.HeaderLength = MnpDevice::kHeaderSize;
  Data.AddressLength = kMacSize;
  Data.DataLength = Length - MnpDevice::kHeaderSize;
  Data.BroadcastFlag = IsBroadcast;
  Data.MulticastFlag = IsMulticast;
  Data.PromiscuousFlag = IsPromiscuous;
  Data.ProtocolType = Type;
  Data.DestinationAddress = Copy;
  Data.SourceAddress = Copy + kMacSize;
  Data.MediaHeader = Copy;
  Data.PacketData = Copy + MnpDevice::kHeaderSize;
  if (!mReceiveTokens.empty()) {
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN* const Token = mReceiveTokens[0];
    mReceiveTokens.Erase(0);
    CompleteReceive(*Token, *Frame);
    return;
  }
  mQueued.PushBack(*Frame);
  ++mQueuedCount;
}

// ---- Services ----

EFI_STATUS EFIAPI MnpService::OnCreateChild(EFI_SERVICE_BINDING_PROTOCOL* This,
                                            EFI_HANDLE* ChildHandle) {
  auto* const Binding = static_cast<EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL*>(This);
  return RecordOf<&MnpService::Binding>(Binding).CreateChild(ChildHandle);
}

EFI_STATUS EFIAPI MnpService::OnDestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This,
                                             EFI_HANDLE ChildHandle) {
  auto* const Binding = static_cast<EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL*>(This);
  return RecordOf<&MnpService::Binding>(Binding).DestroyChild(ChildHandle);
}

MnpService::~MnpService() { Uninstall(); }

EFI_STATUS MnpService::Install(EFI_HANDLE InterfaceHandle, PoolDevicePath Path) {
  Binding.CreateChild = OnCreateChild;
  Binding.DestroyChild = OnDestroyChild;
  mPath = std::move(Path);
  if (!mPath) {
    mHandle = InterfaceHandle;
    return gBS->InstallMultipleProtocolInterfaces(
        &mHandle, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::kGuid, &Binding, nullptr);
  }
  RETURN_IF_ERROR(gBS->InstallMultipleProtocolInterfaces(
      &mHandle, &EFI_DEVICE_PATH_PROTOCOL::kGuid, mPath.Get(),
      &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::kGuid, &Binding, nullptr));
  // The VLAN handle is a child of the interface.
  void* Snp = nullptr;
  const EFI_STATUS Status =
      gBS->OpenProtocol(mDevice.Controller(), &EFI_SIMPLE_NETWORK_PROTOCOL::kGuid, &Snp,
                        mDevice.DriverHandle(), mHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    gBS->UninstallMultipleProtocolInterfaces(mHandle, &EFI_DEVICE_PATH_PROTOCOL::kGuid, mPath.Get(),
                                             &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::kGuid,
                                             &Binding, nullptr);
    mHandle = nullptr;
  }
  return Status;
}

EFI_STATUS MnpService::Uninstall() {
  if (mHandle == nullptr) return EFI_SUCCESS;
  // The drivers above let go first and destroy their own children.
  EFI_STATUS Status;
  if (IsVlan()) {
    gBS->CloseProtocol(mDevice.Controller(), &EFI_SIMPLE_NETWORK_PROTOCOL::kGuid,
                       mDevice.DriverHandle(), mHandle);
    Status = gBS->UninstallMultipleProtocolInterfaces(
        mHandle, &EFI_DEVICE_PATH_PROTOCOL::kGuid, mPath.Get(),
        &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::kGuid, &Binding, nullptr);
    if (EFI_ERROR(Status)) {
      void* Snp = nullptr;
      gBS->OpenProtocol(mDevice.Controller(), &EFI_SIMPLE_NETWORK_PROTOCOL::kGuid, &Snp,
                        mDevice.DriverHandle(), mHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    }
  } else {
    Status = gBS->UninstallMultipleProtocolInterfaces(
        mHandle, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::kGuid, &Binding, nullptr);
  }
  if (EFI_ERROR(Status)) return Status;
  while (MnpChild* const Child = mChildren.First()) {
    if (EFI_ERROR(DestroyChild(Child->Handle))) break;
  }
  mHandle = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS MnpService::CreateChild(EFI_HANDLE* ChildHandle) {
  if (ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  auto Child = MakePool<MnpChild>(*this);
  if (!Child) return EFI_OUT_OF_RESOURCES;
  constexpr auto kSelf = &MnpChild::Protocol;
  EFI_MANAGED_NETWORK_PROTOCOL& Protocol = Child->Protocol;
  Protocol.GetModeData = Forward<kSelf, &MnpChild::GetModeData>;
  Protocol.Configure = Forward<kSelf, &MnpChild::Configure>;
  Protocol.McastIpToMac = Forward<kSelf, &MnpChild::McastIpToMac>;
  Protocol.Groups = Forward<kSelf, &MnpChild::Groups>;
  Protocol.Transmit = Forward<kSelf, &MnpChild::Transmit>;
  Protocol.Receive = Forward<kSelf, &MnpChild::Receive>;
  Protocol.Cancel = Forward<kSelf, &MnpChild::Cancel>;
  Protocol.Poll = Forward<kSelf, &MnpChild::Poll>;
  EFI_HANDLE Handle = *ChildHandle;
  RETURN_IF_ERROR(gBS->InstallMultipleProtocolInterfaces(
      &Handle, &EFI_MANAGED_NETWORK_PROTOCOL::kGuid, &Protocol, nullptr));
  // The child is a child of the interface in the driver model.
  void* Snp = nullptr;
  if (const EFI_STATUS Status =
          gBS->OpenProtocol(mDevice.Controller(), &EFI_SIMPLE_NETWORK_PROTOCOL::kGuid, &Snp,
                            mDevice.DriverHandle(), Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      EFI_ERROR(Status)) {
    gBS->UninstallMultipleProtocolInterfaces(Handle, &EFI_MANAGED_NETWORK_PROTOCOL::kGuid,
                                             &Protocol, nullptr);
    return Status;
  }
  Child->Handle = *ChildHandle = Handle;
  const TplGuard Guard{TPL_CALLBACK};
  mChildren.PushBack(*Child.Release());
  return EFI_SUCCESS;
}

EFI_STATUS MnpService::DestroyChild(EFI_HANDLE ChildHandle) {
  if (ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  MnpChild* Child;
  {
    const TplGuard Guard{TPL_CALLBACK};
    Child = mChildren.FindIf([&](const MnpChild& Each) { return Each.Handle == ChildHandle; });
    if (Child == nullptr) return EFI_UNSUPPORTED;
    if (Child->IsDestroyed) return EFI_SUCCESS;
    Child->IsDestroyed = true;
  }
  gBS->CloseProtocol(mDevice.Controller(), &EFI_SIMPLE_NETWORK_PROTOCOL::kGuid,
                     mDevice.DriverHandle(), ChildHandle);
  if (const EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
          ChildHandle, &EFI_MANAGED_NETWORK_PROTOCOL::kGuid, &Child->Protocol, nullptr);
      EFI_ERROR(Status)) {
    void* Snp = nullptr;
    gBS->OpenProtocol(mDevice.Controller(), &EFI_SIMPLE_NETWORK_PROTOCOL::kGuid, &Snp,
                      mDevice.DriverHandle(), ChildHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    Child->IsDestroyed = false;
    return EFI_ACCESS_DENIED;
  }
  {
    const TplGuard Guard{TPL_CALLBACK};
    mChildren.Remove(*Child);
    PoolPtr<MnpChild>{Child}.Reset();  // Aborts its tokens.
    mDevice.UpdateFilters();
  }
  mDevice.DispatchDeferred();
  return EFI_SUCCESS;
}

// ---- The interface ----

MnpDevice::~MnpDevice() {
  if (mPollTimer != nullptr) gBS->CloseEvent(mPollTimer);
  while (MnpService* const Service = mServices.First()) {
    mServices.Remove(*Service);
    PoolPtr<MnpService>{Service}.Reset();
  }
  for (UINT8* Buffer : mTransmitBuffers) {
    if (Buffer != nullptr) ReleasePool(Buffer);
  }
}

EFI_STATUS MnpDevice::Start() {
  // The deferred calls are optional here, so that the interface works without them.
  gBS->LocateProtocol(&EFI_DPC_PROTOCOL::kGuid, nullptr, reinterpret_cast<void**>(&mDpc));
  for (UINT8*& Buffer : mTransmitBuffers) {
    Buffer = static_cast<UINT8*>(AllocZeroPool(kBufferSize + kTagSize));
    if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  if (mSnp.Mode->State == EfiSimpleNetworkStopped) RETURN_IF_ERROR(mSnp.Start(&mSnp));
  if (mSnp.Mode->State == EfiSimpleNetworkStarted) RETURN_IF_ERROR(mSnp.Initialize(&mSnp, 0, 0));
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnPollTimer, this,
                                   &mPollTimer));
  RETURN_IF_ERROR(gBS->SetTimer(mPollTimer, TimerPeriodic, kPollPeriod));
  auto Service = MakePool<MnpService>(*this, UINT16{0}, UINT8{0});
  if (!Service) return EFI_OUT_OF_RESOURCES;
  mServices.PushBack(*Service);
  MnpService& Untagged = *Service.Release();
  RETURN_IF_ERROR(Untagged.Install(mController, PoolDevicePath{}));
  LoadVlans();
  return EFI_SUCCESS;
}

EFI_STATUS MnpDevice::Stop() {
  for (MnpService& Service : mServices) RETURN_IF_ERROR(Service.Uninstall());
  return EFI_SUCCESS;
}

void MnpDevice::DispatchDeferred() {
  if (mDpc != nullptr) mDpc->DispatchDpc(mDpc);
}

MnpService* MnpDevice::FindService(UINT16 VlanId) {
  return mServices.FindIf([&](const MnpService& Each) { return Each.VlanId() == VlanId; });
}

MnpChild* MnpDevice::FindChild(EFI_HANDLE Handle, MnpService** Owner) {
  for (MnpService& Service : mServices) {
    if (MnpChild* const Child = Service.Children().FindIf(
            [&](const MnpChild& Each) { return Each.Handle == Handle; })) {
      if (Owner != nullptr) *Owner = &Service;
      return Child;
    }
  }
  return nullptr;
}

void MnpDevice::UpdateFilters() {
  UINT32 Enable = 0;
  EFI_MAC_ADDRESS Groups[MAX_MCAST_FILTER_CNT];
  UINTN GroupCount = 0;
  bool TooManyGroups = false;
  for (const MnpService& Service : mServices) {
    for (const MnpChild& Child : Service.Children()) {
      if (!Child.IsConfigured()) continue;
      const EFI_MANAGED_NETWORK_CONFIG_DATA& Config = Child.Config();
      if (Config.EnableUnicastReceive) Enable |= EFI_SIMPLE_NETWORK_RECEIVE_UNICAST;
      if (Config.EnableBroadcastReceive) Enable |= EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST;
      if (Config.EnablePromiscuousReceive) Enable |= EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS;
      for (const EFI_MAC_ADDRESS& Group : Child.JoinedGroups()) {
        const bool Known = std::any_of(
            Groups, Groups + GroupCount,
            [&](const EFI_MAC_ADDRESS& Each) { return IsSameMac(Each.Addr, Group.Addr); });
        if (Known) continue;
        if (GroupCount == MAX_MCAST_FILTER_CNT) {
          TooManyGroups = true;
          continue;
        }
        Groups[GroupCount++] = Group;
      }
    }
  }
  const UINT32 Supported = mSnp.Mode->ReceiveFilterMask;
  if (TooManyGroups || (GroupCount > mSnp.Mode->MaxMCastFilterCount && GroupCount != 0)) {
    Enable |= EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;
    GroupCount = 0;
  } else if (GroupCount != 0) {
    Enable |= EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
  }
  Enable &= Supported;
  mSnp.ReceiveFilters(&mSnp, Enable, Supported & ~Enable, GroupCount == 0, GroupCount,
                      GroupCount != 0 ? Groups : nullptr);
}

void MnpDevice::ReclaimTransmitBuffers() {
  for (;;) {
    void* Done = nullptr;
    if (EFI_ERROR(mSnp.GetStatus(&mSnp, nullptr, &Done)) || Done == nullptr) return;
    for (UINTN Index = 0; Index < kTransmitBuffers; ++Index) {
      if (mTransmitBuffers[Index] == Done) mTransmitBusy[Index] = false;
    }
  }
}

UINT8* MnpDevice::TakeTransmitBuffer() {
  for (UINTN Try = 0; Try < kTransmitRetries; ++Try) {
    ReclaimTransmitBuffers();
    for (UINTN Index = 0; Index < kTransmitBuffers; ++Index) {
      if (mTransmitBusy[Index]) continue;
      mTransmitBusy[Index] = true;
      return mTransmitBuffers[Index];
    }
    gBS->Stall(kRetryMicroseconds);
  }
  return nullptr;
}

EFI_STATUS MnpDevice::Send(const MnpService& Service,
                           const EFI_MANAGED_NETWORK_TRANSMIT_DATA& Data) {
  UINT8* const Buffer = TakeTransmitBuffer();
  if (Buffer == nullptr) return EFI_NOT_READY;
  const auto Release = [&] {
    for (UINTN Index = 0; Index < kTransmitBuffers; ++Index) {
      if (mTransmitBuffers[Index] == Buffer) mTransmitBusy[Index] = false;
    }
  };
  UINT32 Length = 0;
  if (Data.DestinationAddress != nullptr) {
    CopyMem(Buffer, Data.DestinationAddress->Addr, kMacSize);
    CopyMem(Buffer + kMacSize,
            (Data.SourceAddress != nullptr ? Data.SourceAddress : &mSnp.Mode->CurrentAddress)->Addr,
            kMacSize);
    WriteBigEndian16(Buffer + 2 * kMacSize, Data.ProtocolType);
    Length = kHeaderSize;
  }
  const EFI_MANAGED_NETWORK_FRAGMENT_DATA* const Fragments = &Data.FragmentTable[0];
  for (UINTN Index = 0; Index < Data.FragmentCount; ++Index) {
    CopyMem(Buffer + Length, Fragments[Index].FragmentBuffer, Fragments[Index].FragmentLength);
    Length += Fragments[Index].FragmentLength;
  }
  if (Service.VlanId() != 0 || Service.IsVlan()) {
    CopyMem(Buffer + 2 * kMacSize + kTagSize, Buffer + 2 * kMacSize, Length - 2 * kMacSize);
    WriteBigEndian16(Buffer + 2 * kMacSize, kVlanType);
    WriteBigEndian16(Buffer + 2 * kMacSize + 2,
                     static_cast<UINT16>(Service.Priority() << 13 | Service.VlanId()));
    Length += kTagSize;
  }
  if (Length < kMinimumFrame) {
    ZeroMem(Buffer + Length, kMinimumFrame - Length);
    Length = kMinimumFrame;
  }
  EFI_STATUS Status = EFI_NOT_READY;
  for (UINTN Try = 0; Try < kTransmitRetries && Status == EFI_NOT_READY; ++Try) {
    Status = mSnp.Transmit(&mSnp, 0, Length, Buffer, nullptr, nullptr, nullptr);
    if (Status == EFI_NOT_READY) {
      ReclaimTransmitBuffers();
      gBS->Stall(kRetryMicroseconds);
    }
  }
  if (EFI_ERROR(Status)) {
    Release();
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

void MnpDevice::Dispatch(UINT8* Frame, UINT32 Length) {
  if (Length < kHeaderSize) return;
  UINT16 Type = ReadBigEndian16(Frame + 2 * kMacSize);
  UINT16 VlanId = 0;
  if (Type == kVlanType) {
    if (Length < kHeaderSize + kTagSize) return;
    VlanId = ReadBigEndian16(Frame + kHeaderSize) & 0x0FFF;
    Type = ReadBigEndian16(Frame + kHeaderSize + 2);
    // The children see the frame as it would be without the tag.
    CopyMem(Frame + 2 * kMacSize, Frame + 2 * kMacSize + kTagSize,
            Length - 2 * kMacSize - kTagSize);
    Length -= kTagSize;
  }
  MnpService* const Service = FindService(VlanId);
  if (Service == nullptr) return;
  const bool IsBroadcast = IsSameMac(Frame, mSnp.Mode->BroadcastAddress.Addr);
  const bool IsMulticast = !IsBroadcast && (Frame[0] & 1) != 0;
  const bool IsOurs = IsSameMac(Frame, mSnp.Mode->CurrentAddress.Addr);
  const bool IsPromiscuous = !IsBroadcast && !IsMulticast && !IsOurs;
  for (MnpChild& Child : Service->Children()) {
    if (Child.Wants(Type, Frame, IsBroadcast, IsMulticast, IsOurs)) {
      Child.Deliver(Frame, Length, Type, IsBroadcast, IsMulticast, IsPromiscuous);
    }
  }
}

EFI_STATUS MnpDevice::PollOnce(UINTN MaxFrames) {
  if (mIsPolling) return EFI_NOT_READY;  // A completion that polls again.
  mIsPolling = true;
  EFI_STATUS Result = EFI_NOT_READY;
  ReclaimTransmitBuffers();
  for (UINTN Count = 0; Count < MaxFrames; ++Count) {
    UINTN Size = kBufferSize + kTagSize;
    const EFI_STATUS Status =
        mSnp.Receive(&mSnp, nullptr, &Size, mReceiveBuffer, nullptr, nullptr, nullptr);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // Too large for any child: taken off with a buffer of its size and dropped.
      auto* const Large = static_cast<UINT8*>(AllocPool(Size));
      if (Large == nullptr) break;
      mSnp.Receive(&mSnp, nullptr, &Size, Large, nullptr, nullptr, nullptr);
      ReleasePool(Large);
      continue;
    }
    if (EFI_ERROR(Status)) break;
    Result = EFI_SUCCESS;
    Dispatch(mReceiveBuffer, static_cast<UINT32>(Size));
  }
  mIsPolling = false;
  return Result;
}

void EFIAPI MnpDevice::OnPollTimer(EFI_EVENT, void* Context) {
  auto& Self = *static_cast<MnpDevice*>(Context);
  const bool Wanted = Self.mServices.FindIf([](const MnpService& Service) {
    return Service.Children().FindIf(
               [](const MnpChild& Child) { return Child.WantsBackgroundPolling(); }) != nullptr;
  }) != nullptr;
  if (!Wanted) return;
  Self.PollOnce(kFramesPerTick);
  Self.DispatchDeferred();
}
