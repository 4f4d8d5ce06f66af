// PEI services over host memory for tests of PEI modules: a HOB list behind a hand-off table, a
// PPI database with both kinds of notification, the boot mode, pages and pool, a record of the
// installed memory and of the status codes reported. It puts its table below an interrupt table of
// its own, where modules look for it.
//
// A test either owns one (FakePeiServices Pei;) or calls StartFakePei() and reaches it through
// Pei(); either way the newest is the one that modules find.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <Library/PeiServicesLib.h>

using Bytes = std::vector<UINT8>;

struct ReportedStatusCode {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
};

class FakePeiServices {
 public:
  FakePeiServices();
  ~FakePeiServices();
  FakePeiServices(const FakePeiServices&) = delete;
  FakePeiServices& operator=(const FakePeiServices&) = delete;

  const EFI_PEI_SERVICES** Table() { return &mTable; }
  const EFI_PEI_SERVICES** Services() { return Table(); }

  // Installs a PPI as a module would, and runs the callbacks on it. The first form keeps the
  // caller's descriptor, the second makes one of its own.
  void Install(const EFI_PEI_PPI_DESCRIPTOR& Descriptor);
  void Install(const EFI_GUID& Guid, const void* Interface);
  // Runs the dispatch notifications of the PPIs installed so far, once each.
  void RunDispatchNotifications();
  // The interface of the first PPI with the GUID, or nullptr.
  template <typename Ppi>
  Ppi* Find(const EFI_GUID& Guid = Ppi::kGuid) const {
    return static_cast<Ppi*>(const_cast<void*>(FindPpi(Guid)));
  }
  const void* FindPpi(const EFI_GUID& Guid) const;
  bool Has(const EFI_GUID& Guid) const;  // Also for a PPI without an interface.
  bool HasNotification(const EFI_GUID& Guid) const;

  // The HOBs that follow the hand-off table, in order.
  std::vector<const EFI_HOB_GENERIC_HEADER*> HobsOfType(UINT16 Type) const;
  void* HobList() { return mHobs.data(); }
  // A GUID HOB as an earlier module would leave it, and the data of each of that name.
  void AddGuidHob(const EFI_GUID& Name, const Bytes& Data);
  std::vector<Bytes> GuidHobs(const EFI_GUID& Name) const;

  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
  std::optional<std::pair<UINT64, UINT64>> PeiMemory;  // Base and length.
  UINTN AllocationsLeft = SIZE_MAX;                    // Pages and pool.
  std::vector<ReportedStatusCode> StatusCodes;

 private:
  struct Notification {
    const EFI_PEI_NOTIFY_DESCRIPTOR* Descriptor;
    std::vector<const EFI_PEI_PPI_DESCRIPTOR*> Notified;
  };

  static FakePeiServices& Self();
  void Notify(Notification& Entry, const EFI_PEI_PPI_DESCRIPTOR& Ppi);
  void* AddHob(UINT16 Type, UINT16 Length);

  static EFI_STATUS EFIAPI InstallPpi(const EFI_PEI_SERVICES**, const EFI_PEI_PPI_DESCRIPTOR*);
  static EFI_STATUS EFIAPI ReInstallPpi(const EFI_PEI_SERVICES**, const EFI_PEI_PPI_DESCRIPTOR*,
                                        const EFI_PEI_PPI_DESCRIPTOR*);
  static EFI_STATUS EFIAPI LocatePpi(const EFI_PEI_SERVICES**, const EFI_GUID*, UINTN,
                                     const EFI_PEI_PPI_DESCRIPTOR**, void**);
  static EFI_STATUS EFIAPI NotifyPpi(const EFI_PEI_SERVICES**, const EFI_PEI_NOTIFY_DESCRIPTOR*);
  static EFI_STATUS EFIAPI GetBootMode(const EFI_PEI_SERVICES**, EFI_BOOT_MODE*);
  static EFI_STATUS EFIAPI SetBootMode(const EFI_PEI_SERVICES**, EFI_BOOT_MODE);
  static EFI_STATUS EFIAPI GetHobList(const EFI_PEI_SERVICES**, void**);
  static EFI_STATUS EFIAPI CreateHob(const EFI_PEI_SERVICES**, UINT16, UINT16, void**);
  static EFI_STATUS EFIAPI InstallPeiMemory(const EFI_PEI_SERVICES**, EFI_PHYSICAL_ADDRESS, UINT64);
  static EFI_STATUS EFIAPI AllocatePages(const EFI_PEI_SERVICES**, EFI_MEMORY_TYPE, UINTN,
                                         EFI_PHYSICAL_ADDRESS*);
  static EFI_STATUS EFIAPI FreePages(const EFI_PEI_SERVICES**, EFI_PHYSICAL_ADDRESS, UINTN);
  static EFI_STATUS EFIAPI AllocatePool(const EFI_PEI_SERVICES**, UINTN, void**);
  static EFI_STATUS EFIAPI ReportStatusCode(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE,
                                            EFI_STATUS_CODE_VALUE, UINT32, const EFI_GUID*,
                                            const EFI_STATUS_CODE_DATA*);

  std::vector<UINT8> mHobs;
  UINTN mHobsUsed = 0;
  std::vector<const EFI_PEI_PPI_DESCRIPTOR*> mPpis;
  std::deque<EFI_PEI_PPI_DESCRIPTOR> mOwnDescriptors;  // Of Install(Guid, Interface).
  std::deque<EFI_GUID> mOwnNames;
  std::deque<Notification> mNotifications;
  std::vector<std::unique_ptr<UINT8, void (*)(void*)>> mPages;
  std::vector<std::pair<UINT64, UINT64>> mPageRanges;  // Base and size of each block in mPages.
  UINT64 mIdt[2] = {};
  const EFI_PEI_SERVICES* mTable;
};

// Makes fresh services in place of those that StartFakePei made before, and returns them.
FakePeiServices& StartFakePei();
FakePeiServices& Pei();
