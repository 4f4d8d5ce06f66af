// PEI services over host memory for tests of PEI modules: a HOB list, a PPI database with both
// kinds of notification, the boot mode, pages and pool, and a record of the installed memory. It
// puts its table below an interrupt table of its own, where modules look for it.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <Library/PeiServicesLib.h>

class FakePeiServices {
 public:
  FakePeiServices();
  ~FakePeiServices();
  FakePeiServices(const FakePeiServices&) = delete;
  FakePeiServices& operator=(const FakePeiServices&) = delete;

  const EFI_PEI_SERVICES** Table() { return &mTable; }

  // Installs a PPI as a module would, and runs the callbacks on it.
  void Install(const EFI_PEI_PPI_DESCRIPTOR& Descriptor);
  // Runs the dispatch notifications of the PPIs installed so far, once each.
  void RunDispatchNotifications();
  // The interface of the first PPI with the GUID, or nullptr.
  template <typename Ppi>
  Ppi* Find() const {
    return static_cast<Ppi*>(const_cast<void*>(FindPpi(Ppi::kGuid)));
  }
  const void* FindPpi(const EFI_GUID& Guid) const;
  bool HasNotification(const EFI_GUID& Guid) const;

  // The HOBs that follow the hand-off table, in order.
  std::vector<const EFI_HOB_GENERIC_HEADER*> HobsOfType(UINT16 Type) const;
  void* HobList() { return mHobs.data(); }

  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
  std::optional<std::pair<UINT64, UINT64>> PeiMemory;  // Base and length.
  UINTN AllocationsLeft = SIZE_MAX;                    // Pages and pool.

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

  std::vector<UINT8> mHobs;
  UINTN mHobsUsed = 0;
  std::vector<const EFI_PEI_PPI_DESCRIPTOR*> mPpis;
  std::deque<Notification> mNotifications;
  std::vector<std::unique_ptr<UINT8, void (*)(void*)>> mPages;
  std::vector<std::pair<UINT64, UINT64>> mPageRanges;  // Base and size of each block in mPages.
  UINT64 mIdt[2] = {};
  const EFI_PEI_SERVICES* mTable;
};
