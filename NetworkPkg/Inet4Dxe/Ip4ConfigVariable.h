// The stored configuration of one network interface: a variable named by the interface's MAC text
// under the IPv4 configuration protocol's GUID. A 16-bit checksum and a record count, then one
// 12-byte record per item {offset of its data (16 bits), reserved, size, data type}, then the
// items' data, the first item's data last.
#pragma once

#include <array>
#include <span>

#include <Base/Status.h>
#include <Protocol/Ip4Config2.h>
#include <Support/ByteReader.h>
#include <Support/PoolVector.h>
#include <Uefi/RuntimeServices.h>

inline constexpr UINT32 kIp4ConfigVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr UINTN kIp4ConfigRecordSize = 12;

// An item to store, in data-type order.
struct IP4_CONFIG_STORED_ITEM {
  EFI_IP4_CONFIG2_DATA_TYPE DataType;
  ByteSpan Data;
};

// The data of each type that the variable holds; empty for a type that it does not hold.
using Ip4ConfigStoredItems = std::array<PoolBytes, Ip4Config2DataTypeMaximum>;

// The variable's bytes. Empty when memory runs out.
PoolBytes Ip4ConfigVariableEncode(std::span<const IP4_CONFIG_STORED_ITEM> Items);

// False for a variable that is damaged: a bad checksum, a record cut short or whose data lies
// outside the variable, an unknown data type, a policy or interface record of the wrong size, or
// a policy that is not one of the two. Items is left empty then.
bool Ip4ConfigVariableDecode(ByteSpan Variable, Ip4ConfigStoredItems& Items);

// SetVariable's status. EFI_OUT_OF_RESOURCES
EFI_STATUS Ip4ConfigVariableWrite(const CHAR16* Name,
                                  std::span<const IP4_CONFIG_STORED_ITEM> Items);

// A damaged variable is deleted.
// EFI_NOT_FOUND  No variable, or a damaged one.   EFI_OUT_OF_RESOURCES
EFI_STATUS Ip4ConfigVariableRead(const CHAR16* Name, Ip4ConfigStoredItems& Items);
