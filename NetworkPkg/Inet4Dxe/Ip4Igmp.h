// IGMP beside the routines of Ip4Impl.h: message types, timers and the group list of a service.
#pragma once

#include "Ip4Impl.h"

inline constexpr UINT8 kIgmpQuery = 0x11, kIgmpV1Report = 0x12, kIgmpV2Report = 0x16,
                       kIgmpLeave = 0x17;
inline constexpr INTN kIgmpUnsolicitedDelay = 10;  // Seconds to the second report of a join.
inline constexpr INTN kIgmpV1RouterLife = 400;     // Seconds a version 1 router is assumed.

// The service's group of that address (host order), or nullptr.
IP4_GROUP* Ip4FindGroup(IP4_IGMP_SERVICE_DATA* Igmp, UINT32 Address);
