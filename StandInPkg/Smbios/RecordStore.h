// The SMBIOS structures: the SMBIOS protocol, and the table and entry points that the operating
// system reads, rebuilt after every change.
#pragma once

#include <Protocol/Smbios.h>
#include <Support/ByteReader.h>
#include <Support/PoolVector.h>

class RecordStore {
 public:
  static constexpr UINTN kMaxStringLength = 64;

  // Installs the protocol, which reports Major.Minor, on a new handle. Version 3 publishes the
  // 64-bit entry point, earlier ones the 32-bit one.
  EFI_STATUS Install(UINT8 Major, UINT8 Minor);

  // Adds the structures of a table as they are, with their handles, up to the end structure.
  // EFI_INVALID_PARAMETER  A structure is cut short or its strings do not end.
  EFI_STATUS AddTable(ByteSpan Table);

  // The members of the protocol.
  EFI_STATUS Add(EFI_HANDLE Producer, EFI_SMBIOS_HANDLE* Handle,
                 const EFI_SMBIOS_TABLE_HEADER* Record);
  EFI_STATUS UpdateString(EFI_SMBIOS_HANDLE* Handle, UINTN* StringNumber, const CHAR8* String);
  EFI_STATUS Remove(EFI_SMBIOS_HANDLE Handle);
  EFI_STATUS GetNext(EFI_SMBIOS_HANDLE* Handle, const EFI_SMBIOS_TYPE* Type,
                     EFI_SMBIOS_TABLE_HEADER** Record, EFI_HANDLE* Producer);

  EFI_SMBIOS_PROTOCOL Protocol{};

 private:
  struct Record {
    PoolBytes Bytes;  // The formatted area, the strings and their two zeros.
    EFI_HANDLE Producer;
    EFI_SMBIOS_HANDLE Handle() const;
  };

  Record* Find(EFI_SMBIOS_HANDLE Handle);
  EFI_STATUS Insert(EFI_HANDLE Producer, ByteSpan Bytes, EFI_SMBIOS_HANDLE* Handle);
  EFI_STATUS Publish();

  PoolVector<Record> mRecords;
  void* mTable = nullptr;  // The entry point, then the table.
  UINTN mTablePages = 0;
};

// The size of the structure at the start of Bytes, strings included, or nothing if it is cut
// short.
std::optional<UINTN> SmbiosStructureSize(ByteSpan Bytes);

extern RecordStore gRecordStore;
