// The VLAN configuration protocol on the interface. Each VLAN is a service on a handle of its own,
// whose path is the interface's with a VLAN node. The list lives in a variable named after the
// MAC address: one EFI_VLAN_FIND_DATA record for each VLAN.
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Support/ByteReader.h>
#include <Support/TplGuard.h>

#include "ManagedNetwork.h"

namespace {

constexpr EFI_GUID kVlanListGuid = "1D9A5E63-8B1E-4F44-9C07-6A2E4B1F53C8"_guid;
constexpr UINT32 kVlanListAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

}  // namespace

void MnpDevice::VariableName(CHAR16 (&Name)[13]) const {
  constexpr CHAR16 kDigits[] = u"0123456789ABCDEF";
  const UINT8* const Mac = mSnp.Mode->CurrentAddress.Addr;
  for (UINTN Index = 0; Index < 6; ++Index) {
    Name[2 * Index] = kDigits[Mac[Index] >> 4];
    Name[2 * Index + 1] = kDigits[Mac[Index] & 0xF];
  }
  Name[12] = u'\0';
}

EFI_STATUS MnpDevice::AddVlanService(UINT16 VlanId, UINT8 Priority) {
  VLAN_DEVICE_PATH Node{kNodeHeader<VLAN_DEVICE_PATH>, VlanId};
  PoolDevicePath Path = UtilAppendDevicePathNode(GetHandleDevicePath(mController), &Node.Header);
  if (!Path) return EFI_OUT_OF_RESOURCES;
  auto Service = MakePool<MnpService>(*this, VlanId, Priority);
  if (!Service) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(Service->Install(nullptr, std::move(Path)));
  mServices.PushBack(*Service.Release());
  return EFI_SUCCESS;
}

EFI_STATUS MnpDevice::SaveVlans() {
  // Each record is written byte by byte in the find-data layout, so its padding byte is 0.
  PoolBytes Records;
  for (const MnpService& Service : mServices) {
    if (!Service.IsVlan()) continue;
    const UINT16 Id = Service.VlanId();
    const UINT8 Record[sizeof(EFI_VLAN_FIND_DATA)] = {
        static_cast<UINT8>(Id), static_cast<UINT8>(Id >> 8), Service.Priority(), 0};
    RETURN_IF_ERROR(Records.AppendAll(std::span<const UINT8>{Record}));
  }
  CHAR16 Name[13];
  VariableName(Name);
  if (Records.empty()) {
    const EFI_STATUS Status = gRT->SetVariable(Name, &kVlanListGuid, 0, 0, nullptr);
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }
  return gRT->SetVariable(Name, &kVlanListGuid, kVlanListAttributes, Records.size(),
                          Records.data());
}

// A damaged list counts as none.
void MnpDevice::LoadVlans() {
  CHAR16 Name[13];
  VariableName(Name);
  PoolBytes List;
  if (EFI_ERROR(GetVariableAllocated(Name, kVlanListGuid, List))) return;
  if (List.size() % sizeof(EFI_VLAN_FIND_DATA) != 0) return;
  for (UINTN Offset = 0; Offset < List.size(); Offset += sizeof(EFI_VLAN_FIND_DATA)) {
    EFI_VLAN_FIND_DATA Record;
    CopyMem(&Record, List.data() + Offset, sizeof Record);
    if (Record.VlanId == 0 || Record.VlanId > kMaxVlanId || Record.Priority > kMaxVlanPriority ||
        FindService(Record.VlanId) != nullptr) {
      continue;
    }
    AddVlanService(Record.VlanId, Record.Priority);
  }
}

EFI_STATUS MnpDevice::SetVlan(UINT16 VlanId, UINT8 Priority) {
  if (VlanId > kMaxVlanId || Priority > kMaxVlanPriority) return EFI_INVALID_PARAMETER;
  MnpService* const Existing = FindService(VlanId);
  if (Existing != nullptr && (VlanId != 0 || Existing->IsVlan())) {
    Existing->SetPriority(Priority);
  } else if (VlanId == 0) {
    return EFI_INVALID_PARAMETER;  // The untagged service is the interface's own.
  } else {
    RETURN_IF_ERROR(AddVlanService(VlanId, Priority));
  }
  return SaveVlans();
}

EFI_STATUS MnpDevice::FindVlans(const UINT16* VlanId, UINT16* Count, EFI_VLAN_FIND_DATA** Entries) {
  if (Count == nullptr || Entries == nullptr) return EFI_INVALID_PARAMETER;
  if (VlanId != nullptr && *VlanId > kMaxVlanId) return EFI_INVALID_PARAMETER;
  *Count = 0;
  *Entries = nullptr;
  PoolVector<EFI_VLAN_FIND_DATA> Found;
  for (const MnpService& Service : mServices) {
    if (!Service.IsVlan() || (VlanId != nullptr && Service.VlanId() != *VlanId)) continue;
    RETURN_IF_ERROR(Found.Append({Service.VlanId(), Service.Priority()}));
  }
  if (Found.empty()) return EFI_NOT_FOUND;
  *Count = static_cast<UINT16>(Found.size());
  *Entries = Found.Release();
  return EFI_SUCCESS;
}

EFI_STATUS MnpDevice::RemoveVlan(UINT16 VlanId) {
  if (VlanId > kMaxVlanId) return EFI_INVALID_PARAMETER;
  MnpService* const Service = FindService(VlanId);
  if (Service == nullptr || !Service->IsVlan()) return EFI_NOT_FOUND;
  RETURN_IF_ERROR(Service->Uninstall());
  mServices.Remove(*Service);
  PoolPtr<MnpService>{Service}.Reset();
  return SaveVlans();
}
