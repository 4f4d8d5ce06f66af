// For the tests of the configuration database: a table with every kind of setting, and a HOB list.
#pragma once

#include <Host/HobBuffer.h>
#include <SettingsTool/SettingsTable.h>

inline constexpr EFI_GUID kCoreSpace = gEfiVexModulePkgTokenSpaceGuid;
inline constexpr EFI_GUID kSharedSpace = "6C1F0A11-0000-4000-8000-000000000001"_guid;
inline constexpr EFI_GUID kDxeSpace = "6C1F0A11-0000-4000-8000-000000000002"_guid;
inline constexpr EFI_GUID kVendor = "6C1F0A11-0000-4000-8000-000000000003"_guid;

// The token numbers of FixtureSettings.
enum : UINTN {
  kFlag = 1,
  kWord,
  kVpdBuffer,
  kBuffer,
  kMirrored,
  kDxeQuad = 11,
  kDxeMirrored,
  kDxeMirroredBuffer,
  kDxeLocked,
  kTokenCount = 16,
};

inline SettingsTable FixtureSettings(const Bytes& VariableDefaults = {}, UINT64 VpdBase = 0) {
  const auto Size = static_cast<UINT16>(VariableDefaults.size());
  return {
      .Pei =
          {{.Name = "Flag", .Type = EFI_PCD_TYPE_BOOL, .Default = 1},
           {.Name = "Word", .Type = EFI_PCD_TYPE_16, .Default = 0x1234, .SkuValues = {{2, 0x2222}}},
           {.Name = "VpdBuffer", .Type = EFI_PCD_TYPE_PTR, .MaxSize = 3, .VpdOffset = 2},
           {.Name = "Buffer", .Type = EFI_PCD_TYPE_PTR, .Buffer = {1, 2}, .MaxSize = 4},
           {.Name = "Mirrored",
            .Type = EFI_PCD_TYPE_16,
            .Default = 0x0B0A,
            .Variable = {{u"Setup", kVendor, 1}}},
           {.Type = EFI_PCD_TYPE_16, .Token = {{kCoreSpace, PcdNvStoreDefaultId}}},
           {.Name = "Shared", .Type = EFI_PCD_TYPE_PTR, .MaxSize = 2, .Token = {{kSharedSpace, 7}}},
           {.Type = EFI_PCD_TYPE_PTR,
            .Buffer = VariableDefaults,
            .MaxSize = Size,
            .Token = {{kCoreSpace, PcdNvStoreDefaultBuffer}}},
           {.Type = EFI_PCD_TYPE_64, .Default = VpdBase, .Token = {{kCoreSpace, PcdVpdRegionBase}}},
           {.Type = EFI_PCD_TYPE_32, .Token = {{kSharedSpace, 5}}}},
      .Dxe =
          {{.Name = "Quad", .Type = EFI_PCD_TYPE_64, .Default = 5, .SkuValues = {{2, 1ULL << 40}}},
           {.Type = EFI_PCD_TYPE_8, .Default = 0xC, .Variable = {{u"Setup", kVendor, 4}}},
           {.Type = EFI_PCD_TYPE_PTR,
            .Buffer = {9},
            .MaxSize = 4,
            .Variable = {{u"Blob", kVendor, 0, 3}}},
           {.Type = EFI_PCD_TYPE_8,
            .Variable = {{.Name = u"Fixed", .Vendor = kVendor, .ReadOnly = true}}},
           {.Type = EFI_PCD_TYPE_8, .Token = {{kDxeSpace, 1}}},
           {.Name = "Late",
            .Type = EFI_PCD_TYPE_PTR,
            .Buffer = {7, 7, 7},
            .MaxSize = 5,
            .Token = {{kSharedSpace, 9}}}},
      .Skus = {1, 2},
      .SpaceName = "Test"};
}

inline Bytes BytesAt(const void* Data, UINTN Size) {
  return {AtOffset(Data, 0), AtOffset(Data, Size)};
}

inline std::vector<UINTN> ListTokens(const PCD_SERVICES& Pcd, const EFI_GUID* Space) {
  std::vector<UINTN> Tokens;
  UINTN Token = 0;
  while (Pcd.GetNextToken(Space, &Token) == EFI_SUCCESS) Tokens.push_back(Token);
  Tokens.push_back(Token);
  return Tokens;
}

inline std::vector<EFI_GUID> ListSpaces(const PCD_SERVICES& Pcd) {
  std::vector<EFI_GUID> Spaces;
  const EFI_GUID* Space = nullptr;
  while (Pcd.GetNextTokenSpace(&Space) == EFI_SUCCESS) Spaces.push_back(*Space);
  return Space == nullptr ? Spaces : std::vector<EFI_GUID>{};
}
