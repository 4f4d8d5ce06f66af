#include "SystemTable.h"

#include <algorithm>
#include <span>

#include <Library/AllocationLib.h>
#include <Library/IoLib.h>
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

// The CPU I/O member. Accesses are of 1, 2, 4 or 8 bytes, and ports have no 8-byte width.
constexpr UINT64 kPortLimit = 0x10000;

bool IsValidAccess(EFI_MM_IO_WIDTH Width, UINT64 Address, UINTN Count, const void* Buffer,
                   UINT64 Limit) {
  if (Buffer == nullptr || Width > MM_IO_UINT64) return false;
  const UINT64 Size = UINT64{1} << Width;
  return IsAligned(Address, Size) && Count <= Limit / Size &&
         FitsWithin(Address, Count * Size, Limit);
}

UINT64 ReadOne(bool IsPort, EFI_MM_IO_WIDTH Width, UINT64 Address) {
  if (IsPort) {
    const auto Port = static_cast<UINT16>(Address);
    if (Width == MM_IO_UINT8) return ReadPort8(Port);
    return Width == MM_IO_UINT16 ? ReadPort16(Port) : ReadPort32(Port);
  }
  switch (Width) {
    case MM_IO_UINT8:
      return ReadMmio8(Address);
    case MM_IO_UINT16:
      return ReadMmio16(Address);
    case MM_IO_UINT32:
      return ReadMmio32(Address);
    default:
      return ReadMmio64(Address);
  }
}

void WriteOne(bool IsPort, EFI_MM_IO_WIDTH Width, UINT64 Address, UINT64 Value) {
  if (IsPort) {
    const auto Port = static_cast<UINT16>(Address);
    if (Width == MM_IO_UINT8)
      WritePort8(Port, static_cast<UINT8>(Value));
    else if (Width == MM_IO_UINT16)
      WritePort16(Port, static_cast<UINT16>(Value));
    else
      WritePort32(Port, static_cast<UINT32>(Value));
    return;
  }
  switch (Width) {
    case MM_IO_UINT8:
      WriteMmio8(Address, static_cast<UINT8>(Value));
      break;
    case MM_IO_UINT16:
      WriteMmio16(Address, static_cast<UINT16>(Value));
      break;
    case MM_IO_UINT32:
      WriteMmio32(Address, static_cast<UINT32>(Value));
      break;
    default:
      WriteMmio64(Address, Value);
      break;
  }
}

EFI_STATUS Transfer(bool IsPort, bool IsWrite, EFI_MM_IO_WIDTH Width, UINT64 Address, UINTN Count,
                    void* Buffer) {
  if (Buffer == nullptr || Width > (IsPort ? MM_IO_UINT32 : MM_IO_UINT64)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsValidAccess(Width, Address, Count, Buffer, IsPort ? kPortLimit : UINT64_MAX)) {
    return EFI_UNSUPPORTED;
  }
  const UINTN Size = UINTN{1} << Width;
  auto* Element = static_cast<UINT8*>(Buffer);
  for (UINTN Index = 0; Index < Count; ++Index, Address += Size, Element += Size) {
    UINT64 Value = 0;
    if (IsWrite) {
      __builtin_memcpy(&Value, Element, Size);
      WriteOne(IsPort, Width, Address, Value);
    } else {
      Value = ReadOne(IsPort, Width, Address);
      __builtin_memcpy(Element, &Value, Size);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemRead(const EFI_MM_CPU_IO_PROTOCOL*, EFI_MM_IO_WIDTH Width, UINT64 Address,
                          UINTN Count, void* Buffer) {
  return Transfer(false, false, Width, Address, Count, Buffer);
}
EFI_STATUS EFIAPI MemWrite(const EFI_MM_CPU_IO_PROTOCOL*, EFI_MM_IO_WIDTH Width, UINT64 Address,
                           UINTN Count, const void* Buffer) {
  return Transfer(false, true, Width, Address, Count, const_cast<void*>(Buffer));
}
EFI_STATUS EFIAPI IoRead(const EFI_MM_CPU_IO_PROTOCOL*, EFI_MM_IO_WIDTH Width, UINT64 Address,
                         UINTN Count, void* Buffer) {
  return Transfer(true, false, Width, Address, Count, Buffer);
}
EFI_STATUS EFIAPI IoWrite(const EFI_MM_CPU_IO_PROTOCOL*, EFI_MM_IO_WIDTH Width, UINT64 Address,
                          UINTN Count, const void* Buffer) {
  return Transfer(true, true, Width, Address, Count, const_cast<void*>(Buffer));
}

}  // namespace

constinit EFI_MM_SYSTEM_TABLE gMmst{
    .Hdr = {.Signature = MM_MMST_SIGNATURE,
            .Revision = EFI_MM_SYSTEM_TABLE_REVISION,
            .HeaderSize = sizeof(EFI_MM_SYSTEM_TABLE),
            .CRC32 = 0,
            .Reserved = 0},
    .MmFirmwareVendor = u"Corvat",
    .MmFirmwareRevision = 0,
    .MmInstallConfigurationTable = InstallConfigurationTable,
    .MmIo = {.Mem = {MemRead, MemWrite}, .Io = {IoRead, IoWrite}},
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
