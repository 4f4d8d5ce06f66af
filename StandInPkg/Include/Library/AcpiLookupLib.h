// The ACPI tables as the operating system finds them: from the root pointer of the ACPI 2.0
// configuration table, through the XSDT, or the RSDT of a first-revision root pointer.
#pragma once

#include <IndustryStandard/Acpi.h>

// The first listed table with the signature; nullptr when there is none or no root pointer. The
// FACS and DSDT are not listed.
const EFI_ACPI_DESCRIPTION_HEADER* FindPublishedAcpiTable(UINT32 Signature);

// The FACS that the FADT names, where the operating system writes its waking vector: the 32-bit
// pointer, else the 64-bit one, as ACPI lets a FADT set only one. nullptr when neither leads to a
// FACS below 4 GiB.
EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE* FindPublishedFacs();
