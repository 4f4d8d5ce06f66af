// The handle database: handles, the interfaces on them, and who has opened those.
//
// The database is locked by TPL_NOTIFY. The lock is let go before any driver is called, so code
// that calls one looks its records up again afterwards.
#pragma once

#include <Support/List.h>
#include <Uefi/BootServices.h>

#include "Event.h"
#include "Records.h"

namespace BootServices {

struct DatabaseLock : PriorityLock {
  DatabaseLock() : PriorityLock(TPL_NOTIFY) {}
};

struct OpenRecord : EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  LIST_NODE Link;

  bool Has(UINT32 AnyOf) const { return (Attributes & AnyOf) != 0; }
};

struct InterfaceRecord {
  LIST_NODE Link;
  LIST_NODE HandleLink;
  EFI_HANDLE Handle;
  EFI_GUID Protocol;
  void* Interface;
  UINT64 Serial;  // Grows with every installation and reinstallation.
  List<&OpenRecord::Link> Opens;
};

struct HandleRecord {
  EFI_HANDLE Key;
  HandleRecord* NextInBucket;
  LIST_NODE Link;
  List<&InterfaceRecord::HandleLink> Interfaces;
};

// Both are in the order of their creation.
inline constinit List<&HandleRecord::Link> gHandles;
inline constinit List<&InterfaceRecord::Link> gInterfaces;

// These need the lock, and give nullptr where there is none.
HandleRecord* FindHandle(EFI_HANDLE Handle);
InterfaceRecord* FindInterface(EFI_HANDLE Handle, const EFI_GUID& Protocol);

// The oldest interface that a registration has not yet reported. MarkReported moves past it.
InterfaceRecord* NextUnreported(const void* Registration);
void MarkReported(const void* Registration, const InterfaceRecord& Interface);

void CancelProtocolNotifications(EFI_EVENT Event);

// Deletes the open records that match, and returns whether there were any. Needs the lock.
bool CloseOpens(InterfaceRecord& Interface, auto Matches) {
  bool Found = false;
  for (OpenRecord& Open : Interface.Opens) {
    if (!Matches(Open)) continue;
    Interface.Opens.Remove(Open);
    DeleteRecord(Open);
    Found = true;
  }
  return Found;
}

// Stops the drivers that hold the interface BY_DRIVER. EFI_ACCESS_DENIED if one stays.
EFI_STATUS DisconnectHolders(EFI_HANDLE Handle, const EFI_GUID& Protocol);

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                           EFI_INTERFACE_TYPE Type, void* Interface);
EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                             void* OldInterface, void* NewInterface);
EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                             void* Interface);
EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* Handle, ...);
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...);
EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* Protocol, EFI_EVENT Event,
                                         void** Registration);

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface);
EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface,
                               EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes);
EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, EFI_HANDLE Agent,
                                EFI_HANDLE Controller);
EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** Entries,
                                          UINTN* Count);

EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Protocol,
                               void* SearchKey, UINTN* BufferSize, EFI_HANDLE* Buffer);
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Protocol,
                                     void* SearchKey, UINTN* Count, EFI_HANDLE** Buffer);
EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* Protocol, void* Registration, void** Interface);
EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID* Protocol, const EFI_DEVICE_PATH_PROTOCOL** Path,
                                   EFI_HANDLE* Device);
EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID*** Protocols, UINTN* Count);

EFI_STATUS EFIAPI ConnectController(EFI_HANDLE Controller, const EFI_HANDLE* PreferredDrivers,
                                    const EFI_DEVICE_PATH_PROTOCOL* RemainingPath,
                                    BOOLEAN Recursive);
EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE Child);

}  // namespace BootServices
