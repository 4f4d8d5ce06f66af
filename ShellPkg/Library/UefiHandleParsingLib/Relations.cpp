// Handle lists and the relations of handles to a driver and a controller.
#include <algorithm>

#include <Library/HandleParsingLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverDiagnostics.h>
#include <Protocol/LoadedImage.h>
#include <Support/PoolPtr.h>

namespace {

struct ProtocolBit {
  const EFI_GUID* Protocol;
  UINTN Bit;
};
constexpr ProtocolBit kProtocolBits[] = {
    {&EFI_LOADED_IMAGE_PROTOCOL::kGuid, RELATION_IMAGE},
    {&EFI_DRIVER_BINDING_PROTOCOL::kGuid, RELATION_DRIVER_BINDING},
    {&EFI_DRIVER_CONFIGURATION2_PROTOCOL::kGuid, RELATION_DRIVER_CONFIGURATION},
    {&EFI_DRIVER_CONFIGURATION_PROTOCOL::kGuid, RELATION_DRIVER_CONFIGURATION},
    {&EFI_DRIVER_DIAGNOSTICS2_PROTOCOL::kGuid, RELATION_DRIVER_DIAGNOSTICS},
    {&EFI_DRIVER_DIAGNOSTICS_PROTOCOL::kGuid, RELATION_DRIVER_DIAGNOSTICS},
    {&EFI_COMPONENT_NAME2_PROTOCOL::kGuid, RELATION_COMPONENT_NAME},
    {&EFI_COMPONENT_NAME_PROTOCOL::kGuid, RELATION_COMPONENT_NAME},
    {&EFI_DEVICE_PATH_PROTOCOL::kGuid, RELATION_DEVICE},
};

UINTN BitOfProtocol(const EFI_GUID& Protocol) {
  for (const ProtocolBit& Entry : kProtocolBits) {
    if (*Entry.Protocol == Protocol) return Entry.Bit;
  }
  return 0;
}

// A scan in progress: the handles and what each has been found to be.
class RelationScan {
 public:
  RelationScan(EFI_HANDLE Driver, EFI_HANDLE Controller, PoolVector<EFI_HANDLE>& Handles,
               PoolVector<UINTN>& Relations)
      : mDriver(Driver), mController(Controller), mHandles(Handles), mRelations(Relations) {}

  void ScanHandle(UINTN Index) {
    PoolPtr<EFI_GUID*> Protocols;
    UINTN Count = 0;
    if (EFI_ERROR(gBS->ProtocolsPerHandle(mHandles[Index], Protocols.Put(), &Count))) return;
    for (UINTN Position = 0; Position < Count; ++Position) {
      mRelations[Index] |= BitOfProtocol(*Protocols[Position]);
      PoolPtr<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Records;
      UINTN RecordCount = 0;
      if (EFI_ERROR(gBS->OpenProtocolInformation(mHandles[Index], Protocols[Position],
                                                 Records.Put(), &RecordCount))) {
        continue;
      }
      for (UINTN Record = 0; Record < RecordCount; ++Record) Classify(Index, Records[Record]);
    }
  }

 private:
  static constexpr UINTN kController = RELATION_CONTROLLER | RELATION_DEVICE;
  static constexpr UINTN kChild = RELATION_CHILD | RELATION_DEVICE;
  static constexpr UINTN kParent = RELATION_PARENT | RELATION_DEVICE;

