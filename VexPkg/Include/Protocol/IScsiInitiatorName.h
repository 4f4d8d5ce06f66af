// The UEFI iSCSI initiator name protocol: the name this machine logs in to iSCSI targets with,
// as ASCII text with its NUL.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

struct EFI_ISCSI_INITIATOR_NAME_PROTOCOL {
  static constexpr EFI_GUID kGuid = "59324945-EC44-4C0D-B1CD-9DB139DF070C"_guid;

  using THIS = EFI_ISCSI_INITIATOR_NAME_PROTOCOL;

  // EFI_BUFFER_TOO_SMALL  *BufferSize is set to the size needed.   EFI_NOT_FOUND  No name is set.
  EFI_STATUS(EFIAPI* Get)(THIS* This, UINTN* BufferSize, void* Buffer);
  // EFI_INVALID_PARAMETER  The size is wrong (*BufferSize may be set to the largest allowed).
  // EFI_PROTOCOL_ERROR     Not a valid name.
  EFI_STATUS(EFIAPI* Set)(THIS* This, UINTN* BufferSize, void* Buffer);
};
static_assert(sizeof(EFI_ISCSI_INITIATOR_NAME_PROTOCOL) == 16);
