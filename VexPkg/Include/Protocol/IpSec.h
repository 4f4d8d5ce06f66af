// The UEFI IPsec protocol (version 2): a driver that protects, unprotects or lets pass the
// datagrams that an IP driver hands it, in both directions, before routing on the way out and
// after reassembly on the way in.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

enum EFI_IPSEC_TRAFFIC_DIR : UINT32 { EfiIPsecInBound = 0, EfiIPsecOutBound = 1 };

inline constexpr UINT8 kIpSecIpVersion4 = 4;

struct EFI_IPSEC_FRAGMENT_DATA {
  UINT32 FragmentLength;
  void* FragmentBuffer;
};
static_assert(sizeof(EFI_IPSEC_FRAGMENT_DATA) == 16);

struct EFI_IPSEC2_PROTOCOL {
  static constexpr EFI_GUID kGuid = "A3979E64-ACE8-4DDC-BC07-4D66B8FD0977"_guid;

  using THIS = EFI_IPSEC2_PROTOCOL;

  // IpHead is the IP header in network order and LastHead its protocol field. A datagram that
  // passes unchanged keeps *FragmentTable and *FragmentCount; a processed one gets a table and
  // data of the driver's, valid until the caller signals *RecycleSignal. An IPv4 header that
  // comes back all zero means that the driver removed a tunnel header: the datagram's own header
  // is the start of the data.
  // EFI_ACCESS_DENIED  The policy discards the datagram.
  EFI_STATUS(EFIAPI* ProcessExt)(THIS* This, EFI_HANDLE NicHandle, UINT8 IpVersion, void* IpHead,
                                 UINT8* LastHead, void** OptionsBuffer, UINT32* OptionsLength,
                                 EFI_IPSEC_FRAGMENT_DATA** FragmentTable, UINT32* FragmentCount,
                                 EFI_IPSEC_TRAFFIC_DIR TrafficDirection, EFI_EVENT* RecycleSignal);

  // The older, per-packet form of ProcessExt. Not used by the IPv4 driver.
  EFI_STATUS(EFIAPI* Process)(THIS* This, EFI_HANDLE NicHandle, UINT8 IpVersion, void* IpHead,
                              UINT8* LastHead, void** ExtHeaders, UINT32* ExtHeadersLength,
                              EFI_IPSEC_FRAGMENT_DATA** FragmentTable, UINT32* FragmentCount,
                              EFI_IPSEC_TRAFFIC_DIR TrafficDirection, EFI_EVENT* RecycleSignal);

  EFI_EVENT DisabledEvent;  // Signalled when DisabledFlag changes.
  BOOLEAN DisabledFlag;     // TRUE: every datagram passes unchanged.
};
static_assert(sizeof(EFI_IPSEC2_PROTOCOL) == 32 &&
              offsetof(EFI_IPSEC2_PROTOCOL, DisabledFlag) == 24);
