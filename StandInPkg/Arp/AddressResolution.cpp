// The instances, the cache and the requests on the wire.
#include "AddressResolution.h"

#include <Library/AllocationLib.h>
#include <Library/DeviceDriverLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ServiceBinding.h>
#include <Support/Record.h>
#include <Support/TplGuard.h>

namespace {

constexpr UINT16 kArpType = 0x0806;
constexpr UINT16 kIpv4Type = 0x0800;
constexpr UINT16 kEthernet = 1;
constexpr UINT16 kRequest = 1;
constexpr UINT16 kReply = 2;
constexpr UINT32 kPacketSize = 28;
constexpr UINTN kMacSize = 6;
constexpr UINTN kIpSize = 4;
constexpr UINT8 kBroadcast[kMacSize] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Offsets in an Ethernet/IPv4 ARP packet.
constexpr UINTN kOperation = 6;
constexpr UINTN kSenderMac = 8;
constexpr UINTN kSenderIp = 14;
constexpr UINTN kTargetMac = 18;
constexpr UINTN kTargetIp = 24;

UINT16 Read16(const UINT8* Bytes) { return static_cast<UINT16>(Bytes[0] << 8 | Bytes[1]); }

void Write16(UINT8* Bytes, UINT16 Value) {
  Bytes[0] = static_cast<UINT8>(Value >> 8);
  Bytes[1] = static_cast<UINT8>(Value);
}

bool SameIp(const UINT8* Left, const UINT8* Right) { return CompareMem(Left, Right, kIpSize) == 0; }

// One frame handed to the managed network, freed when it is done with it.
struct Outgoing {
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA Data;
  EFI_MAC_ADDRESS Destination;
  UINT8 Packet[kPacketSize];
};

void EFIAPI OnSent(EFI_EVENT Event, void* Context) {
  gBS->CloseEvent(Event);
  ReleasePool(Context);
}

}  // namespace

// ---- Instances ----

