// Resumes from a pretended S3 sleep. The byte at kModeAddress, which the test has QEMU load,
// chooses the FACS: 1 a real-mode waking vector, 2 a 32-bit one, 3 a 64-bit one.
#include <Guid/AcpiS3Context.h>
#include <Guid/LockBox.h>
#include <IndustryStandard/Acpi.h>
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/SwitchStackLib.h>
#include <Platform/MemoryMap.h>
#include <Ppi/S3Resume2.h>

namespace {

constexpr UINT64 kModeAddress = 0x9F000;
constexpr UINT64 kWakingVector = 0x9A000;
constexpr UINTN kExecutorStackPages = 16;

// 32-bit code that logs "PG=" and bit 31 of CR0, then halts.
constexpr UINT8 kWakingCode[] = {
    0xBA, 0x02, 0x04, 0x00, 0x00,  // mov edx, 0x402
    0xB0, 'P',  0xEE,              // mov al, 'P'; out dx, al
    0xB0, 'G',  0xEE,              //
    0xB0, '=',  0xEE,              //
    0x0F, 0x20, 0xC0,              // mov eax, cr0
    0xC1, 0xE8, 0x1F,              // shr eax, 31
    0x04, '0',  0xEE,              // add al, '0'; out dx, al
    0xB0, '\n', 0xEE,              //
    0xFA, 0xF4, 0xEB, 0xFD,        // cli; hlt; jmp to the hlt
};

EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE mFacs;
ACPI_S3_CONTEXT mContextCopy, mContext;
BOOT_SCRIPT_EXECUTOR_VARIABLE mExecutorCopy, mExecutor;
UINT64 mContextAddress, mExecutorAddress;

void EFIAPI EnterRealModeVector(UINT64 Vector, UINT64) {
  WriteDebugMessage(DEBUG_INFO, "WakeProbe: real-mode vector %x\n", Vector);
  for (;;) HaltProcessor();
}

// Runs no script, and returns as an executor does: on the stack that the resume state names.
void EFIAPI Executor(void* Context, void* State) {
  auto* const Resume = static_cast<PEI_S3_RESUME_STATE*>(State);
  WriteDebugMessage(DEBUG_INFO, "WakeProbe: executor on %p, context %p\n",
                    __builtin_frame_address(0), Context);
  Resume->ScriptStatus = 0;
  Resume->TransferRoutine = ToAddress(&EnterRealModeVector);
  SwitchStack(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(Resume->ReturnEntry), Context, State,
              ToPointer(Resume->ReturnStack));
}

void Box(UINTN Index, const EFI_GUID& Guid, const void* Copy, void* Original, UINT32 Size,
         UINT64 Attributes) {
  auto& Table = *AtPhysical<MEMORY_LOCK_BOX_TABLE>(kLockBoxTablePage.Base);
  Table.Entries[Index] = {Guid, ToAddress(Original), ToAddress(Copy), Size, Attributes};
}

void SaveLockBoxes(UINT8 Mode, EFI_PHYSICAL_ADDRESS ExecutorStack) {
  mFacs = {.Signature = kAcpiFacsSignature,
           .FirmwareWakingVector = Mode == 1 ? static_cast<UINT32>(kWakingVector) : 0,
           .Flags = Mode == 3 ? EFI_ACPI_64BIT_WAKE_SUPPORTED_F : 0,
           .XFirmwareWakingVector = Mode == 1 ? 0 : kWakingVector,
           .Version = 2,
           .OspmFlags = Mode == 3 ? EFI_ACPI_OSPM_64BIT_WAKE_F : 0};
  mContextCopy = {.AcpiFacsTable = ToAddress(&mFacs),
                  .BootScriptStackBase = ExecutorStack,
                  .BootScriptStackSize = PagesToSize(kExecutorStackPages)};
  mExecutorCopy.BootScriptExecutorEntrypoint = ToAddress(&Executor);
  mContextAddress = ToAddress(&mContext);
  mExecutorAddress = ToAddress(&mExecutor);
  constexpr UINT64 kInPlace = LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE;
  Box(0, kAcpiVariableGuid, &mContextAddress, nullptr, 8, 0);
  Box(1, ACPI_S3_CONTEXT::kGuid, &mContextCopy, &mContext, sizeof mContext, kInPlace);
  Box(2, kBootScriptExecutorVariableAddressGuid, &mExecutorAddress, nullptr, 8, 0);
  Box(3, BOOT_SCRIPT_EXECUTOR_VARIABLE::kGuid, &mExecutorCopy, &mExecutor, 8, kInPlace);
}

EFI_STATUS Main(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  const UINT8 Mode = *AtPhysical<UINT8>(kModeAddress);
  void* const ExecutorStack = AllocPages(kExecutorStackPages);
  ASSERT_NOT_NULL(ExecutorStack);
  WriteDebugMessage(DEBUG_INFO, "WakeProbe: mode %d, executor stack at %p\n", Mode, ExecutorStack);
  CopyMem(AtPhysical(kWakingVector), kWakingCode, sizeof kWakingCode);
  SaveLockBoxes(Mode, ToAddress(ExecutorStack));
  EFI_PEI_S3_RESUME2_PPI* Resume = nullptr;
  ASSERT_SUCCEEDS(LocatePpi(Resume));
  return Resume->S3RestoreConfig2(Resume);
}

}  // namespace

PEI_MODULE_ENTRY(Main)
