// The page tables on which the DXE foundation starts: all addresses of the machine mapped to
// themselves, writable and executable, with large pages where the processor allows them.
#pragma once

#include <optional>

#include <Base/Types.h>

// [First, End)
struct ADDRESS_RANGE {
  UINT64 First;
  UINT64 End;
};

struct IDENTITY_MAP_LAYOUT {
  UINT8 AddressWidth;  // 30 to 48: the map covers [0, 2^AddressWidth).
  bool Use1GiBPages;
  UINT64 EncryptionMask;  // Set in every entry; 0 without memory encryption.
  // Pages of this range get no-execute, which the processor must have switched on.
  std::optional<ADDRESS_RANGE> NoExecute;
};

// How many 4 KiB pages the tables of the layout take.
UINTN IdentityMapPages(const IDENTITY_MAP_LAYOUT& Layout);

// Builds the tables into Pages, which holds IdentityMapPages() pages at a 4 KiB boundary and which
// the tables keep. Returns the root table's address, for CR3.
UINT64 BuildIdentityMap(const IDENTITY_MAP_LAYOUT& Layout, void* Pages);
