// WakePathPei: the PPI, the lock boxes and the boot-script executor.
#include "WakePathPei.h"

#include <IndustryStandard/Acpi.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/HobLib.h>
#include <Library/ImageEntry.h>
#include <Library/MmSealVaultLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/SwitchStackLib.h>
#include <Library/TimerLib.h>
#include <Ppi/MmCommunication.h>
#include <Register/FlatGdt.h>

namespace {

// The timer's constructor, which stops on a host bridge that is not known, runs before the rest of
// this image.
[[gnu::used]] constexpr auto kTimerConstructor = &AcpiTimerLibConstructor;

// SEC already runs on the same table's 64-bit code segment, which stays where it is.
alignas(8) constexpr FlatGdt kWakePathGdt = kFlatGdt;
static_assert(sizeof kWakePathGdt - 1 == 0x47);

EFI_PEI_S3_RESUME2_PPI mResumePpi{S3RestoreConfig2};
constexpr EFI_PEI_PPI_DESCRIPTOR kResumeDescriptor{kLastPpi, &EFI_PEI_S3_RESUME2_PPI::kGuid,
                                                   &mResumePpi};

// A box that holds the address of a record, and the box of that record, which goes back in place.
template <typename Record>
Record* RestoreRecord(const EFI_GUID& AddressBox) {
  UINT64 Address = 0;
  UINTN Length = sizeof Address;
  ASSERT_SUCCEEDS(RestoreLockBox(AddressBox, &Address, &Length));
  ASSERT_SUCCEEDS(RestoreLockBox(Record::kGuid, nullptr, nullptr));
  return ToPointer<Record>(Address);
}

void LogContext(const ACPI_S3_CONTEXT& Context, const BOOT_SCRIPT_EXECUTOR_VARIABLE& Executor) {
  const auto* const Facs =
      ToPointer<const EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE>(Context.AcpiFacsTable);
  WriteDebugMessage(DEBUG_INFO, "AcpiS3Context = %x\n", &Context);
  WriteDebugMessage(DEBUG_INFO, "Waking Vector = %x\n",
                    Facs != nullptr ? Facs->FirmwareWakingVector : 0);
  WriteDebugMessage(DEBUG_INFO, "AcpiS3Context->AcpiFacsTable = %x\n", Context.AcpiFacsTable);
  WriteDebugMessage(DEBUG_INFO, "AcpiS3Context->IdtrProfile = %x\n", Context.IdtrProfile);
  WriteDebugMessage(DEBUG_INFO, "AcpiS3Context->S3NvsPageTableAddress = %x\n",
                    Context.S3NvsPageTableAddress);
  WriteDebugMessage(DEBUG_INFO, "AcpiS3Context->S3DebugBufferAddress = %x\n",
                    Context.S3DebugBufferAddress);
  WriteDebugMessage(DEBUG_INFO, "AcpiS3Context->BootScriptStackBase = %x\n",
                    Context.BootScriptStackBase);
  WriteDebugMessage(DEBUG_INFO, "AcpiS3Context->BootScriptStackSize = %x\n",
                    Context.BootScriptStackSize);
  WriteDebugMessage(DEBUG_INFO,
                    "EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint = %x\n",
                    Executor.BootScriptExecutorEntrypoint);
}

void LoadWakePathGdt() {
  const InterruptGuard NoInterrupts;
  LoadGdtRegister({sizeof kWakePathGdt - 1, ToAddress(kWakePathGdt.data())});
  LoadDataSegments(kWakePath32BitData);
}

}  // namespace

