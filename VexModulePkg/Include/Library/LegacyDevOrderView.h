// The one reader and writer of "LegacyDevOrder" (format in <Guid/LegacyDevOrder.h>). There is
// nothing to link.
#pragma once

#include <Guid/LegacyDevOrder.h>
#include <Library/UefiLib.h>
#include <Support/ByteReader.h>
#include <Support/PoolVector.h>

struct LegacyOrderGroup {
  UINT8 Type;
  PoolVector<UINT16> Entries;
};
using LegacyDevOrder = PoolVector<LegacyOrderGroup>;

// The stored order as groups.
// EFI_NOT_FOUND  It is absent, or a group overruns it or has an odd length.
// EFI_OUT_OF_RESOURCES
inline EFI_STATUS ReadLegacyDevOrder(LegacyDevOrder& Order) {
  Order.Clear();
  PoolBytes Value;
  RETURN_IF_ERROR(GetVariableAllocated(kLegacyDevOrderName, kLegacyDevOrderGuid, Value));
  ByteReader Reader{{Value.data(), Value.size()}};
  while (!Reader.AtEnd()) {
    const auto Type = Reader.Read<UINT8>();
    const auto Length = Reader.Read<UINT16>();
    if (!Type || !Length || *Length < sizeof(UINT16) || *Length % sizeof(UINT16) != 0 ||
        Reader.Remaining() < *Length - sizeof(UINT16)) {
      Order.Clear();
      return EFI_NOT_FOUND;
    }
    LegacyOrderGroup Group{*Type, {}};
    for (UINTN Entry = 0; Entry < (*Length - sizeof(UINT16)) / sizeof(UINT16); ++Entry) {
      RETURN_IF_ERROR(Group.Entries.Append(*Reader.Read<UINT16>()));
    }
    RETURN_IF_ERROR(Order.Append(std::move(Group)));
  }
  return EFI_SUCCESS;
}

// Returns the status of the variable write.
inline EFI_STATUS WriteLegacyDevOrder(const LegacyDevOrder& Order) {
  PoolBytes Value;
  for (const LegacyOrderGroup& Group : Order) {
    const auto Length = static_cast<UINT16>(sizeof(UINT16) * (Group.Entries.size() + 1));
    RETURN_IF_ERROR(Value.Append(Group.Type));
    RETURN_IF_ERROR(Value.AppendAll(AsBytes(&Length, sizeof Length)));
    RETURN_IF_ERROR(Value.AppendAll(AsBytes(Group.Entries.data(), Length - sizeof(UINT16))));
  }
  return gRT->SetVariable(kLegacyDevOrderName, &kLegacyDevOrderGuid, kLegacyDevOrderAttributes,
                          Value.size(), Value.data());
}

// The first group of Type; null when there is none.
inline LegacyOrderGroup* FindOrderGroup(LegacyDevOrder& Order, UINT16 Type) {
  for (LegacyOrderGroup& Group : Order) {
    if (Group.Type == Type) return &Group;
  }
  return nullptr;
}
