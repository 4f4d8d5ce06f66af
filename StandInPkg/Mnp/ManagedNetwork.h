// The managed network service of one network interface: a service for the untagged frames and one
// for each VLAN, each making children that share the interface. A background timer polls it.
//
// Lock: every member raises to TPL_CALLBACK, the level of the poll timer. A completion is signalled
// and the deferred procedure calls are dispatched before the member that completed it returns.
#pragma once

#include <Library/DevicePathLib.h>
#include <Protocol/Dpc.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/VlanConfig.h>
#include <Support/List.h>
#include <Support/PoolVector.h>
#include <Support/Record.h>

class MnpDevice;
class MnpService;

// A received frame as one child sees it: a private copy that the child may change, freed when the
// child signals its recycle event.
struct MnpFrame {
  EFI_MANAGED_NETWORK_RECEIVE_DATA RxData;
  LIST_NODE Link;  // In the child's queue while no token takes it.
  UINT8* Bytes() { return reinterpret_cast<UINT8*>(this + 1); }
};

class MnpChild {
 public:
  static constexpr UINTN kMaxQueuedFrames = 128;

  MnpChild(MnpService& Service) : mService(Service) {}
  ~MnpChild();

  EFI_STATUS GetModeData(EFI_MANAGED_NETWORK_CONFIG_DATA* Config, EFI_SIMPLE_NETWORK_MODE* Mode);
  EFI_STATUS Configure(const EFI_MANAGED_NETWORK_CONFIG_DATA* Config);
  EFI_STATUS McastIpToMac(BOOLEAN Ipv6, const EFI_IP_ADDRESS* Ip, EFI_MAC_ADDRESS* Mac);
  EFI_STATUS Groups(BOOLEAN Join, const EFI_MAC_ADDRESS* Mac);
  EFI_STATUS Transmit(EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token);
  EFI_STATUS Receive(EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token);
  EFI_STATUS Cancel(EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token);
  EFI_STATUS Poll();

  // Whether the frame is for this child; Destination has the frame's class.
  bool Wants(UINT16 Type, const UINT8* Destination, bool IsBroadcast, bool IsMulticast,
             bool IsOurs) const;
  // Takes a copy of the frame: to a waiting token, or to the queue.
  void Deliver(const UINT8* Frame, UINT32 Length, UINT16 Type, bool IsBroadcast, bool IsMulticast,
               bool IsPromiscuous);
  bool IsConfigured() const { return mConfigured; }
  bool WantsBackgroundPolling() const { return mConfigured && !mConfig.DisableBackgroundPolling; }
  const PoolVector<EFI_MAC_ADDRESS>& JoinedGroups() const { return mGroups; }
  const EFI_MANAGED_NETWORK_CONFIG_DATA& Config() const { return mConfig; }

  EFI_MANAGED_NETWORK_PROTOCOL Protocol{};
  EFI_HANDLE Handle = nullptr;
  LIST_NODE Link{};
  bool IsDestroyed = false;

 private:
  void Reset();
  void CompleteReceive(EFI_MANAGED_NETWORK_COMPLETION_TOKEN& Token, MnpFrame& Frame);
  bool Holds(const EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token) const;

  MnpService& mService;
  bool mConfigured = false;
  EFI_MANAGED_NETWORK_CONFIG_DATA mConfig{};
  PoolVector<EFI_MAC_ADDRESS> mGroups;
  PoolVector<EFI_MANAGED_NETWORK_COMPLETION_TOKEN*> mReceiveTokens;
  List<&MnpFrame::Link> mQueued;
  UINTN mQueuedCount = 0;
};

class MnpService {
 public:
  MnpService(MnpDevice& Device, UINT16 VlanId, UINT8 Priority)
      : mDevice(Device), mVlanId(VlanId), mPriority(Priority) {}
  ~MnpService();

  // Installs the service binding on Handle (the interface's own, or null for a new VLAN handle
  // with Path).
  EFI_STATUS Install(EFI_HANDLE InterfaceHandle, PoolDevicePath Path);
  // Destroys every child and uninstalls the service binding.
  EFI_STATUS Uninstall();

  EFI_STATUS CreateChild(EFI_HANDLE* ChildHandle);
  EFI_STATUS DestroyChild(EFI_HANDLE ChildHandle);

