// The UEFI service binding: the form shared by every network protocol that makes children. Each
// protocol that binds services this way derives from it and adds only its own GUID.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

struct EFI_SERVICE_BINDING_PROTOCOL {
  // Makes a child and installs its protocol on *ChildHandle, or on a new handle when *ChildHandle
  // is NULL.
  // EFI_INVALID_PARAMETER  ChildHandle is NULL.
  // EFI_OUT_OF_RESOURCES
  EFI_STATUS(EFIAPI* CreateChild)(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* ChildHandle);

  // Uninstalls the child's protocol and frees the child.
  // EFI_UNSUPPORTED        ChildHandle holds no child of this service.
  // EFI_INVALID_PARAMETER  ChildHandle is NULL.
  // EFI_ACCESS_DENIED      The child's protocol could not be uninstalled.
  EFI_STATUS(EFIAPI* DestroyChild)(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE ChildHandle);
};
static_assert(sizeof(EFI_SERVICE_BINDING_PROTOCOL) == 16);
