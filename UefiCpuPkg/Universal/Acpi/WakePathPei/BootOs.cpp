// The last steps of the wake: from the executor's return to the operating system.
#include <IndustryStandard/Acpi.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Ppi/EndOfPei.h>

#include "WakePathPei.h"

namespace {

constexpr UINTN kWakingVectorStackSize = 0x80;
constexpr UINT8 kFacsVersionWith64BitWake = 2;

constexpr EFI_PEI_PPI_DESCRIPTOR kWakeScriptDonePpi{kLastPpi, &kWakeScriptDonePpiGuid, nullptr};
constexpr EFI_PEI_PPI_DESCRIPTOR kEndOfPeiPpi{kLastPpi, &EFI_PEI_END_OF_PEI_PHASE_PPI::kGuid,
                                              nullptr};

using Facs = EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE;

[[noreturn]] void FailWake() {
  PeiReportStatusCodeSimple(EFI_ERROR_CODE | EFI_ERROR_MAJOR, kS3OsWakeError);
  for (;;) CpuPause();
}

bool HasWakingVector(const Facs* Table) {
  return Table != nullptr && Table->Signature == kAcpiFacsSignature &&
         (Table->FirmwareWakingVector != 0 || Table->XFirmwareWakingVector != 0);
}

bool Asks64BitWake(const Facs& Table) {
  return Table.Version == kFacsVersionWith64BitWake &&
         (Table.Flags & EFI_ACPI_64BIT_WAKE_SUPPORTED_F) != 0 &&
         (Table.OspmFlags & EFI_ACPI_OSPM_64BIT_WAKE_F) != 0;
}

}  // namespace

void EFIAPI S3ResumeBootOs(ACPI_S3_CONTEXT* Context, PEI_S3_RESUME_STATE* State) {
  LoadIdtRegister({State->SavedIdtrLimit, State->SavedIdtrBase});
  if (State->ScriptStatus != 0) {
    PeiReportStatusCodeSimple(EFI_ERROR_CODE | EFI_ERROR_MINOR, kS3BootScriptError);
  }
  ASSERT_SUCCEEDS(PeiSvcInstallPpi(&kWakeScriptDonePpi));

  const auto* const Table = ToPointer<const Facs>(Context->AcpiFacsTable);
  if (!HasWakingVector(Table)) FailWake();

  ASSERT_SUCCEEDS(PeiSvcInstallPpi(&kEndOfPeiPpi));
  WriteDebugMessage(DEBUG_INFO, "Signal EndOfS3Resume\n");
  SignalToMm(kEndOfS3ResumeGuid);
  PeiReportStatusCodeSimple(EFI_PROGRESS_CODE, kS3OsWake);

  if (Table->XFirmwareWakingVector != 0) {
    alignas(16) UINT8 Stack[kWakingVectorStackSize];
    void* const StackTop = Stack + sizeof Stack;
    WriteDebugMessage(DEBUG_INFO, "%a() Stack Base: 0x%x, Stack Size: 0x%x\n", "S3ResumeBootOs",
                      StackTop, kWakingVectorStackSize);
    if (Asks64BitWake(*Table)) {
      WriteDebugMessage(DEBUG_INFO, "Transfer to 64bit OS waking vector - %x\r\n",
                        Table->XFirmwareWakingVector);
      PeiReportStatusCodeSimple(EFI_ERROR_CODE | EFI_ERROR_MAJOR, kS3OsWakeError);
      WriteDebugMessage(DEBUG_ERROR,
                        "Unsupported for 32bit DXE transfer to 64bit OS waking vector!\r\n");
      ASSERT_UNREACHABLE();
      FailWake();
    }
    WriteDebugMessage(DEBUG_INFO, "Transfer to 32bit OS waking vector - %x\r\n",
                      Table->XFirmwareWakingVector);
    EnterWakingVector32(static_cast<UINT32>(Table->XFirmwareWakingVector), StackTop);
  }

  WriteDebugMessage(DEBUG_INFO, "Transfer to 16bit OS waking vector - %x\r\n",
                    Table->FirmwareWakingVector);
  reinterpret_cast<WAKING_VECTOR_TRANSFER>(State->TransferRoutine)(Table->FirmwareWakingVector, 0);
  FailWake();
}