  MnpDevice& Device() { return mDevice; }
  UINT16 VlanId() const { return mVlanId; }
  UINT8 Priority() const { return mPriority; }
  void SetPriority(UINT8 Priority) { mPriority = Priority; }
  bool IsVlan() const { return mPath.Get() != nullptr; }
  EFI_HANDLE Handle() const { return mHandle; }
  const List<&MnpChild::Link>& Children() const { return mChildren; }

  EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL Binding{};
  LIST_NODE Link{};

 private:
  static EFI_STATUS EFIAPI OnCreateChild(EFI_SERVICE_BINDING_PROTOCOL* This,
                                         EFI_HANDLE* ChildHandle);
  static EFI_STATUS EFIAPI OnDestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This,
                                          EFI_HANDLE ChildHandle);

  MnpDevice& mDevice;
  UINT16 mVlanId;
  UINT8 mPriority;
  EFI_HANDLE mHandle = nullptr;
  PoolDevicePath mPath;
  List<&MnpChild::Link> mChildren;
};

// One network interface opened BY_DRIVER.
class MnpDevice {
 public:
  static constexpr UINTN kTransmitBuffers = 16;
  static constexpr UINTN kBufferSize = 1536;
  static constexpr UINT32 kHeaderSize = 14;
  static constexpr UINT32 kTagSize = 4;
  static constexpr UINT16 kVlanType = 0x8100;
  static constexpr UINT64 kPollPeriod = 100'000;  // 10 ms, in 100 ns units.

  MnpDevice(EFI_HANDLE Controller, EFI_HANDLE DriverHandle, EFI_SIMPLE_NETWORK_PROTOCOL& Snp)
      : mController(Controller), mDriverHandle(DriverHandle), mSnp(Snp) {}
  ~MnpDevice();

  // Brings the interface up, installs the untagged service and those of the stored VLANs.
  EFI_STATUS Start();
  // Destroys every service; fails if one of them cannot go.
  EFI_STATUS Stop();

  EFI_SIMPLE_NETWORK_PROTOCOL& Snp() { return mSnp; }
  EFI_HANDLE Controller() const { return mController; }
  EFI_HANDLE DriverHandle() const { return mDriverHandle; }

  // Sends one frame built from a child's request, tagged for the service's VLAN.
  EFI_STATUS Send(const MnpService& Service, const EFI_MANAGED_NETWORK_TRANSMIT_DATA& Data);
  // Moves up to MaxFrames of the frames that arrived to the children. EFI_NOT_READY: none arrived.
  EFI_STATUS PollOnce(UINTN MaxFrames);
  // The receive filters the children's settings and groups ask for.
  void UpdateFilters();
  void DispatchDeferred();
  MnpService* FindService(UINT16 VlanId);
  MnpChild* FindChild(EFI_HANDLE Handle, MnpService** Owner = nullptr);
  // The VLAN configuration protocol's work.
  EFI_STATUS SetVlan(UINT16 VlanId, UINT8 Priority);
  EFI_STATUS FindVlans(const UINT16* VlanId, UINT16* Count, EFI_VLAN_FIND_DATA** Entries);
  EFI_STATUS RemoveVlan(UINT16 VlanId);

  EFI_VLAN_CONFIG_PROTOCOL VlanConfig{};
  LIST_NODE Link{};

 private:
  static void EFIAPI OnPollTimer(EFI_EVENT Event, void* Context);
  void Dispatch(UINT8* Frame, UINT32 Length);
  void ReclaimTransmitBuffers();
  UINT8* TakeTransmitBuffer();
  EFI_STATUS AddVlanService(UINT16 VlanId, UINT8 Priority);
  EFI_STATUS SaveVlans();
  void LoadVlans();
  void VariableName(CHAR16 (&Name)[13]) const;

  EFI_HANDLE mController;
  EFI_HANDLE mDriverHandle;
  EFI_SIMPLE_NETWORK_PROTOCOL& mSnp;
  EFI_DPC_PROTOCOL* mDpc = nullptr;
  EFI_EVENT mPollTimer = nullptr;
  bool mIsPolling = false;
  List<&MnpService::Link> mServices;
  UINT8* mTransmitBuffers[kTransmitBuffers] = {};
  bool mTransmitBusy[kTransmitBuffers] = {};
  UINT8 mReceiveBuffer[kBufferSize + kTagSize] = {};
};

// The driver binding over simple network.
EFI_STATUS InstallManagedNetworkDriver(EFI_HANDLE Image);
