// The variable store file of dmpstore: records with no file header, each
//
//   UINT32 NameSize, UINT32 DataSize, CHAR16 Name[NameSize / 2] (null-terminated),
//   EFI_GUID VendorGuid, UINT32 Attributes, UINT8 Data[DataSize],
//   UINT32 Crc32 of everything before it in the record.
#pragma once

#include <Support/ByteReader.h>
#include <Support/PoolString.h>
#include <Support/PoolVector.h>

inline constexpr UINTN kDmpstoreRecordOverhead = 32;

struct DmpstoreRecord {
  PoolString Name;
  EFI_GUID Guid;
  UINT32 Attributes;
  ByteSpan Data;  // Within the file's bytes.
};

// Every record of File, in file order; the CRC of each is checked with the boot services.
//   EFI_VOLUME_CORRUPTED  a record is cut short, its sizes do not fit the rest of the file, its
//                         name is not an even number of bytes, at least 2, ending in a null, or its
//                         CRC differs. Records holds nothing then.
//   EFI_OUT_OF_RESOURCES
EFI_STATUS DmpstoreParseFile(ByteSpan File, PoolVector<DmpstoreRecord>& Records);

// The record of one variable, CRC included.
//   EFI_INVALID_PARAMETER  the name or data do not fit a record's 32-bit sizes.
//   EFI_OUT_OF_RESOURCES
EFI_STATUS DmpstoreBuildRecord(const CHAR16* Name, const EFI_GUID& Guid, UINT32 Attributes,
                               ByteSpan Data, PoolVector<UINT8>& Record);
