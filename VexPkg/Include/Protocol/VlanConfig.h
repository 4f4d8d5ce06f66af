// The UEFI VLAN configuration protocol: the 802.1Q VLANs of one network interface.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

inline constexpr UINT16 kMaxVlanId = 4094;
inline constexpr UINT8 kMaxVlanPriority = 7;

struct EFI_VLAN_FIND_DATA {
  UINT16 VlanId;
  UINT8 Priority;
};
static_assert(sizeof(EFI_VLAN_FIND_DATA) == 4);

struct EFI_VLAN_CONFIG_PROTOCOL {
  static constexpr EFI_GUID kGuid = "9E23D768-D2F3-4366-9FC3-3A7ABA864374"_guid;

  using THIS = EFI_VLAN_CONFIG_PROTOCOL;

  // Adds VLAN VlanId, or changes its priority. VlanId 0 tags only with the priority.
  // EFI_INVALID_PARAMETER  VlanId above 4094, or Priority above 7.
  EFI_STATUS(EFIAPI* Set)(THIS* This, UINT16 VlanId, UINT8 Priority);

  // Returns, in a pool buffer the caller frees, the VLAN VlanId or, with VlanId NULL, all of them.
  // EFI_NOT_FOUND  None (*NumberOfVlan is 0 and *Entries NULL).
  EFI_STATUS(EFIAPI* Find)(THIS* This, const UINT16* VlanId, UINT16* NumberOfVlan,
                           EFI_VLAN_FIND_DATA** Entries);

  // EFI_NOT_FOUND  No such VLAN.
  EFI_STATUS(EFIAPI* Remove)(THIS* This, UINT16 VlanId);
};
static_assert(sizeof(EFI_VLAN_CONFIG_PROTOCOL) == 24);