EFI_STATUS ArpInstance::Configure(const EFI_ARP_CONFIG_DATA* Config) {
  {
    const TplGuard Guard{TPL_CALLBACK};
    if (Config == nullptr) {
      mService.CancelWaiters(*this, nullptr, nullptr);
      mConfigured = false;
    } else {
      if (Config->SwAddressType != kIpv4Type || Config->SwAddressLength != kIpSize ||
          Config->StationAddress == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      if (mConfigured && !SameIp(mStation, static_cast<const UINT8*>(Config->StationAddress))) {
        return EFI_ACCESS_DENIED;
      }
      CopyMem(mStation, Config->StationAddress, kIpSize);
      mRetryCount = Config->RetryCount != 0 ? Config->RetryCount : ArpService::kDefaultRetries;
      mRetryPeriod =
          Config->RetryTimeOut != 0 ? Config->RetryTimeOut : ArpService::kDefaultRetryPeriod;
      mConfigured = true;
    }
  }
  mService.DispatchDeferred();
  return EFI_SUCCESS;
}

EFI_STATUS ArpInstance::Add(BOOLEAN Deny, const void* SwAddress, const void* HwAddress, UINT32,
                            BOOLEAN) {
  if (SwAddress == nullptr || HwAddress == nullptr || Deny) return EFI_INVALID_PARAMETER;
  const TplGuard Guard{TPL_CALLBACK};
  if (!mConfigured) return EFI_NOT_STARTED;
  mService.Learn(static_cast<const UINT8*>(SwAddress), static_cast<const UINT8*>(HwAddress), true);
  return EFI_SUCCESS;
}

EFI_STATUS ArpInstance::Find(BOOLEAN, const void*, UINT32*, UINT32*, EFI_ARP_FIND_DATA**, BOOLEAN) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS ArpInstance::Delete(BOOLEAN BySwAddress, const void* Address) {
  const TplGuard Guard{TPL_CALLBACK};
  if (!mConfigured) return EFI_NOT_STARTED;
  if (Address == nullptr) {
    mService.FlushCache();
    return EFI_SUCCESS;
  }
  return mService.Forget(static_cast<const UINT8*>(Address), BySwAddress) ? EFI_SUCCESS
                                                                          : EFI_NOT_FOUND;
}

EFI_STATUS ArpInstance::Flush() {
  const TplGuard Guard{TPL_CALLBACK};
  if (!mConfigured) return EFI_NOT_STARTED;
  mService.FlushCache();
  return EFI_SUCCESS;
}

EFI_STATUS ArpInstance::Request(const void* Target, EFI_EVENT Resolved, void* HwAddress) {
  if (HwAddress == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status;
  {
    const TplGuard Guard{TPL_CALLBACK};
    if (!mConfigured) return EFI_NOT_STARTED;
    if (Target == nullptr) {
      CopyMem(HwAddress, kBroadcast, kMacSize);
      return EFI_SUCCESS;
    }
    Status = mService.Resolve(*this, static_cast<const UINT8*>(Target), Resolved, HwAddress);
  }
  mService.DispatchDeferred();
  return Status;
}

EFI_STATUS ArpInstance::Cancel(const void* Target, EFI_EVENT Resolved) {
  UINTN Cancelled;
  {
    const TplGuard Guard{TPL_CALLBACK};
    if (!mConfigured) return EFI_NOT_STARTED;
    Cancelled = mService.CancelWaiters(*this, static_cast<const UINT8*>(Target), Resolved);
  }
  mService.DispatchDeferred();
  return Cancelled != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// ---- The service ----

ArpService::~ArpService() {
  if (mTimer != nullptr) gBS->CloseEvent(mTimer);
  while (Pending* const Request = mPending.First()) {
    mPending.Remove(*Request);
    PoolPtr<Pending>{Request}.Reset();
  }
  if (mReceive.Event != nullptr) gBS->CloseEvent(mReceive.Event);
}

EFI_STATUS EFIAPI ArpService::OnCreateChild(EFI_SERVICE_BINDING_PROTOCOL* This,
                                            EFI_HANDLE* ChildHandle) {
  auto* const Binding = static_cast<EFI_ARP_SERVICE_BINDING_PROTOCOL*>(This);
  return RecordOf<&ArpService::Binding>(Binding).CreateChild(ChildHandle);
}

EFI_STATUS EFIAPI ArpService::OnDestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This,
                                             EFI_HANDLE ChildHandle) {
  auto* const Binding = static_cast<EFI_ARP_SERVICE_BINDING_PROTOCOL*>(This);
  return RecordOf<&ArpService::Binding>(Binding).DestroyChild(ChildHandle);
}

EFI_STATUS ArpService::Start() {
  gBS->LocateProtocol(&EFI_DPC_PROTOCOL::kGuid, nullptr, reinterpret_cast<void**>(&mDpc));
  EFI_SERVICE_BINDING_PROTOCOL* Mnp = nullptr;
  RETURN_IF_ERROR(gBS->OpenProtocol(
      mController, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::kGuid,
      reinterpret_cast<void**>(&Mnp), mDriverHandle, mController, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  RETURN_IF_ERROR(Mnp->CreateChild(Mnp, &mMnpChild));
  RETURN_IF_ERROR(gBS->OpenProtocol(mMnpChild, &EFI_MANAGED_NETWORK_PROTOCOL::kGuid,
                                    reinterpret_cast<void**>(&mMnp), mDriverHandle, mController,
                                    EFI_OPEN_PROTOCOL_BY_DRIVER));
  const EFI_MANAGED_NETWORK_CONFIG_DATA Config{.ReceivedQueueTimeoutValue = 0,
                                               .TransmitQueueTimeoutValue = 0,
                                               .ProtocolTypeFilter = kArpType,
                                               .EnableUnicastReceive = true,
                                               .EnableMulticastReceive = false,
                                               .EnableBroadcastReceive = true,
                                               .EnablePromiscuousReceive = false,
                                               .FlushQueuesOnReset = true,
                                               .EnableReceiveTimestamps = false,
                                               .DisableBackgroundPolling = false};
  RETURN_IF_ERROR(mMnp->Configure(mMnp, &Config));
  EFI_SIMPLE_NETWORK_MODE Mode{};
  RETURN_IF_ERROR(mMnp->GetModeData(mMnp, nullptr, &Mode));
  if (Mode.HwAddressSize != kMacSize) return EFI_UNSUPPORTED;
  CopyMem(mMac, Mode.CurrentAddress.Addr, kMacSize);
  RETURN_IF_ERROR(
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReceived, this, &mReceive.Event));
  RETURN_IF_ERROR(
      gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnTick, this, &mTimer));
  RETURN_IF_ERROR(gBS->SetTimer(mTimer, TimerPeriodic, kTick));
  RETURN_IF_ERROR(Arm());
  Binding.CreateChild = OnCreateChild;
  Binding.DestroyChild = OnDestroyChild;
  RETURN_IF_ERROR(gBS->InstallMultipleProtocolInterfaces(
      &mController, &EFI_ARP_SERVICE_BINDING_PROTOCOL::kGuid, &Binding, nullptr));
  mInstalled = true;
  return EFI_SUCCESS;
}

EFI_STATUS ArpService::Stop() {
  if (mInstalled) {
    RETURN_IF_ERROR(gBS->UninstallMultipleProtocolInterfaces(
        mController, &EFI_ARP_SERVICE_BINDING_PROTOCOL::kGuid, &Binding, nullptr));
    mInstalled = false;
  }
  while (ArpInstance* const Child = mChildren.First()) RETURN_IF_ERROR(DestroyChild(Child->Handle));
  if (mTimer != nullptr) gBS->SetTimer(mTimer, TimerCancel, 0);
  if (mMnp != nullptr) {
    mMnp->Configure(mMnp, nullptr);  // Ends the receive.
    // Its notification may still be queued, for a service about to go.
    gBS->CloseEvent(mReceive.Event);
    mReceive.Event = nullptr;
    gBS->CloseProtocol(mMnpChild, &EFI_MANAGED_NETWORK_PROTOCOL::kGuid, mDriverHandle, mController);
    mMnp = nullptr;
  }
  if (mMnpChild != nullptr) {
    EFI_SERVICE_BINDING_PROTOCOL* Mnp = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(mController,
                                       &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::kGuid,
                                       reinterpret_cast<void**>(&Mnp)))) {
      Mnp->DestroyChild(Mnp, mMnpChild);
    }
    mMnpChild = nullptr;
  }
  return EFI_SUCCESS;
}

