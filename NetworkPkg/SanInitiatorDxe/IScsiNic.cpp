// The interfaces that starts have seen, and attempts that outlive their place in the attempt list
// while a session runs on them.
#include "IScsiNic.h"

#include <Library/AllocationLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryLib.h>
#include <Library/NetLib.h>
#include <Library/UefiLib.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/NetworkInterfaceIdentifier.h>
#include <Protocol/PciIo.h>
#include <Support/List.h>

#include "IScsiDriver.h"
#include "IScsiStart.h"

namespace {

constexpr UINTN kMaxSessions = 16;

struct HeldAttempt {
  ISCSI_SESSION_RECORD* Session;
  bool Released;  // Out of the list: freed when the session ends.
};

HeldAttempt mHeld[kMaxSessions];

HeldAttempt* HolderOf(const ISCSI_ATTEMPT_RECORD* Attempt) {
  for (HeldAttempt& Held : mHeld) {
    if (Held.Session != nullptr && Held.Session->ConfigData == Attempt) return &Held;
  }
  return nullptr;
}

}  // namespace

void IScsiSessionStarted(ISCSI_SESSION_RECORD& Session) {
  for (HeldAttempt& Held : mHeld) {
    if (Held.Session == nullptr) {
      Held = {&Session, false};
      return;
    }
  }
}

void IScsiSessionEnded(ISCSI_SESSION_RECORD& Session) {
  for (HeldAttempt& Held : mHeld) {
    if (Held.Session != &Session) continue;
    if (Held.Released) ReleasePool(Session.ConfigData);
    if (Held.Released) Session.ConfigData = nullptr;
    Held = {};
  }
}

void IScsiReleaseAttempt(ISCSI_ATTEMPT_RECORD* Attempt) {
  HeldAttempt* Held = HolderOf(Attempt);
  if (Held != nullptr) {
    Held->Released = true;
    return;
  }
  ReleasePool(Attempt);
}

// ---- Interfaces ----------------------------------------------------------------------------

namespace {

struct NicIdentity {
  EFI_MAC_ADDRESS Mac;
  UINTN Size;
  UINT16 VlanId;
};

EFI_STATUS ReadIdentity(EFI_HANDLE Controller, NicIdentity& Identity) {
  Identity = {};
  RETURN_IF_ERROR(NetReadMacAddress(Controller, &Identity.Mac, &Identity.Size));
  Identity.VlanId = NetReadVlanId(Controller);
  return EFI_SUCCESS;
}

bool SameNic(const ISCSI_NIC_RECORD& Nic, const NicIdentity& Identity) {
  return Nic.HwAddressSize == Identity.Size && Nic.VlanId == Identity.VlanId &&
         CompareMem(Nic.MacAddress.Addr, Identity.Mac.Addr, Identity.Size) == 0;
}

ISCSI_NIC_RECORD* FindNic(const NicIdentity& Identity) {
  for (ISCSI_NIC_RECORD& Nic : ListRange<&ISCSI_NIC_RECORD::Link>{mPrivate->NicInfoList}) {
    if (SameNic(Nic, Identity)) return &Nic;
  }
  return nullptr;
}

// An adapter whose ability cannot be learnt is taken to carry IPv6.
UINT8 ProbeIpv6(EFI_HANDLE Image, EFI_HANDLE Controller) {
  bool Supported = true;
  if (EFI_ERROR(IScsiProbeIpv6Support(Controller, Image, &Supported))) Supported = true;
  return Supported ? 1 : 0;
}

// The PCI location of the function along the controller's device path, if there is one.
void ReadPciLocation(EFI_HANDLE Controller, ISCSI_NIC_RECORD& Nic) {
  const EFI_DEVICE_PATH_PROTOCOL* Path = GetHandleDevicePath(Controller);
  if (Path == nullptr) return;
  EFI_HANDLE PciHandle = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&EFI_PCI_IO_PROTOCOL::kGuid, &Path, &PciHandle))) return;
  EFI_PCI_IO_PROTOCOL* PciIo = nullptr;
  if (EFI_ERROR(HandleProtocol(PciHandle, PciIo))) return;
  UINTN Segment = 0;
  PciIo->GetLocation(PciIo, &Segment, &Nic.BusNumber, &Nic.DeviceNumber, &Nic.FunctionNumber);
}

