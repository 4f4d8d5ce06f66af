// The CRC-32 of UEFI, and the checksum in the header of a service table.
#pragma once

#include <Uefi/TableHeader.h>

UINT32 Crc32(const void* Data, UINTN Size);

// For after any change to the table.
void UpdateTableChecksum(EFI_TABLE_HEADER& Table);
