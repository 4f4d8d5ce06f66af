// The configuration tables, the small utility services, and the library's entries in the table.
#include <algorithm>

#include <Library/AllocationLib.h>
#include <Library/MemoryLib.h>
#include <Library/TableChecksumLib.h>
#include <Library/UefiLib.h>

#include "HandleDatabase.h"

namespace BootServices {
namespace {

constexpr UINTN kConfigurationTableGrowth = 16;

constinit UINTN mConfigurationTableCapacity = 0;

std::span<EFI_CONFIGURATION_TABLE> ConfigurationTables() {
  return {gST->ConfigurationTable, gST->NumberOfTableEntries};
}

EFI_STATUS AppendConfigurationTable(const EFI_CONFIGURATION_TABLE& Entry) {
  if (gST->NumberOfTableEntries == mConfigurationTableCapacity) {
    const UINTN Capacity = mConfigurationTableCapacity + kConfigurationTableGrowth;
    void* Storage = nullptr;
    RETURN_IF_ERROR(
        gEnvironment.AllocateRecord(EfiRuntimeServicesData, Capacity * sizeof Entry, &Storage));
    auto* const Larger = static_cast<EFI_CONFIGURATION_TABLE*>(Storage);
    std::ranges::copy(ConfigurationTables(), Larger);
    if (auto* const Old = std::exchange(gST->ConfigurationTable, Larger)) DeleteRecord(*Old);
    mConfigurationTableCapacity = Capacity;
  }
  gST->ConfigurationTable[gST->NumberOfTableEntries++] = Entry;
  return EFI_SUCCESS;
}

EFI_STATUS StoreConfigurationTable(const EFI_GUID& Guid, void* Table) {
  const DatabaseLock Lock;
  const auto Tables = ConfigurationTables();
  const auto Entry = std::ranges::find(Tables, Guid, &EFI_CONFIGURATION_TABLE::VendorGuid);
  if (Entry == Tables.end()) {
    RETURN_IF_ERROR(Table == nullptr ? EFI_NOT_FOUND : AppendConfigurationTable({Guid, Table}));
  } else if (Table == nullptr) {
    std::copy(Entry + 1, Tables.end(), Entry);
    --gST->NumberOfTableEntries;
  } else {
    Entry->VendorTable = Table;
  }
  UpdateTableChecksum(gST->Hdr);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID* Guid, void* Table) {
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_GUID Name = *Guid;  // It may lie in the array that is about to change.
  RETURN_IF_ERROR(StoreConfigurationTable(Name, Table));
  SignalEventGroup(Name);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CalculateCrc32(const void* Data, UINTN Size, UINT32* Result) {
  if (Data == nullptr || Size == 0 || Result == nullptr) return EFI_INVALID_PARAMETER;
  *Result = Crc32(Data, Size);
  return EFI_SUCCESS;
}

void EFIAPI CopyMemory(void* Destination, const void* Source, UINTN Length) {
  CopyMem(Destination, Source, Length);
}

void EFIAPI FillMemory(void* Buffer, UINTN Size, UINT8 Value) { SetMem(Buffer, Size, Value); }

}  // namespace
}  // namespace BootServices

void ProvideBootServices(const BootServicesEnvironment& Environment) {
  BootServices::gEnvironment = Environment;
  // The system table is new and holds no configuration table yet.
  BootServices::mConfigurationTableCapacity = 0;
  gBS->RaiseTPL = BootServices::RaiseTpl;
  gBS->RestoreTPL = BootServices::RestoreTpl;
  gBS->CreateEvent = BootServices::CreateEvent;
  gBS->CreateEventEx = BootServices::CreateEventEx;
  gBS->SetTimer = BootServices::SetTimer;
  gBS->WaitForEvent = BootServices::WaitForEvent;
  gBS->SignalEvent = BootServices::SignalEvent;
  gBS->CloseEvent = BootServices::CloseEvent;
  gBS->CheckEvent = BootServices::CheckEvent;
  gBS->InstallProtocolInterface = BootServices::InstallProtocolInterface;
  gBS->ReinstallProtocolInterface = BootServices::ReinstallProtocolInterface;
  gBS->UninstallProtocolInterface = BootServices::UninstallProtocolInterface;
  gBS->InstallMultipleProtocolInterfaces = BootServices::InstallMultipleProtocolInterfaces;
  gBS->UninstallMultipleProtocolInterfaces = BootServices::UninstallMultipleProtocolInterfaces;
  gBS->RegisterProtocolNotify = BootServices::RegisterProtocolNotify;
  gBS->HandleProtocol = BootServices::HandleProtocol;
  gBS->OpenProtocol = BootServices::OpenProtocol;
  gBS->CloseProtocol = BootServices::CloseProtocol;
  gBS->OpenProtocolInformation = BootServices::OpenProtocolInformation;
  gBS->ProtocolsPerHandle = BootServices::ProtocolsPerHandle;
  gBS->LocateHandle = BootServices::LocateHandle;
  gBS->LocateHandleBuffer = BootServices::LocateHandleBuffer;
  gBS->LocateProtocol = BootServices::LocateProtocol;
  gBS->LocateDevicePath = BootServices::LocateDevicePath;
  gBS->ConnectController = BootServices::ConnectController;
  gBS->DisconnectController = BootServices::DisconnectController;
  gBS->InstallConfigurationTable = BootServices::InstallConfigurationTable;
  gBS->CalculateCrc32 = BootServices::CalculateCrc32;
  gBS->CopyMem = BootServices::CopyMemory;
  gBS->SetMem = BootServices::FillMemory;
}