void CountDroppedAttempt(const ISCSI_ATTEMPT_RECORD& Attempt) {
  const UINT8 Enabled = Attempt.SessionConfigData.Enabled;
  if (Enabled == kIScsiEnabledForMpio) {
    if (mPrivate->MpioCount != 0 && --mPrivate->MpioCount == 0) mPrivate->MpioEnabled = 0;
    if (Attempt.AuthenticationType == kIScsiAuthKerberos && mPrivate->KerberosMpioCount != 0) {
      --mPrivate->KerberosMpioCount;
    }
  } else if (Enabled == kIScsiEnabled && mPrivate->SinglePathCount != 0) {
    --mPrivate->SinglePathCount;
    if (mPrivate->ValidSinglePathCount != 0) --mPrivate->ValidSinglePathCount;
  }
}

}  // namespace

EFI_STATUS IScsiAddNic(EFI_HANDLE Image, EFI_HANDLE Controller) {
  NicIdentity Identity;
  RETURN_IF_ERROR(ReadIdentity(Controller, Identity));
  for (ISCSI_NIC_RECORD& Nic : ListRange<&ISCSI_NIC_RECORD::Link>{mPrivate->NicInfoList}) {
    if (Nic.NicIndex > mPrivate->MaxNicIndex) mPrivate->MaxNicIndex = Nic.NicIndex;
    if (!SameNic(Nic, Identity)) continue;
    mPrivate->CurrentNicIndex = Nic.NicIndex;
    Nic.Ipv6Available = ProbeIpv6(Image, Controller);
    return EFI_SUCCESS;
  }
  auto* Nic = static_cast<ISCSI_NIC_RECORD*>(AllocZeroPool(sizeof(ISCSI_NIC_RECORD)));
  if (Nic == nullptr) return EFI_OUT_OF_RESOURCES;
  Nic->HwAddressSize = static_cast<UINT32>(Identity.Size);
  CopyMem(Nic->MacAddress.Addr, Identity.Mac.Addr, Identity.Size);
  Nic->VlanId = Identity.VlanId;
  Nic->NicIndex = ++mPrivate->MaxNicIndex;
  Nic->Ipv6Available = ProbeIpv6(Image, Controller);
  ReadPciLocation(Controller, *Nic);
  InsertNodeAtTail(&mPrivate->NicInfoList, &Nic->Link);
  ++mPrivate->NicCount;
  mPrivate->CurrentNicIndex = Nic->NicIndex;
  return EFI_SUCCESS;
}

EFI_STATUS IScsiDropNic(EFI_HANDLE Controller) {
  NicIdentity Identity;
  if (EFI_ERROR(ReadIdentity(Controller, Identity))) return EFI_NOT_FOUND;
  ISCSI_NIC_RECORD* Nic = FindNic(Identity);
  if (Nic == nullptr) return EFI_NOT_FOUND;
  const UINT8 Index = Nic->NicIndex;
  mPrivate->CurrentNicIndex = Index;
  UnlinkNode(&Nic->Link);
  ReleasePool(Nic);
  --mPrivate->NicCount;
  LIST_NODE* Node = mPrivate->AttemptConfigs.ForwardLink;
  while (Node != &mPrivate->AttemptConfigs) {
    auto* Attempt = reinterpret_cast<ISCSI_ATTEMPT_RECORD*>(Node);
    Node = Node->ForwardLink;
    if (Attempt->NicIndex != Index) continue;
    UnlinkNode(&Attempt->Link);
    --mPrivate->AttemptCount;
    CountDroppedAttempt(*Attempt);
    // A session that still runs on it frees it when it ends.
    IScsiReleaseAttempt(Attempt);
  }
  return EFI_SUCCESS;
}

EFI_STATUS IScsiProbeIpv6Support(EFI_HANDLE Controller, EFI_HANDLE Image, bool* Ipv6Supported) {
  EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL* Nii = nullptr;
  if (!EFI_ERROR(gBS->OpenProtocol(Controller, &EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL::kGuid,
                                   reinterpret_cast<void**>(&Nii), Image, Controller,
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    *Ipv6Supported = Nii->Ipv6Supported != 0;
    return EFI_SUCCESS;
  }
  const EFI_HANDLE SnpHandle = NetFindSnpHandle(Controller, nullptr);
  EFI_ADAPTER_INFORMATION_PROTOCOL* Aip = nullptr;
  if (SnpHandle == nullptr || EFI_ERROR(HandleProtocol(SnpHandle, Aip))) return EFI_NOT_FOUND;
  void* Block = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(
          Aip->GetInformation(Aip, &EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT::kGuid, &Block, &Size)) ||
      Block == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Ipv6Supported = Size != 0 && *static_cast<const UINT8*>(Block) != 0;
  ReleasePool(Block);
  return EFI_SUCCESS;
}
