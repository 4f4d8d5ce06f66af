// The processors' self-test results: reported, kept in a HOB, and offered to later modules.
#include <span>

#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MemoryLib.h>
#include <Library/MpInitLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Ppi/SecPlatformInformation.h>

#include "ApStartupPei.h"

namespace {

constexpr EFI_GUID kCallerId = "EDADEB9D-DDBA-48BD-9D22-C1C169C8C5C6"_guid;
constexpr EFI_STATUS_CODE_TYPE kMajorError = EFI_ERROR_CODE | EFI_ERROR_MAJOR;
constexpr EFI_STATUS_CODE_VALUE kHostProcessorSelfTestError = 0x00011004;

// The record holds one entry more than it needs.
UINTN RecordSize(UINTN Processors) {
  return sizeof(EFI_SEC_PLATFORM_INFORMATION_RECORD2) +
         Processors * sizeof(EFI_SEC_PLATFORM_INFORMATION_CPU);
}

EFI_SEC_PLATFORM_INFORMATION_CPU& Entry(EFI_SEC_PLATFORM_INFORMATION_RECORD2& Record, UINTN Index) {
  return *AtOffset<EFI_SEC_PLATFORM_INFORMATION_CPU>(
      &Record, offsetof(EFI_SEC_PLATFORM_INFORMATION_RECORD2, CpuInstance) +
                   Index * sizeof(EFI_SEC_PLATFORM_INFORMATION_CPU));
}

EFI_STATUS EFIAPI MpSecPlatformInformation2(const EFI_PEI_SERVICES**, UINT64* StructureSize,
                                            EFI_SEC_PLATFORM_INFORMATION_RECORD2* Record) {
  EFI_HOB_GUID_TYPE* const Hob = FindFirstGuidHob(EFI_SEC_PLATFORM_INFORMATION2_PPI::kGuid);
  if (Hob == nullptr) {
    *StructureSize = 0;
    return EFI_SUCCESS;
  }
  const UINTN Size = GuidHobDataSize(Hob);
  if (*StructureSize < Size) {
    *StructureSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyMem(Record, GuidHobData(Hob), Size);
  *StructureSize = Size;
  return EFI_SUCCESS;
}

constexpr EFI_SEC_PLATFORM_INFORMATION2_PPI kSecPlatformInformation2{MpSecPlatformInformation2};
constexpr EFI_PEI_PPI_DESCRIPTOR kSecPlatformInformation2Ppi{
    kLastPpi, &EFI_SEC_PLATFORM_INFORMATION2_PPI::kGuid, &kSecPlatformInformation2};

// What SEC recorded: in its second PPI, or for the boot processor alone in its first.
struct SecResults {
  const EFI_PEI_PPI_DESCRIPTOR* Descriptor2 = nullptr;  // When the second PPI is installed.
  UINT32 Count2 = 0;
  std::span<const EFI_SEC_PLATFORM_INFORMATION_CPU> Entries;
  EFI_SEC_PLATFORM_INFORMATION_CPU Single{};
};

void FindSecResults(SecResults& Results) {
  void* Record = nullptr;
  if (GetSecPlatformInfoRecord(EFI_SEC_PLATFORM_INFORMATION2_PPI::kGuid, &Results.Descriptor2,
                               &Record) == EFI_SUCCESS) {
    auto& Record2 = *static_cast<EFI_SEC_PLATFORM_INFORMATION_RECORD2*>(Record);
    Results.Count2 = Record2.NumberOfCpus;
    Results.Entries = {&Entry(Record2, 0), Record2.NumberOfCpus};
    return;
  }
  Results.Descriptor2 = nullptr;
  if (GetSecPlatformInfoRecord(EFI_SEC_PLATFORM_INFORMATION_PPI::kGuid, nullptr, &Record) ==
      EFI_SUCCESS) {
    Results.Single = {.CpuLocation = ReadInitialApicId(),
                      .InfoRecord = {.x64HealthFlags = *static_cast<const UINT32*>(Record)}};
    Results.Entries = {&Results.Single, 1};
    return;
  }
  WriteDebugMessage(DEBUG_INFO, "Does not find any stored CPU BIST information from PPI!\n");
}

UINT32 SelfTestResult(const SecResults& Results, UINT32 ApicId, UINT32 Recorded) {
  for (const EFI_SEC_PLATFORM_INFORMATION_CPU& Cpu : Results.Entries) {
    if (Cpu.CpuLocation == ApicId) return Cpu.InfoRecord.x64HealthFlags;
  }
  return Recorded;
}

}  // namespace

void ReportProcessorHealth() {
  UINTN Processors = 0;
  UINTN Enabled = 0;
  ASSERT_SUCCEEDS(MpGetNumberOfProcessors(&Processors, &Enabled));
  const UINTN Size = RecordSize(Processors);
  auto* const Record = static_cast<EFI_SEC_PLATFORM_INFORMATION_RECORD2*>(AllocZeroPool(Size));
  ASSERT_NOT_NULL(Record);
  Record->NumberOfCpus = static_cast<UINT32>(Processors);

  SecResults Sec;
  FindSecResults(Sec);
  for (UINTN Number = 0; Number < Processors; ++Number) {
    EFI_PROCESSOR_INFORMATION Info;
    UINT32 Recorded = 0;
    ASSERT_SUCCEEDS(MpGetProcessorInfo(Number, &Info, &Recorded));
    const auto ApicId = static_cast<UINT32>(Info.ProcessorId);
    const UINT32 Bist = SelfTestResult(Sec, ApicId, Recorded);
    if (Bist != 0) {
      PeiReportStatusCodeViaServices(kMajorError, kHostProcessorSelfTestError, &kCallerId, nullptr);
    }
    WriteDebugMessage(DEBUG_INFO, "  APICID - 0x%08x, BIST - 0x%08x\n", ApicId, Bist);
    Entry(*Record, Number) = {.CpuLocation = ApicId, .InfoRecord = {.x64HealthFlags = Bist}};
  }
  CreateGuidHobWithData(EFI_SEC_PLATFORM_INFORMATION2_PPI::kGuid, Record, Size);

  if (Sec.Descriptor2 == nullptr) {
    ASSERT_SUCCEEDS(PeiSvcInstallPpi(&kSecPlatformInformation2Ppi));
  } else if (Sec.Count2 < Processors) {
    ASSERT_SUCCEEDS(PeiSvcReInstallPpi(Sec.Descriptor2, &kSecPlatformInformation2Ppi));
  }
}