EFI_STATUS EFIAPI S3RestoreConfig2(EFI_PEI_S3_RESUME2_PPI*) {
  WriteDebugMessage(DEBUG_INFO, "Enter S3 PEIM\r\n");
  ACPI_S3_CONTEXT* const AcpiS3Context = RestoreRecord<ACPI_S3_CONTEXT>(kAcpiVariableGuid);
  ASSERT_NOT_NULL(AcpiS3Context);
  const auto* const EfiBootScriptExecutorVariable =
      RestoreRecord<BOOT_SCRIPT_EXECUTOR_VARIABLE>(kBootScriptExecutorVariableAddressGuid);
  ASSERT_NOT_NULL(EfiBootScriptExecutorVariable);
  LogContext(*AcpiS3Context, *EfiBootScriptExecutorVariable);

  ASSERT_SUCCEEDS(RestoreAllLockBoxInPlace());
  // Resuming through MM would need 32-bit code to enter MM's resume entry.
  ASSERT_TEXT(FindFirstGuidHob(kAcpiVariableGuid) == nullptr, "sizeof (UINTN) == sizeof (UINT32)");
  S3ResumeExecuteBootScript(*AcpiS3Context, *EfiBootScriptExecutorVariable);
}

void S3ResumeExecuteBootScript(ACPI_S3_CONTEXT& Context,
                               const BOOT_SCRIPT_EXECUTOR_VARIABLE& Executor) {
  WriteDebugMessage(DEBUG_INFO, "S3ResumeExecuteBootScript()\n");
  LoadWakePathGdt();

  auto* const PeiS3ResumeState =
      static_cast<PEI_S3_RESUME_STATE*>(PeiSvcAllocatePool(sizeof(PEI_S3_RESUME_STATE)));
  if (PeiS3ResumeState == nullptr) {
    PeiReportStatusCodeSimple(EFI_ERROR_CODE | EFI_ERROR_MAJOR, kS3ResumeFailed);
  }
  ASSERT_NOT_NULL(PeiS3ResumeState);
  WriteDebugMessage(DEBUG_INFO, "PeiS3ResumeState - %x\r\n", PeiS3ResumeState);

  // The executor comes back on this frame, which nothing needs any more.
  alignas(16) volatile UINT8 ReturnFrame[16] = {};
  const DESCRIPTOR_REGISTER Idtr = StoreIdtRegister();
  *PeiS3ResumeState = {.ReturnCodeSegment = kWakePath32BitCode,
                       .ScriptStatus = 0,
                       .ReturnEntry = ToAddress(&S3ResumeBootOs),
                       .ReturnStack = ToAddress(ReturnFrame),
                       .TransferRoutine = 0,
                       .SavedIdtrLimit = Idtr.Limit,
                       .SavedIdtrBase = Idtr.Base};

  PeiReportStatusCodeSimple(EFI_PROGRESS_CODE, kS3ResumeFailed);
  WriteDebugMessage(DEBUG_INFO, "transfer control to Standalone Boot Script Executor\r\n");
  SwitchStack(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(Executor.BootScriptExecutorEntrypoint),
              &Context, PeiS3ResumeState,
              ToPointer(Context.BootScriptStackBase + Context.BootScriptStackSize));
  for (;;) SpinForever();
}

void SignalToMm(const EFI_GUID& Event) {
  WriteDebugMessage(DEBUG_INFO, "Signal %g to SMM - Enter\n", Event);
  EFI_MM_COMMUNICATE_HEADER Message{Event, 0};
  UINTN Size = sizeof Message;
  EFI_PEI_MM_COMMUNICATION_PPI* Communication = nullptr;
  EFI_STATUS Status = LocatePpi(Communication);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "Locate Smm Communicate Ppi failed (%r)!\n", Status);
    return;
  }
  Status = Communication->Communicate(Communication, &Message, &Size);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "SmmCommunicationPpi->Communicate return failure (%r)!\n",
                      Status);
  }
  WriteDebugMessage(DEBUG_INFO, "Signal %g to SMM - Exit (%r)\n", Event, Status);
}

EFI_STATUS WakePathPeiImageEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  ASSERT_SUCCEEDS(PeiSvcInstallPpi(&kResumeDescriptor));
  return EFI_SUCCESS;
}

PEI_MODULE_ENTRY(WakePathPeiImageEntry)
