// Dotted-decimal text of the IPv4 form. Addresses are in network order.
#pragma once

#include <Base/Status.h>
#include <Support/PoolVector.h>
#include <Uefi/NetworkAddress.h>

inline constexpr UINTN kIp4AddressTextLength = 16;  // "255.255.255.255" and its terminator.

void Ip4AddressToText(const EFI_IPv4_ADDRESS& Address, CHAR16 (&Text)[kIp4AddressTextLength]);

// Four decimal octets of at most 255 separated by "."; an octet without digits counts as 0, and a
// single "." after the fourth is allowed.
// EFI_INVALID_PARAMETER  Anything else.
EFI_STATUS Ip4TextToAddress(const CHAR16* Text, EFI_IPv4_ADDRESS& Address);

// Addresses separated by spaces; an empty text gives none.
// EFI_INVALID_PARAMETER  A word that is no address (List is left empty).   EFI_OUT_OF_RESOURCES
EFI_STATUS Ip4TextToAddressList(const CHAR16* Text, PoolVector<EFI_IPv4_ADDRESS>& List);

// The prefix length of a contiguous mask; 0 for one that is not.
UINTN Ip4FormMaskLength(const EFI_IPv4_ADDRESS& Mask);
