#include "SystemTable.h"

#include <algorithm>
#include <span>

#include <FirmwareRelease.h>
#include <Library/AllocationLib.h>
#include <Library/MmCpuIoLib.h>
#include <Library/MmServicesTableLib.h>

#include "Communication.h"
#include "MmiHandlers.h"
#include "ProtocolDatabase.h"
#include "SmramMemory.h"

namespace MmCore {
namespace {

constinit MM_CORE_MAILBOX* mMailbox = nullptr;
constinit bool mInMmi = false;
constinit UINTN mTableCapacity = 0;

std::span<EFI_CONFIGURATION_TABLE> Tables() {
  return {gMmst.MmConfigurationTable, gMmst.NumberOfTableEntries};
}

EFI_STATUS AppendTable(const EFI_CONFIGURATION_TABLE& Entry) {
  constexpr UINTN kGrowth = 8;
  if (gMmst.NumberOfTableEntries == mTableCapacity) {
    auto* const Larger = static_cast<EFI_CONFIGURATION_TABLE*>(
        AllocPool((mTableCapacity + kGrowth) * sizeof(EFI_CONFIGURATION_TABLE)));
    if (Larger == nullptr) return EFI_OUT_OF_RESOURCES;
    std::ranges::copy(Tables(), Larger);
    if (gMmst.MmConfigurationTable != nullptr) ReleasePool(gMmst.MmConfigurationTable);
    gMmst.MmConfigurationTable = Larger;
    mTableCapacity += kGrowth;
  }
  gMmst.MmConfigurationTable[gMmst.NumberOfTableEntries++] = Entry;
  return EFI_SUCCESS;
}

}  // namespace

constinit EFI_MM_SYSTEM_TABLE gMmst{
    .Hdr = {.Signature = MM_MMST_SIGNATURE,
            .Revision = EFI_MM_SYSTEM_TABLE_REVISION,
            .HeaderSize = sizeof(EFI_MM_SYSTEM_TABLE),
            .CRC32 = 0,
            .Reserved = 0},
    .MmFirmwareVendor = kFirmwareVendorText.data(),
    .MmFirmwareRevision = 0,
    .MmInstallConfigurationTable = InstallConfigurationTable,
    .MmIo = {.Mem = {MmCpuMemRead, MmCpuMemWrite}, .Io = {MmCpuIoRead, MmCpuIoWrite}},
    .MmAllocatePool = AllocatePool,
    .MmFreePool = FreePool,
    .MmAllocatePages = AllocatePages,
    .MmFreePages = FreePages,
    .MmStartupThisAp = nullptr,
    .CurrentlyExecutingCpu = 0,
    .NumberOfCpus = 0,
    .CpuSaveStateSize = nullptr,
    .CpuSaveState = nullptr,
    .NumberOfTableEntries = 0,
    .MmConfigurationTable = nullptr,
    .MmInstallProtocolInterface = InstallProtocolInterface,
    .MmUninstallProtocolInterface = UninstallProtocolInterface,
    .MmHandleProtocol = HandleProtocol,
    .MmRegisterProtocolNotify = RegisterProtocolNotify,
    .MmLocateHandle = LocateHandle,
    .MmLocateProtocol = LocateProtocol,
    .MmiManage = MmiManage,
    .MmiHandlerRegister = MmiHandlerRegister,
    .MmiHandlerUnRegister = MmiHandlerUnRegister,
};

void SetMailbox(MM_CORE_MAILBOX* Mailbox) { mMailbox = Mailbox; }

bool InMmi() { return mInMmi; }

void EFIAPI MmEntryPoint(const EFI_MM_ENTRY_CONTEXT* Context) {
  gMmst.MmStartupThisAp = Context->MmStartupThisAp;
  gMmst.CurrentlyExecutingCpu = Context->CurrentlyExecutingCpu;
  gMmst.NumberOfCpus = Context->NumberOfCpus;
  gMmst.CpuSaveStateSize = Context->CpuSaveStateSize;
  gMmst.CpuSaveState = Context->CpuSaveState;
  mInMmi = true;
  if (mMailbox != nullptr) ServeMailbox(*mMailbox);
  MmiManage(nullptr, nullptr, nullptr, nullptr);
  mInMmi = false;
}

EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_MM_SYSTEM_TABLE*, const EFI_GUID* Guid,
                                            void* Table, UINTN) {
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_GUID Name = *Guid;  // It may lie in the array that is about to change.
  const auto Entries = Tables();
  const auto Entry = std::ranges::find(Entries, Name, &EFI_CONFIGURATION_TABLE::VendorGuid);
  if (Entry == Entries.end()) {
    return Table == nullptr ? EFI_NOT_FOUND : AppendTable({Name, Table});
  }
  if (Table == nullptr) {
    std::copy(Entry + 1, Entries.end(), Entry);
    --gMmst.NumberOfTableEntries;
  } else {
    Entry->VendorTable = Table;
  }
  return EFI_SUCCESS;
}

}  // namespace MmCore

// The libraries of MM code that the foundation links, such as the buffer check, find its table
// here.
EFI_MM_SYSTEM_TABLE* gMmst = &MmCore::gMmst;
