// The records of an S3 wake and the table of lock boxes through which the wake path finds them.
#include "S3Save.h"

#include <iterator>

#include <Guid/AcpiS3Context.h>
#include <Guid/LockBox.h>
#include <Library/AcpiLookupLib.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Platform/MemoryMap.h>

#include "Executor.h"

namespace {

using FACS = EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE;

constexpr UINT64 kBelow4GiB = UINT32_MAX;
constexpr UINTN kExecutorStackPages = 1;

// A segment descriptor's base: bits 0-23 at bit 16, bits 24-31 at bit 56.
constexpr UINT64 kDescriptorBaseMask = 0xFF0000FF'FFFF0000;

// What the lock boxes name, and the copies that they restore from. The address boxes are restored
// into the wake path's own variables, so only their saved values lie here.
struct WakeRecords {
  ACPI_S3_CONTEXT Context;
  ACPI_S3_CONTEXT SavedContext;
  BOOT_SCRIPT_EXECUTOR_VARIABLE Executor;
  BOOT_SCRIPT_EXECUTOR_VARIABLE SavedExecutor;
  UINT64 SavedContextAddress;
  UINT64 SavedExecutorAddress;
};

// One block of NVS: the code, then the records, then the stack.
struct WakeArea {
  UINT8* Code;
  WakeRecords* Records;
  UINT8* Stack;
  UINTN StackSize;
};

constexpr UINT64 WithSegmentBase(UINT64 Descriptor, UINT32 Base) {
  const UINT64 Low = UINT64{Base & 0xFFFFFF} << 16;
  const UINT64 High = UINT64{Base >> 24} << 56;
  return (Descriptor & ~kDescriptorBaseMask) | Low | High;
}
static_assert(WithSegmentBase(0x00009B000000FFFF, 0x1F3E5030) == 0x1F009B3E5030FFFF);

UINTN ExecutorSize() { return gS3ExecutorTemplateEnd - gS3ExecutorTemplate; }

UINT8* InCopy(UINT8* Code, const UINT8* Label) { return Code + (Label - gS3ExecutorTemplate); }

EFI_STATUS AllocateWakeArea(WakeArea& Area) {
  const UINTN CodePages = SizeToPages(ExecutorSize());
  const UINTN RecordPages = SizeToPages(sizeof(WakeRecords));
  const UINTN Pages = CodePages + RecordPages + kExecutorStackPages;
  EFI_PHYSICAL_ADDRESS Base = kBelow4GiB;
  RETURN_IF_ERROR(gBS->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, Pages, &Base));
  ZeroMem(ToPointer(Base), PagesToSize(Pages));
  Area = {.Code = ToPointer<UINT8>(Base),
          .Records = ToPointer<WakeRecords>(Base + PagesToSize(CodePages)),
          .Stack = ToPointer<UINT8>(Base + PagesToSize(CodePages + RecordPages)),
          .StackSize = PagesToSize(kExecutorStackPages)};
  return EFI_SUCCESS;
}

// The copy's transfer routine runs in a 16-bit segment based at itself, through its own GDT.
void InstallExecutor(UINT8* Code) {
  CopyMem(Code, gS3ExecutorTemplate, ExecutorSize());
  const UINT64 Routine = ToAddress(InCopy(Code, gS3TransferRoutine));
  UINT8* const Descriptor = InCopy(Code, gS3PatchCode16Descriptor);
  WriteUnaligned<UINT64>(
      Descriptor, WithSegmentBase(ReadUnaligned<UINT64>(Descriptor), static_cast<UINT32>(Routine)));
  WriteUnaligned<UINT64>(InCopy(Code, gS3PatchGdtBase), ToAddress(InCopy(Code, gS3TransferGdt)));
}

void FillRecords(const WakeArea& Area, const FACS& Facs) {
  WakeRecords& Records = *Area.Records;
  Records.Context = {.AcpiFacsTable = ToAddress(&Facs),
                     .BootScriptStackBase = ToAddress(Area.Stack),
                     .BootScriptStackSize = Area.StackSize};
  Records.Executor = {.BootScriptExecutorEntrypoint = ToAddress(Area.Code)};
  Records.SavedContext = Records.Context;
  Records.SavedExecutor = Records.Executor;
  Records.SavedContextAddress = ToAddress(&Records.Context);
  Records.SavedExecutorAddress = ToAddress(&Records.Executor);
}

MEMORY_LOCK_BOX_ENTRY Box(const EFI_GUID& Guid, const void* Original, const void* Copy, UINT32 Size,
                          UINT64 Attributes) {
  return {Guid, ToAddress(Original), ToAddress(Copy), Size, Attributes};
}

void WriteLockBoxes(const WakeRecords& Records) {
  constexpr UINT64 kInPlace = LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE;
  const MEMORY_LOCK_BOX_ENTRY Entries[] = {
      Box(kAcpiVariableGuid, &Records.SavedContextAddress, &Records.SavedContextAddress,
          sizeof(UINT64), 0),
      Box(ACPI_S3_CONTEXT::kGuid, &Records.Context, &Records.SavedContext, sizeof(ACPI_S3_CONTEXT),
          kInPlace),
      Box(kBootScriptExecutorVariableAddressGuid, &Records.SavedExecutorAddress,
          &Records.SavedExecutorAddress, sizeof(UINT64), 0),
      Box(BOOT_SCRIPT_EXECUTOR_VARIABLE::kGuid, &Records.Executor, &Records.SavedExecutor,
          sizeof(BOOT_SCRIPT_EXECUTOR_VARIABLE), kInPlace),
      {},  // Size 0 ends the entries in use.
  };
  auto& Table = *AtPhysical<MEMORY_LOCK_BOX_TABLE>(kLockBoxTablePage.Base);
  for (UINTN Index = 0; Index < std::size(Entries); ++Index) Table.Entries[Index] = Entries[Index];
}

}  // namespace

EFI_STATUS SaveS3WakeState() {
  const FACS* const Facs = FindPublishedFacs();
  if (Facs == nullptr) return EFI_NOT_FOUND;
  WakeArea Area;
  RETURN_IF_ERROR(AllocateWakeArea(Area));
  InstallExecutor(Area.Code);
  FillRecords(Area, *Facs);
  WriteLockBoxes(*Area.Records);
  WriteDebugMessage(DEBUG_INFO, "S3SaveDxe: FACS at %p, executor at %p, context at %p\n", Facs,
                    Area.Code, &Area.Records->Context);
  return EFI_SUCCESS;
}
