// The system's tables, and the lookups in them.
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>

EFI_HANDLE gImageHandle = nullptr;
EFI_SYSTEM_TABLE* gST = nullptr;
EFI_BOOT_SERVICES* gBS = nullptr;
EFI_RUNTIME_SERVICES* gRT = nullptr;

void SetUefiTables(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
}

EFI_STATUS LookupConfigurationTable(const EFI_GUID& Guid, void** Table) {
  *Table = nullptr;
  for (const auto& Entry : std::span{gST->ConfigurationTable, gST->NumberOfTableEntries}) {
    if (Entry.VendorGuid == Guid) {
      *Table = Entry.VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

void* LocateProtocolOrNull(const EFI_GUID& Guid) {
  void* Interface = nullptr;
  return EFI_ERROR(gBS->LocateProtocol(&Guid, nullptr, &Interface)) ? nullptr : Interface;
}

PoolVector<EFI_HANDLE> LocateHandles(const EFI_GUID* Protocol) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(Protocol == nullptr ? AllHandles : ByProtocol, Protocol,
                                        nullptr, &Count, &Handles))) {
    return {};
  }
  return PoolVector<EFI_HANDLE>::Adopt(Handles, Count);
}
