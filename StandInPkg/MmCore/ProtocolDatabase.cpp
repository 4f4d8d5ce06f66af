// Records come from SMRAM pool. Each interface carries a serial number that only grows, so a
// registration knows what it has reported by one number, whatever is uninstalled meanwhile.
#include "ProtocolDatabase.h"

#include <new>
#include <utility>

#include <Library/AllocationLib.h>
#include <Support/List.h>

namespace MmCore {
namespace {

constexpr UINT32 kHandleSignature = MakeSignature("mhnd");
constexpr UINT32 kNotifySignature = MakeSignature("mntf");

struct HandleRecord;

struct InterfaceRecord {
  LIST_NODE HandleLink;
  LIST_NODE Link;  // In the order of installation.
  HandleRecord* Handle;
  EFI_GUID Protocol;
  void* Interface;
  UINT64 Serial;
};

struct HandleRecord {
  UINT32 Signature;
  LIST_NODE Link;
  List<&InterfaceRecord::HandleLink> Interfaces;
};

struct Notification {
  UINT32 Signature;
  LIST_NODE Link;
  EFI_GUID Protocol;
  EFI_MM_NOTIFY_FN Function;
  UINT64 ReportedSerial;  // Interfaces up to this one have been reported.
};

constinit List<&HandleRecord::Link> mHandles;
constinit List<&InterfaceRecord::Link> mInterfaces;
constinit List<&Notification::Link> mNotifications;
constinit UINT64 mLastSerial = 0;

template <typename Record>
Record* NewRecord() {
  void* const Storage = AllocPool(sizeof(Record));
  return Storage != nullptr ? new (Storage) Record{} : nullptr;
}

HandleRecord* FindHandle(EFI_HANDLE Handle) {
  return mHandles.FindIf([&](const HandleRecord& Record) { return &Record == Handle; });
}

InterfaceRecord* FindOnHandle(const HandleRecord& Handle, const EFI_GUID& Protocol) {
  return Handle.Interfaces.FindIf(
      [&](const InterfaceRecord& Record) { return Record.Protocol == Protocol; });
}

Notification* FindNotification(const void* Registration) {
  return mNotifications.FindIf([&](const Notification& Record) { return &Record == Registration; });
}

// The oldest interface of the protocol that the registration has not reported, or nullptr.
InterfaceRecord* NextUnreported(const Notification& Registration) {
  return mInterfaces.FindIf([&](const InterfaceRecord& Record) {
    return Record.Serial > Registration.ReportedSerial && Record.Protocol == Registration.Protocol;
  });
}

bool IsInstalled(UINT64 Serial) {
  return mInterfaces.FindIf(
             [&](const InterfaceRecord& Record) { return Record.Serial == Serial; }) != nullptr;
}

// A notification may register, cancel or uninstall, so the walk starts again after each call and
// stops once the interface has gone.
void Notify(const InterfaceRecord& Installed) {
  const EFI_GUID Protocol = Installed.Protocol;
  void* const Interface = Installed.Interface;
  EFI_HANDLE const Handle = Installed.Handle;
  const UINT64 Serial = Installed.Serial;
  while (IsInstalled(Serial)) {
    Notification* const Pending = mNotifications.FindIf([&](const Notification& Record) {
      return Record.Protocol == Protocol && Record.ReportedSerial < Serial;
    });
    if (Pending == nullptr) return;
    Pending->ReportedSerial = Serial;
    Pending->Function(&Protocol, Interface, Handle);
  }
}

bool Matches(const HandleRecord& Handle, EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Protocol) {
  return Type == AllHandles || FindOnHandle(Handle, *Protocol) != nullptr;
}

}  // namespace

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                           EFI_INTERFACE_TYPE InterfaceType, void* Interface) {
  if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord* Owner = nullptr;
  if (*Handle != nullptr) {
    Owner = FindHandle(*Handle);
    if (Owner == nullptr || FindOnHandle(*Owner, *Protocol) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  auto* const Record = NewRecord<InterfaceRecord>();
  if (Record == nullptr) return EFI_OUT_OF_RESOURCES;
  if (Owner == nullptr) {
    Owner = NewRecord<HandleRecord>();
    if (Owner == nullptr) {
      ReleasePool(Record);
      return EFI_OUT_OF_RESOURCES;
    }
    Owner->Signature = kHandleSignature;
    mHandles.PushBack(*Owner);
  }
  *Record = {.HandleLink = {},
             .Link = {},
             .Handle = Owner,
             .Protocol = *Protocol,
             .Interface = Interface,
             .Serial = ++mLastSerial};
  Owner->Interfaces.PushBack(*Record);
  mInterfaces.PushBack(*Record);
  *Handle = Owner;
  Notify(*Record);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                             void* Interface) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord* const Owner = FindHandle(Handle);
  if (Owner == nullptr) return EFI_INVALID_PARAMETER;
  InterfaceRecord* const Record = FindOnHandle(*Owner, *Protocol);
  if (Record == nullptr || Record->Interface != Interface) return EFI_NOT_FOUND;
  Owner->Interfaces.Remove(*Record);
  mInterfaces.Remove(*Record);
  ReleasePool(Record);
  if (Owner->Interfaces.IsEmpty()) {
    mHandles.Remove(*Owner);
    Owner->Signature = 0;
    ReleasePool(Owner);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface) {
  if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  const HandleRecord* const Owner = FindHandle(Handle);
  if (Owner == nullptr) return EFI_INVALID_PARAMETER;
  const InterfaceRecord* const Record = FindOnHandle(*Owner, *Protocol);
  if (Record == nullptr) return EFI_UNSUPPORTED;
  *Interface = Record->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* Protocol, EFI_MM_NOTIFY_FN Function,
                                         void** Registration) {
  if (Protocol == nullptr || Registration == nullptr) return EFI_INVALID_PARAMETER;
  if (Function == nullptr) {
    Notification* const Record = FindNotification(*Registration);
    if (Record == nullptr || Record->Protocol != *Protocol) return EFI_NOT_FOUND;
    mNotifications.Remove(*Record);
    Record->Signature = 0;
    ReleasePool(Record);
    return EFI_SUCCESS;
  }
  auto* const Record = NewRecord<Notification>();
  if (Record == nullptr) return EFI_OUT_OF_RESOURCES;
  *Record = {.Signature = kNotifySignature,
             .Link = {},
             .Protocol = *Protocol,
             .Function = Function,
             .ReportedSerial = mLastSerial};
  mNotifications.PushBack(*Record);
  *Registration = Record;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                               void* SearchKey, UINTN* BufferSize, EFI_HANDLE* Buffer) {
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (SearchType == ByRegisterNotify) {
    Notification* const Registration = FindNotification(SearchKey);
    if (Registration == nullptr) return EFI_INVALID_PARAMETER;
    InterfaceRecord* const Next = NextUnreported(*Registration);
    if (Next == nullptr) return EFI_NOT_FOUND;
    const UINTN Capacity = std::exchange(*BufferSize, sizeof(EFI_HANDLE));
    if (Capacity < sizeof(EFI_HANDLE)) return EFI_BUFFER_TOO_SMALL;
    Registration->ReportedSerial = Next->Serial;
    Buffer[0] = Next->Handle;
    return EFI_SUCCESS;
  }
  if (SearchType != AllHandles && (SearchType != ByProtocol || Protocol == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Count = 0;
  for (const HandleRecord& Handle : mHandles) Count += Matches(Handle, SearchType, Protocol);
  if (Count == 0) return EFI_NOT_FOUND;
  const UINTN Capacity = std::exchange(*BufferSize, Count * sizeof(EFI_HANDLE));
  if (Capacity < *BufferSize) return EFI_BUFFER_TOO_SMALL;
  for (HandleRecord& Handle : mHandles) {
    if (Matches(Handle, SearchType, Protocol)) *Buffer++ = &Handle;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* Protocol, void* Registration, void** Interface) {
  if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  if (Registration != nullptr) {
    Notification* const Record = FindNotification(Registration);
    InterfaceRecord* const Next = Record != nullptr ? NextUnreported(*Record) : nullptr;
    if (Next == nullptr) return EFI_NOT_FOUND;
    Record->ReportedSerial = Next->Serial;
    *Interface = Next->Interface;
    return EFI_SUCCESS;
  }
  const InterfaceRecord* const First = mInterfaces.FindIf(
      [&](const InterfaceRecord& Record) { return Record.Protocol == *Protocol; });
  if (First == nullptr) return EFI_NOT_FOUND;
  *Interface = First->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS InstallMarker(const EFI_GUID& Protocol) {
  EFI_HANDLE Handle = nullptr;
  return InstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE, nullptr);
}

}  // namespace MmCore