ArpInstance* ArpService::FindChild(EFI_HANDLE Handle) {
  return mChildren.FindIf([&](const ArpInstance& Each) { return Each.Handle == Handle; });
}

EFI_STATUS ArpService::CreateChild(EFI_HANDLE* ChildHandle) {
  if (ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  auto Child = MakePool<ArpInstance>(*this);
  if (!Child) return EFI_OUT_OF_RESOURCES;
  constexpr auto kSelf = &ArpInstance::Protocol;
  Child->Protocol = {Forward<kSelf, &ArpInstance::Configure>, Forward<kSelf, &ArpInstance::Add>,
                     Forward<kSelf, &ArpInstance::Find>,      Forward<kSelf, &ArpInstance::Delete>,
                     Forward<kSelf, &ArpInstance::Flush>,     Forward<kSelf, &ArpInstance::Request>,
                     Forward<kSelf, &ArpInstance::Cancel>};
  EFI_HANDLE Handle = *ChildHandle;
  RETURN_IF_ERROR(gBS->InstallMultipleProtocolInterfaces(&Handle, &EFI_ARP_PROTOCOL::kGuid,
                                                         &Child->Protocol, nullptr));
  // The instance is a child of the controller through the managed network child.
  void* Mnp = nullptr;
  if (const EFI_STATUS Status =
          gBS->OpenProtocol(mMnpChild, &EFI_MANAGED_NETWORK_PROTOCOL::kGuid, &Mnp, mDriverHandle,
                            Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      EFI_ERROR(Status)) {
    gBS->UninstallMultipleProtocolInterfaces(Handle, &EFI_ARP_PROTOCOL::kGuid, &Child->Protocol,
                                             nullptr);
    return Status;
  }
  Child->Handle = *ChildHandle = Handle;
  const TplGuard Guard{TPL_CALLBACK};
  mChildren.PushBack(*Child.Release());
  return EFI_SUCCESS;
}

EFI_STATUS ArpService::DestroyChild(EFI_HANDLE ChildHandle) {
  if (ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  ArpInstance* Child = nullptr;
  {
    const TplGuard Guard{TPL_CALLBACK};
    Child = FindChild(ChildHandle);
    if (Child == nullptr) return EFI_UNSUPPORTED;
    // The uninstall below stops the child's holder, which may destroy the child in turn.
    if (Child->IsDestroyed) return EFI_SUCCESS;
    Child->IsDestroyed = true;
  }
  gBS->CloseProtocol(mMnpChild, &EFI_MANAGED_NETWORK_PROTOCOL::kGuid, mDriverHandle, ChildHandle);
  if (EFI_ERROR(gBS->UninstallMultipleProtocolInterfaces(ChildHandle, &EFI_ARP_PROTOCOL::kGuid,
                                                         &Child->Protocol, nullptr))) {
    void* Mnp = nullptr;
    gBS->OpenProtocol(mMnpChild, &EFI_MANAGED_NETWORK_PROTOCOL::kGuid, &Mnp, mDriverHandle,
                      ChildHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    Child->IsDestroyed = false;
    return EFI_ACCESS_DENIED;
  }
  {
    const TplGuard Guard{TPL_CALLBACK};
    CancelWaiters(*Child, nullptr, nullptr);
    mChildren.Remove(*Child);
    PoolPtr<ArpInstance>{Child}.Reset();
  }
  DispatchDeferred();
  return EFI_SUCCESS;
}

void ArpService::DispatchDeferred() {
  if (mDpc != nullptr) mDpc->DispatchDpc(mDpc);
}

ArpService::CacheEntry* ArpService::Lookup(const UINT8* Ip) {
  for (UINTN Index = 0; Index < mCacheCount; ++Index) {
    if (SameIp(mCache[Index].Ip, Ip)) return &mCache[Index];
  }
  return nullptr;
}

// A full cache gives up its oldest dynamic entry.
void ArpService::Learn(const UINT8* Ip, const UINT8* Mac, bool IsStatic) {
  CacheEntry* Entry = Lookup(Ip);
  if (Entry == nullptr && mCacheCount < kCacheSize) Entry = &mCache[mCacheCount++];
  if (Entry == nullptr) {
    for (CacheEntry& Each : mCache) {
      if (!Each.IsStatic && (Entry == nullptr || Each.Age < Entry->Age)) Entry = &Each;
    }
    if (Entry == nullptr) return;
  }
  CopyMem(Entry->Ip, Ip, kIpSize);
  CopyMem(Entry->Mac, Mac, kMacSize);
  Entry->IsStatic = IsStatic;
  Entry->Age = mClock;
}

bool ArpService::Forget(const UINT8* Address, bool BySwAddress) {
  bool Found = false;
  for (UINTN Index = 0; Index < mCacheCount;) {
    const CacheEntry& Entry = mCache[Index];
    const bool Matches =
        BySwAddress ? SameIp(Entry.Ip, Address) : CompareMem(Entry.Mac, Address, kMacSize) == 0;
    if (!Matches) {
      ++Index;
      continue;
    }
    mCache[Index] = mCache[--mCacheCount];
    Found = true;
  }
  return Found;
}

void ArpService::FlushCache() {
  for (UINTN Index = 0; Index < mCacheCount;) {
    if (mCache[Index].IsStatic) {
      ++Index;
    } else {
      mCache[Index] = mCache[--mCacheCount];
    }
  }
}

EFI_STATUS ArpService::Resolve(ArpInstance& Instance, const UINT8* Target, EFI_EVENT Resolved,
                               void* HwAddress) {
  if (const CacheEntry* const Entry = Lookup(Target)) {
    CopyMem(HwAddress, Entry->Mac, kMacSize);
    return EFI_SUCCESS;
  }
  Pending* Request =
      mPending.FindIf([&](const Pending& Each) { return SameIp(Each.Target, Target); });
  if (Request == nullptr) {
    auto Fresh = MakePool<Pending>();
    if (!Fresh) return EFI_OUT_OF_RESOURCES;
    CopyMem(Fresh->Target, Target, kIpSize);
    CopyMem(Fresh->Sender, Instance.Station(), kIpSize);
    Fresh->RetriesLeft = Instance.RetryCount();
    Fresh->Period = Instance.RetryPeriod();
    Fresh->Elapsed = 0;
    Request = Fresh.Release();
    mPending.PushBack(*Request);
    Send(kRequest, nullptr, Target, Instance.Station());
  }
  // A request without an event only starts the resolution.
  if (Resolved != nullptr)
    RETURN_IF_ERROR(Request->Waiters.Append({&Instance, Resolved, HwAddress}));
  return EFI_NOT_READY;
}

UINTN ArpService::CancelWaiters(const ArpInstance& Instance, const UINT8* Target,
                                EFI_EVENT Resolved) {
  UINTN Cancelled = 0;
  for (Pending& Request : mPending) {
    if (Target != nullptr && !SameIp(Request.Target, Target)) continue;
    const UINTN Before = Cancelled;
    for (UINTN Index = 0; Index < Request.Waiters.size();) {
      const Waiter Each = Request.Waiters[Index];
      if (Each.Instance != &Instance || (Resolved != nullptr && Each.Event != Resolved)) {
        ++Index;
        continue;
      }
      Request.Waiters.Erase(Index);
      gBS->SignalEvent(Each.Event);
      ++Cancelled;
    }
    // A request whose last waiter went stops; one that never had any goes on.
    if (Request.Waiters.empty() && Cancelled != Before) {
      mPending.Remove(Request);
      PoolPtr<Pending>{&Request}.Reset();
    }
  }
  return Cancelled;
}

// The waiters get the address, or nothing (the address left as it was) when Mac is null.
void ArpService::Complete(Pending& Request, const UINT8* Mac) {
  mPending.Remove(Request);
  for (const Waiter& Each : Request.Waiters) {
    if (Mac != nullptr) CopyMem(Each.HwAddress, Mac, kMacSize);
    gBS->SignalEvent(Each.Event);
  }
  PoolPtr<Pending>{&Request}.Reset();
}

void ArpService::Send(UINT16 Operation, const UINT8* TargetMac, const UINT8* TargetIp,
                      const UINT8* SenderIp) {
  auto* const Frame = static_cast<Outgoing*>(AllocZeroPool(sizeof(Outgoing)));
  if (Frame == nullptr) return;
  UINT8* const Packet = Frame->Packet;
  Write16(Packet, kEthernet);
  Write16(Packet + 2, kIpv4Type);
  Packet[4] = kMacSize;
  Packet[5] = kIpSize;
  Write16(Packet + kOperation, Operation);
  CopyMem(Packet + kSenderMac, mMac, kMacSize);
  CopyMem(Packet + kSenderIp, SenderIp, kIpSize);
  if (TargetMac != nullptr) CopyMem(Packet + kTargetMac, TargetMac, kMacSize);
  CopyMem(Packet + kTargetIp, TargetIp, kIpSize);
  CopyMem(Frame->Destination.Addr, TargetMac != nullptr ? TargetMac : kBroadcast, kMacSize);
  Frame->Data.DestinationAddress = &Frame->Destination;
  Frame->Data.ProtocolType = kArpType;
  Frame->Data.DataLength = kPacketSize;
  Frame->Data.FragmentCount = 1;
  Frame->Data.FragmentTable[0] = {kPacketSize, Packet};
  Frame->Token.Packet.TxData = &Frame->Data;
  if (EFI_ERROR(
          gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnSent, Frame, &Frame->Token.Event))) {
    ReleasePool(Frame);
    return;
  }
  if (EFI_ERROR(mMnp->Transmit(mMnp, &Frame->Token))) {
    gBS->CloseEvent(Frame->Token.Event);
    ReleasePool(Frame);
  }
}

EFI_STATUS ArpService::Arm() {
  mReceive.Status = EFI_NOT_READY;
  mReceive.Packet.RxData = nullptr;
  return mMnp->Receive(mMnp, &mReceive);
}

void ArpService::Accept(const UINT8* Packet, UINT32 Length) {
  if (Length < kPacketSize || Read16(Packet) != kEthernet || Read16(Packet + 2) != kIpv4Type ||
      Packet[4] != kMacSize || Packet[5] != kIpSize) {
    return;
  }
  const UINT8* const SenderMac = Packet + kSenderMac;
  const UINT8* const SenderIp = Packet + kSenderIp;
  const UINT8* const TargetIp = Packet + kTargetIp;
  if (CompareMem(SenderMac, mMac, kMacSize) == 0 || (SenderMac[0] & 1) != 0) return;
  const ArpInstance* const Owner = mChildren.FindIf([&](const ArpInstance& Each) {
    return Each.IsConfigured() && SameIp(Each.Station(), TargetIp);
  });
  // Known senders are brought up to date; those that ask for us are learnt.
  const bool IsPending = mPending.FindIf([&](const Pending& Each) {
    return SameIp(Each.Target, SenderIp);
  }) != nullptr;
  if (Lookup(SenderIp) != nullptr || Owner != nullptr || IsPending)
    Learn(SenderIp, SenderMac, false);
  if (Pending* const Request =
          mPending.FindIf([&](const Pending& Each) { return SameIp(Each.Target, SenderIp); })) {
    Complete(*Request, SenderMac);
  }
  if (Owner != nullptr && Read16(Packet + kOperation) == kRequest) {
    Send(kReply, SenderMac, SenderIp, Owner->Station());
  }
}

void EFIAPI ArpService::OnReceived(EFI_EVENT, void* Context) {
  auto& Self = *static_cast<ArpService*>(Context);
  if (Self.mMnp == nullptr || EFI_ERROR(Self.mReceive.Status)) return;  // Cancelled: stopping.
  if (EFI_MANAGED_NETWORK_RECEIVE_DATA* const Data = Self.mReceive.Packet.RxData) {
    Self.Accept(static_cast<const UINT8*>(Data->PacketData), Data->DataLength);
    gBS->SignalEvent(Data->RecycleEvent);
  }
  Self.Arm();
  Self.DispatchDeferred();
}

void EFIAPI ArpService::OnTick(EFI_EVENT, void* Context) {
  auto& Self = *static_cast<ArpService*>(Context);
  Self.mClock += kTick;
  for (Pending& Request : Self.mPending) {
    Request.Elapsed += kTick;
    if (Request.Elapsed < Request.Period) continue;
    Request.Elapsed = 0;
    if (Request.RetriesLeft == 0) {
      Self.Complete(Request, nullptr);
      continue;
    }
    --Request.RetriesLeft;
    Self.Send(kRequest, nullptr, Request.Target, Request.Sender);
  }
  Self.DispatchDeferred();
}
