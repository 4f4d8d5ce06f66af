// The PEI services for host tests of PEI modules: a PPI database with notifications, a HOB list,
// pool, the boot mode and a record of status codes. Tests call Start() first; then the module's
// libraries find the table below a fake IDT, as in the guest.
#pragma once

#include <deque>
#include <vector>

#include <Host/HobBuffer.h>
#include <Pi/PeiServices.h>

struct ReportedStatusCode {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
};

struct FakePei {
  HobBuffer Hobs;
  std::vector<EFI_PEI_PPI_DESCRIPTOR> Ppis;
  std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR*> Notifications;
  std::vector<ReportedStatusCode> StatusCodes;
  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;

  const EFI_PEI_SERVICES** Services();

  // The interface installed under Guid, or nullptr.
  template <typename Ppi>
  const Ppi* Find(const EFI_GUID& Guid = Ppi::kGuid) const {
    for (const EFI_PEI_PPI_DESCRIPTOR& Descriptor : Ppis) {
      if (*Descriptor.Guid == Guid) return static_cast<const Ppi*>(Descriptor.Ppi);
    }
    return nullptr;
  }
  bool Has(const EFI_GUID& Guid) const;

  // Installs one PPI, as another module would.
  void Install(const EFI_GUID& Guid, const void* Interface);

  // The data of each GUID HOB of that name.
  std::vector<Bytes> GuidHobs(const EFI_GUID& Name);

 private:
  std::deque<EFI_GUID> mInstalledNames;  // Descriptors point at them.
};

// Starts a fresh set of services and returns it.
FakePei& StartFakePei();
FakePei& Pei();
