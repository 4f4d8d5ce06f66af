// The description of a platform's dynamic settings, and what the build makes of it.
#pragma once

#include <map>
#include <optional>

#include <Common/Bytes.h>
#include <Guid/PcdDatabase.h>
#include <Pi/Pcd.h>

// The address of a setting that has no plain token number.
struct QualifiedToken {
  EFI_GUID Space;
  UINT32 Number;
};

struct BackingVariable {
  std::u16string Name;
  EFI_GUID Vendor;
  UINT16 Offset = 0;
  UINT32 Attributes = 0;
  bool ReadOnly = false;
};

struct Setting {
  std::string Name;  // Empty for a number that is not in use.
  EFI_PCD_TYPE Type = EFI_PCD_TYPE_8;
  UINT64 Default = 0;
  Bytes Buffer;        // The default of an EFI_PCD_TYPE_PTR,
  UINT16 MaxSize = 0;  // and the size to which it may grow.
  std::optional<QualifiedToken> Token;
  std::optional<BackingVariable> Variable;
  std::optional<UINT32> VpdOffset;
  std::map<UINT64, UINT64> SkuValues;  // Where a SKU differs from Default.
};

// Tokens are numbered in order, from 1, through Pei and on through Dxe. In each, the settings with
// a qualified token come last.
struct SettingsTable {
  std::vector<Setting> Pei;
  std::vector<Setting> Dxe;
  std::vector<UINT64> Skus;  // Besides the default, 0.
  std::string SpaceName;     // If not empty, the images keep the names of the settings.
};

// The platform defines it.
SettingsTable PlatformSettings();

// Both throw for a table that the format cannot express.
Bytes BuildPeiDatabase(const SettingsTable& Table);
Bytes BuildDxeDatabase(const SettingsTable& Table);
