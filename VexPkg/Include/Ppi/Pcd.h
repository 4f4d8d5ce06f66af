// The PPIs of the configuration database.
#pragma once

#include <Pi/Pcd.h>

struct PCD_PPI : PCD_SERVICES {
  static constexpr EFI_GUID kGuid = "06E81C58-4AD7-44BC-8390-F10265F72480"_guid;
};

struct EFI_PEI_PCD_PPI : EFI_PCD_SERVICES {
  static constexpr EFI_GUID kGuid = "01F34D25-4DE2-23AD-3FF3-36353FF323F1"_guid;
};

struct GET_PCD_INFO_PPI : PCD_INFO_SERVICES {
  static constexpr EFI_GUID kGuid = "4D8B155B-C059-4C8F-8926-06FD4331DB8A"_guid;
};

struct EFI_GET_PCD_INFO_PPI : EFI_PCD_INFO_SERVICES {
  static constexpr EFI_GUID kGuid = "A60C6B59-E459-425D-9C69-0BCC9CB27D81"_guid;
};
