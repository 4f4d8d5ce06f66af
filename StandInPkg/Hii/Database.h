// The HII database: its package lists, and the three protocols of the driver.
#pragma once

#include <Library/FixedAnswer.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

#include "StringTable.h"

struct PackageSet {
  PoolVector<StringTable> Languages;
  PoolBytes Others;  // Every package that is not of strings, as it was given.
};

struct PackageList {
  EFI_HII_HANDLE Handle;
  EFI_GUID Guid;
  EFI_HANDLE DriverHandle;
  PackageSet Packages;
};

// Null if there is none. The pointer holds until a list is added or removed.
PackageList* FindPackageList(EFI_HII_HANDLE Handle);

// Answers a caller that first asks for the size: EFI_BUFFER_TOO_SMALL, or Data in Buffer.
EFI_STATUS CopyToCaller(ByteSpan Data, UINTN& BufferSize, void* Buffer);

extern EFI_HII_DATABASE_PROTOCOL gDatabaseProtocol;
extern EFI_HII_STRING_PROTOCOL gStringProtocol;
extern EFI_HII_CONFIG_ROUTING_PROTOCOL gRoutingProtocol;