  static bool ByDriver(const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY& Record) {
    return (Record.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
  }
  static bool ByChild(const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY& Record) {
    return (Record.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0;
  }

  void Mark(EFI_HANDLE Handle, UINTN Bits) {
    for (UINTN Index = 0; Index < mHandles.size(); ++Index) {
      if (mHandles[Index] == Handle) mRelations[Index] |= Bits;
    }
  }

  void Classify(UINTN Index, const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY& Record) {
    const EFI_HANDLE Handle = mHandles[Index];
    if (mController == nullptr) {
      // What the driver manages, and the children that it created.
      if (Record.AgentHandle != mDriver) return;
      if (ByDriver(Record)) {
        mRelations[Index] |= kController;
        Mark(mDriver, RELATION_DEVICE_DRIVER);
      } else if (ByChild(Record)) {
        mRelations[Index] |= kController;
        Mark(mDriver, RELATION_DEVICE_DRIVER | RELATION_BUS_DRIVER);
        Mark(Record.ControllerHandle, kChild);
      }
      return;
    }
    if (Handle != mController) {
      // A bus driver that opened this handle for the controller makes it the controller's parent.
      if (ByChild(Record) && Record.ControllerHandle == mController) mRelations[Index] |= kParent;
      return;
    }
    mRelations[Index] |= kController;
    if (ByDriver(Record) && (mDriver == nullptr || Record.AgentHandle == mDriver)) {
      Mark(Record.AgentHandle, RELATION_DEVICE_DRIVER);
    } else if (ByChild(Record)) {
      Mark(Record.AgentHandle, RELATION_DEVICE_DRIVER | RELATION_BUS_DRIVER);
      if (mDriver == nullptr || Record.AgentHandle == mDriver) {
        Mark(Record.ControllerHandle, kChild);
      }
    }
  }

  EFI_HANDLE mDriver;
  EFI_HANDLE mController;
  PoolVector<EFI_HANDLE>& mHandles;
  PoolVector<UINTN>& mRelations;
};

}  // namespace

PoolVector<EFI_HANDLE> HandleParsingLocateHandles(const EFI_GUID* Protocol) {
  EFI_HANDLE* Buffer = nullptr;
  UINTN Count = 0;
  const EFI_STATUS Status = gBS->LocateHandleBuffer(Protocol == nullptr ? AllHandles : ByProtocol,
                                                    Protocol, nullptr, &Count, &Buffer);
  if (EFI_ERROR(Status)) return {};
  return PoolVector<EFI_HANDLE>::Adopt(Buffer, Count);
}

PoolVector<EFI_HANDLE> HandleParsingLocateByProtocolList(
    std::span<const EFI_GUID* const> Protocols) {
  PoolVector<EFI_HANDLE> Result;
  for (const EFI_GUID* const Protocol : Protocols) {
    for (const EFI_HANDLE Handle : HandleParsingLocateHandles(Protocol)) {
      if (std::find(Result.begin(), Result.end(), Handle) != Result.end()) continue;
      if (EFI_ERROR(Result.Append(Handle))) return {};
    }
  }
  return Result;
}

EFI_STATUS HandleParsingScanRelations(EFI_HANDLE Driver, EFI_HANDLE Controller,
                                      PoolVector<EFI_HANDLE>& Handles,
                                      PoolVector<UINTN>& Relations) {
  if (Driver == nullptr && Controller == nullptr) return EFI_INVALID_PARAMETER;
  Relations.Clear();
  Handles = HandleParsingLocateHandles(nullptr);
  if (Handles.empty()) return EFI_NOT_FOUND;
  if (EFI_ERROR(Relations.Resize(Handles.size()))) {
    Handles.Clear();
    return EFI_OUT_OF_RESOURCES;
  }
  RelationScan Scan{Driver, Controller, Handles, Relations};
  for (UINTN Index = 0; Index < Handles.size(); ++Index) Scan.ScanHandle(Index);
  return EFI_SUCCESS;
}

EFI_STATUS HandleParsingGetRelatedHandles(EFI_HANDLE Driver, EFI_HANDLE Controller, UINTN Mask,
                                          UINTN* Count, PoolVector<EFI_HANDLE>* Handles) {
  if ((Mask & RELATION_CHILD) != 0 && Driver == nullptr) return EFI_INVALID_PARAMETER;
  if (Count != nullptr) *Count = 0;
  if (Handles != nullptr) Handles->Clear();
  PoolVector<EFI_HANDLE> All;
  PoolVector<UINTN> Relations;
  RETURN_IF_ERROR(HandleParsingScanRelations(Driver, Controller, All, Relations));
  UINTN Found = 0;
  for (UINTN Index = 0; Index < All.size(); ++Index) {
    if ((Relations[Index] & Mask) != Mask) continue;
    ++Found;
    if (Handles != nullptr) RETURN_IF_ERROR(Handles->Append(All[Index]));
  }
  if (Count != nullptr) *Count = Found;
  return Found == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS HandleParsingGetChildHandles(EFI_HANDLE Controller, UINTN* Count,
                                        PoolVector<EFI_HANDLE>* Handles) {
  if (Count != nullptr) *Count = 0;
  if (Handles != nullptr) Handles->Clear();
  PoolVector<EFI_HANDLE> Drivers;
  RETURN_IF_ERROR(
      HandleParsingGetRelatedHandles(nullptr, Controller, kManagingDrivers, nullptr, &Drivers));
  PoolVector<EFI_HANDLE> Children;
  for (const EFI_HANDLE Driver : Drivers) {
    PoolVector<EFI_HANDLE> Created;
    if (EFI_ERROR(HandleParsingGetRelatedHandles(Driver, Controller, kCreatedChildren, nullptr,
                                                 &Created))) {
      continue;
    }
    for (const EFI_HANDLE Child : Created) {
      if (std::find(Children.begin(), Children.end(), Child) != Children.end()) continue;
      RETURN_IF_ERROR(Children.Append(Child));
    }
  }
  if (Count != nullptr) *Count = Children.size();
  if (Handles != nullptr) *Handles = std::move(Children);
  return EFI_SUCCESS;
}
