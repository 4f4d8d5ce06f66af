// The PI SEC platform-information PPIs: what SEC learnt of the processors' self-tests.
#pragma once

#include <Base/Guid.h>
#include <Pi/PeiServices.h>

// IA-32 and x64 keep their self-test result in the first 32 bits.
union EFI_SEC_PLATFORM_INFORMATION_RECORD {
  UINT32 IA32HealthFlags;
  UINT32 x64HealthFlags;
  UINT64 ItaniumHealthFlags[7];
};
static_assert(sizeof(EFI_SEC_PLATFORM_INFORMATION_RECORD) == 56);

// Both members answer EFI_BUFFER_TOO_SMALL, with the size needed, to a short StructureSize.
struct EFI_SEC_PLATFORM_INFORMATION_PPI {
  static constexpr EFI_GUID kGuid = "6F8C2B35-FEF4-448D-8256-E11B19D61077"_guid;

  EFI_STATUS(EFIAPI* PlatformInformation)(const EFI_PEI_SERVICES** PeiServices,
                                          UINT64* StructureSize,
                                          EFI_SEC_PLATFORM_INFORMATION_RECORD* Record);
};

struct EFI_SEC_PLATFORM_INFORMATION_CPU {
  UINT32 CpuLocation;  // The APIC ID.
  EFI_SEC_PLATFORM_INFORMATION_RECORD InfoRecord;
};
static_assert(sizeof(EFI_SEC_PLATFORM_INFORMATION_CPU) == 64);

// NumberOfCpus entries follow the count.
struct EFI_SEC_PLATFORM_INFORMATION_RECORD2 {
  UINT32 NumberOfCpus;
  EFI_SEC_PLATFORM_INFORMATION_CPU CpuInstance[1];
};
static_assert(sizeof(EFI_SEC_PLATFORM_INFORMATION_RECORD2) == 72);
static_assert(offsetof(EFI_SEC_PLATFORM_INFORMATION_RECORD2, CpuInstance) == 8);

struct EFI_SEC_PLATFORM_INFORMATION2_PPI {
  static constexpr EFI_GUID kGuid = "9E9F374B-8F16-4230-9824-5846EE766A97"_guid;

  EFI_STATUS(EFIAPI* PlatformInformation2)(const EFI_PEI_SERVICES** PeiServices,
                                           UINT64* StructureSize,
                                           EFI_SEC_PLATFORM_INFORMATION_RECORD2* Record);
};
