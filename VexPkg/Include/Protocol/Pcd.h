// The protocols of the configuration database.
#pragma once

#include <Pi/Pcd.h>

struct PCD_PROTOCOL : PCD_SERVICES {
  static constexpr EFI_GUID kGuid = "11B34006-D85B-4D0A-A290-D5A571310EF7"_guid;
};

struct EFI_PCD_PROTOCOL : EFI_PCD_SERVICES {
  static constexpr EFI_GUID kGuid = "13A3F0F6-264A-3EF0-F2E0-DEC512342F34"_guid;
};

struct GET_PCD_INFO_PROTOCOL : PCD_INFO_SERVICES {
  static constexpr EFI_GUID kGuid = "5BE40F57-FA68-4610-BBBF-E9C5FCDAD365"_guid;
};

struct EFI_GET_PCD_INFO_PROTOCOL : EFI_PCD_INFO_SERVICES {
  static constexpr EFI_GUID kGuid = "FD0F4478-0EFD-461D-BA2D-E58C45FD5F5E"_guid;
};
