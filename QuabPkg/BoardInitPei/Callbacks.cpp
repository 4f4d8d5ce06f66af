// The work that waits for other modules' PPIs: cache flushes and the feature-control MSR on every
// processor, and the memory type information for DXE.
#include <algorithm>
#include <array>

#include <Guid/MemoryTypeInformation.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/QemuFwCfgLib.h>
#include <Ppi/MpServices.h>
#include <Ppi/ReadOnlyVariable2.h>
#include <Register/Msr.h>

#include "Platform.h"

namespace {

constexpr UINTN kMaxVariableEntries = 16;

// Kept where the variable may raise them; the last entry ends the table.
std::array<EFI_MEMORY_TYPE_INFORMATION, 6> mMemoryTypeInformation = {{
    {EfiACPIMemoryNVS, 0x80},
    {EfiACPIReclaimMemory, 0x10},
    {EfiReservedMemoryType, 0x80},
    {EfiRuntimeServicesCode, 0x100},
    {EfiRuntimeServicesData, 0x100},
    {EfiMaxMemoryType, 0},
}};

void EFIAPI ClearCacheProcedure(void*) { WriteBackInvalidateCaches(); }

void EFIAPI WriteFeatureControlProcedure(void*) {
  WriteMsr(MSR_IA32_FEATURE_CONTROL, mPlatform.FeatureControlValue);
}

// Runs Procedure on every application processor, then on this one. On a single processor the
// PPI has no one to start, which is no failure.
EFI_STATUS RunEverywhere(const CHAR8* Caller, const EFI_PEI_SERVICES** PeiServices, void* Ppi,
                         EFI_AP_PROCEDURE Procedure) {
  auto* const MpServices = static_cast<EFI_PEI_MP_SERVICES_PPI*>(Ppi);
  const EFI_STATUS Status =
      MpServices->StartupAllAPs(PeiServices, MpServices, Procedure, false, 0, nullptr);
  if (EFI_ERROR(Status) && Status != EFI_NOT_STARTED) {
    WriteDebugMessage(DEBUG_ERROR, "%a: StartupAllAps(): %r\n", Caller, Status);
    return Status;
  }
  Procedure(nullptr);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClearCacheOnMpServicesAvailable(const EFI_PEI_SERVICES** PeiServices,
                                                  const EFI_PEI_NOTIFY_DESCRIPTOR*, void* Ppi) {
  WriteDebugMessage(DEBUG_INFO, "%a: %a\n", "BoardInitPei", __func__);
  return RunEverywhere(__func__, PeiServices, Ppi, ClearCacheProcedure);
}

EFI_STATUS EFIAPI OnMpServicesAvailable(const EFI_PEI_SERVICES** PeiServices,
                                        const EFI_PEI_NOTIFY_DESCRIPTOR*, void* Ppi) {
  WriteDebugMessage(DEBUG_VERBOSE, "%a: %a\n", "BoardInitPei", __func__);
  return RunEverywhere(__func__, PeiServices, Ppi, WriteFeatureControlProcedure);
}

void BuildMemTypeInfoHob() {
  CreateGuidHobWithData(kMemoryTypeInformationGuid, mMemoryTypeInformation.data(),
                        sizeof mMemoryTypeInformation);
}

// Counts only grow: a boot that needed more pages of a type keeps them reserved next time.
void RaiseCounts(std::span<const EFI_MEMORY_TYPE_INFORMATION> Stored) {
  for (auto& Default : std::span{mMemoryTypeInformation}.first(mMemoryTypeInformation.size() - 1)) {
    const auto Found = std::ranges::find(Stored, Default.Type, &EFI_MEMORY_TYPE_INFORMATION::Type);
    if (Found == Stored.end() || Found->NumberOfPages <= Default.NumberOfPages) continue;
    WriteDebugMessage(DEBUG_VERBOSE, "%a: Type 0x%x: NumberOfPages 0x%x -> 0x%x\n",
                      "RefreshMemTypeInfo", Default.Type, Default.NumberOfPages,
                      Found->NumberOfPages);
    Default.NumberOfPages = Found->NumberOfPages;
  }
}

void RefreshMemTypeInfo(const EFI_PEI_READ_ONLY_VARIABLE2_PPI& Variables) {
  std::array<EFI_MEMORY_TYPE_INFORMATION, kMaxVariableEntries> Stored{};
  UINTN Size = sizeof Stored;
  const EFI_STATUS Status =
      Variables.GetVariable(&Variables, kMemoryTypeInformationVariableName,
                            &kMemoryTypeInformationGuid, nullptr, &Size, Stored.data());
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "%a: GetVariable(): %r\n", __func__, Status);
  } else if (Size % sizeof(EFI_MEMORY_TYPE_INFORMATION) != 0) {
    WriteDebugMessage(DEBUG_ERROR, "%a: invalid UEFI variable size %Lu\n", __func__, Size);
  } else {
    RaiseCounts(std::span{Stored}.first(Size / sizeof(EFI_MEMORY_TYPE_INFORMATION)));
  }
}

EFI_STATUS EFIAPI OnReadOnlyVariable2Available(const EFI_PEI_SERVICES**,
                                               const EFI_PEI_NOTIFY_DESCRIPTOR*, void* Ppi) {
  WriteDebugMessage(DEBUG_VERBOSE, "%a\n", __func__);
  RefreshMemTypeInfo(*static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(Ppi));
  BuildMemTypeInfoHob();
  return EFI_SUCCESS;
}

constexpr EFI_PEI_NOTIFY_DESCRIPTOR kClearCacheNotify{
    kLastCallbackNotify, &EFI_PEI_MP_SERVICES_PPI::kGuid, ClearCacheOnMpServicesAvailable};
constexpr EFI_PEI_NOTIFY_DESCRIPTOR kFeatureControlNotify{
    kLastCallbackNotify, &EFI_PEI_MP_SERVICES_PPI::kGuid, OnMpServicesAvailable};
constexpr EFI_PEI_NOTIFY_DESCRIPTOR kReadOnlyVariableNotify{
    kLastDispatchNotify, &EFI_PEI_READ_ONLY_VARIABLE2_PPI::kGuid, OnReadOnlyVariable2Available};

}  // namespace

void InstallClearCacheCallback() {
  const EFI_STATUS Status = PeiSvcNotifyPpi(&kClearCacheNotify);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "%a: failed to set up MP Services callback: %r\n", __func__,
                      Status);
  }
}

void InstallFeatureControlCallback() {
  const auto Value = FwCfgReadFile<UINT64>("etc/msr_feature_control");
  if (!Value) return;
  mPlatform.FeatureControlValue = *Value;
  const EFI_STATUS Status = PeiSvcNotifyPpi(&kFeatureControlNotify);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "%a: failed to set up MP Services callback: %r\n", __func__,
                      Status);
  }
}

void MemTypeInfoInitialization() {
  if (!kBuildHasSmram) {
    BuildMemTypeInfoHob();
    return;
  }
  const EFI_STATUS Status = PeiSvcNotifyPpi(&kReadOnlyVariableNotify);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "%a: failed to set up R/O Variable 2 callback: %r\n", __func__,
                      Status);
    ASSERT_EFI_ERROR(Status);
  }
}
