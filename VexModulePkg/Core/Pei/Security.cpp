#include "Security.h"

#include "PpiDatabase.h"

namespace {

EFI_STATUS EFIAPI OnSecurityPpi(const EFI_PEI_SERVICES** PeiServices,
                                const EFI_PEI_NOTIFY_DESCRIPTOR*, void* Ppi) {
  PEI_FOUNDATION_INSTANCE& Core = InstanceOf(PeiServices);
  if (Core.Security == nullptr) Core.Security = static_cast<const EFI_PEI_SECURITY2_PPI*>(Ppi);
  return EFI_SUCCESS;
}

constexpr EFI_PEI_NOTIFY_DESCRIPTOR kSecurityNotify{kLastDispatchNotify,
                                                    &EFI_PEI_SECURITY2_PPI::kGuid, OnSecurityPpi};

}  // namespace

void WatchForSecurityPpi(PEI_FOUNDATION_INSTANCE& Core) {
  ASSERT_SUCCEEDS(PeiNotifyPpi(Core.Services(), &kSecurityNotify));
}

bool IsFileRefused(PEI_FOUNDATION_INSTANCE& Core, EFI_PEI_FV_HANDLE VolumeHandle,
                   EFI_PEI_FILE_HANDLE FileHandle, UINT32 AuthenticationStatus) {
  if (Core.Security == nullptr) {
    return (AuthenticationStatus & EFI_AUTH_STATUS_IMAGE_SIGNED) != 0 &&
           (AuthenticationStatus & (EFI_AUTH_STATUS_NOT_TESTED | EFI_AUTH_STATUS_TEST_FAILED)) != 0;
  }
  BOOLEAN Defer = false;
  const EFI_STATUS Status = Core.Security->AuthenticationState(
      Core.Services(), Core.Security, AuthenticationStatus, VolumeHandle, FileHandle, &Defer);
  return Defer || Status == EFI_SECURITY_VIOLATION;
}
