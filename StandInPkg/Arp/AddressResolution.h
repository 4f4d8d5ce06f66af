// Address resolution for IPv4 over Ethernet on one managed network service. The service owns one
// managed network child for type 0x0806 frames, a cache, and the requests on the wire; its children
// are the ARP instances, each bound to one station address, for which it answers requests.
//
// Lock: members run at TPL_CALLBACK, as do the receive notification and the retry timer. Resolved
// events are signalled, and the deferred calls dispatched, before the call that ended them returns.
#pragma once

#include <Protocol/Arp.h>
#include <Protocol/Dpc.h>
#include <Protocol/ManagedNetwork.h>
#include <Support/List.h>
#include <Support/PoolVector.h>

class ArpService;

class ArpInstance {
 public:
  explicit ArpInstance(ArpService& Service) : mService(Service) {}

  EFI_STATUS Configure(const EFI_ARP_CONFIG_DATA* Config);
  EFI_STATUS Add(BOOLEAN Deny, const void* SwAddress, const void* HwAddress, UINT32 Timeout,
                 BOOLEAN Overwrite);
  EFI_STATUS Find(BOOLEAN BySwAddress, const void* Address, UINT32* EntryLength, UINT32* EntryCount,
                  EFI_ARP_FIND_DATA** Entries, BOOLEAN Refresh);
  EFI_STATUS Delete(BOOLEAN BySwAddress, const void* Address);
  EFI_STATUS Flush();
  EFI_STATUS Request(const void* Target, EFI_EVENT Resolved, void* HwAddress);
  EFI_STATUS Cancel(const void* Target, EFI_EVENT Resolved);

  bool IsConfigured() const { return mConfigured; }
  const UINT8* Station() const { return mStation; }
  UINT32 RetryCount() const { return mRetryCount; }
  UINT64 RetryPeriod() const { return mRetryPeriod; }

  EFI_ARP_PROTOCOL Protocol{};
  EFI_HANDLE Handle = nullptr;
  LIST_NODE Link{};
  bool IsDestroyed = false;  // DestroyChild is running: a nested call for it succeeds.

 private:
  ArpService& mService;
  bool mConfigured = false;
  UINT8 mStation[4] = {};
  UINT32 mRetryCount = 0;
  UINT64 mRetryPeriod = 0;
};

class ArpService {
 public:
  static constexpr UINTN kCacheSize = 32;
  static constexpr UINT32 kDefaultRetries = 3;
  static constexpr UINT64 kDefaultRetryPeriod = 10'000'000;  // 1 s, in 100 ns units.
  static constexpr UINT64 kTick = 1'000'000;                 // 100 ms.

  ArpService(EFI_HANDLE Controller, EFI_HANDLE DriverHandle)
      : mController(Controller), mDriverHandle(DriverHandle) {}
  ~ArpService();

  // Makes the managed network child and installs the ARP service binding on the controller.
  EFI_STATUS Start();
  // Destroys the children, then the managed network child.
  EFI_STATUS Stop();
  EFI_STATUS CreateChild(EFI_HANDLE* ChildHandle);
  EFI_STATUS DestroyChild(EFI_HANDLE ChildHandle);
  bool Owns(EFI_HANDLE Handle) const { return Handle == mController || Handle == mMnpChild; }
  ArpInstance* FindChild(EFI_HANDLE Handle);

  // The instance's work, on the shared cache and request list.
  EFI_STATUS Resolve(ArpInstance& Instance, const UINT8* Target, EFI_EVENT Resolved,
                     void* HwAddress);
  UINTN CancelWaiters(const ArpInstance& Instance, const UINT8* Target, EFI_EVENT Resolved);
  void Learn(const UINT8* Ip, const UINT8* Mac, bool IsStatic);
  bool Forget(const UINT8* Address, bool BySwAddress);
  void FlushCache();
  void DispatchDeferred();

  EFI_ARP_SERVICE_BINDING_PROTOCOL Binding{};
  LIST_NODE Link{};

 private:
  struct CacheEntry {
    UINT8 Ip[4];
    UINT8 Mac[6];
    bool IsStatic;
    UINT64 Age;
  };
  struct Waiter {
    ArpInstance* Instance;
    EFI_EVENT Event;
    void* HwAddress;
  };
  struct Pending {
    UINT8 Target[4];
    UINT8 Sender[4];
    UINT32 RetriesLeft;
    UINT64 Period;
    UINT64 Elapsed;
    PoolVector<Waiter> Waiters;
    LIST_NODE Link;
  };

  static EFI_STATUS EFIAPI OnCreateChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* Child);
  static EFI_STATUS EFIAPI OnDestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE Child);
  static void EFIAPI OnReceived(EFI_EVENT Event, void* Context);
  static void EFIAPI OnTick(EFI_EVENT Event, void* Context);
  EFI_STATUS Arm();
  void Accept(const UINT8* Packet, UINT32 Length);
  void Send(UINT16 Operation, const UINT8* TargetMac, const UINT8* TargetIp, const UINT8* SenderIp);
  void Complete(Pending& Request, const UINT8* Mac);
  CacheEntry* Lookup(const UINT8* Ip);

  EFI_HANDLE mController;
  EFI_HANDLE mDriverHandle;
  EFI_HANDLE mMnpChild = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL* mMnp = nullptr;
  EFI_DPC_PROTOCOL* mDpc = nullptr;
  UINT8 mMac[6] = {};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN mReceive{};
  EFI_EVENT mTimer = nullptr;
  bool mInstalled = false;
  UINT64 mClock = 0;
  CacheEntry mCache[kCacheSize] = {};
  UINTN mCacheCount = 0;
  List<&ArpInstance::Link> mChildren;
  List<&Pending::Link> mPending;
};

EFI_STATUS InstallAddressResolutionDriver(EFI_HANDLE Image);
