// Encoding and decoding the stored configuration.
#include "Ip4ConfigVariable.h"

#include <Library/NetBufferLib.h>
#include <Library/UefiLib.h>

namespace {

void Put16(UINT8* At, UINT32 Value) {
  At[0] = static_cast<UINT8>(Value);
  At[1] = static_cast<UINT8>(Value >> 8);
}
void Put32(UINT8* At, UINT32 Value) {
  Put16(At, Value);
  Put16(At + 2, Value >> 16);
}

// The fixed size of a type, or 0 for one whose size varies.
UINTN FixedSize(UINT32 DataType) {
  switch (DataType) {
    case Ip4Config2DataTypeInterfaceInfo:
      return sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO);
    case Ip4Config2DataTypePolicy:
      return sizeof(EFI_IP4_CONFIG2_POLICY);
    default:
      return 0;
  }
}

}  // namespace

PoolBytes Ip4ConfigVariableEncode(std::span<const IP4_CONFIG_STORED_ITEM> Items) {
  UINTN Size = 4;
  for (const IP4_CONFIG_STORED_ITEM& Item : Items) Size += kIp4ConfigRecordSize + Item.Data.size();
  PoolBytes Bytes;
  if (Size > 0xFFFF || EFI_ERROR(Bytes.Resize(Size))) return {};
  UINT8* const Base = Bytes.data();
  Put16(Base + 2, static_cast<UINT32>(Items.size()));
  UINTN Record = 4;
  UINTN DataEnd = Size;
  for (const IP4_CONFIG_STORED_ITEM& Item : Items) {
    DataEnd -= Item.Data.size();
    if (!Item.Data.empty()) __builtin_memcpy(Base + DataEnd, Item.Data.data(), Item.Data.size());
    Put16(Base + Record, static_cast<UINT32>(DataEnd));
    Put32(Base + Record + 4, static_cast<UINT32>(Item.Data.size()));
    Put32(Base + Record + 8, Item.DataType);
    Record += kIp4ConfigRecordSize;
  }
  Put16(Base, static_cast<UINT16>(~NetBlockSum16(Base, static_cast<UINT32>(Size))));
  return Bytes;
}

bool Ip4ConfigVariableDecode(ByteSpan Variable, Ip4ConfigStoredItems& Items) {
  Items = {};
  if (Variable.size() > 0xFFFF ||
      NetBlockSum16(Variable.data(), static_cast<UINT32>(Variable.size())) != 0xFFFF) {
    return false;
  }
  ByteReader Reader{Variable};
  const auto Count = Reader.ReadAt<UINT16>(2);
  if (!Count) return false;
  Ip4ConfigStoredItems Decoded;
  for (UINTN Index = 0; Index < *Count; ++Index) {
    const UINTN Record = 4 + Index * kIp4ConfigRecordSize;
    const auto Offset = Reader.ReadAt<UINT16>(Record);
    const auto Size = Reader.ReadAt<UINT32>(Record + 4);
    const auto Type = Reader.ReadAt<UINT32>(Record + 8);
    if (!Offset || !Size || !Type || *Type >= Ip4Config2DataTypeMaximum) return false;
    const auto Data = Reader.BytesAt(*Offset, *Size);
    if (!Data) return false;
    if (FixedSize(*Type) != 0 && FixedSize(*Type) != *Size) return false;
    if (*Type == Ip4Config2DataTypePolicy) {
      const auto Policy = Reader.ReadAt<UINT32>(*Offset);
      if (!Policy || *Policy >= Ip4Config2PolicyMax) return false;
    }
    PoolBytes& Item = Decoded[*Type];
    Item = {};
    if (EFI_ERROR(Item.AppendAll(*Data))) return false;
  }
  Items = std::move(Decoded);
  return true;
}

EFI_STATUS Ip4ConfigVariableWrite(const CHAR16* Name,
                                  std::span<const IP4_CONFIG_STORED_ITEM> Items) {
  PoolBytes Bytes = Ip4ConfigVariableEncode(Items);
  if (Bytes.empty()) return EFI_OUT_OF_RESOURCES;
  return gRT->SetVariable(Name, &EFI_IP4_CONFIG2_PROTOCOL::kGuid, kIp4ConfigVariableAttributes,
                          Bytes.size(), Bytes.data());
}

EFI_STATUS Ip4ConfigVariableRead(const CHAR16* Name, Ip4ConfigStoredItems& Items) {
  Items = {};
  PoolBytes Bytes;
  const EFI_STATUS Status = GetVariableAllocated(Name, EFI_IP4_CONFIG2_PROTOCOL::kGuid, Bytes);
  if (Status == EFI_OUT_OF_RESOURCES) return Status;
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    gRT->SetVariable(Name, &EFI_IP4_CONFIG2_PROTOCOL::kGuid, 0, 0, nullptr);
    return EFI_NOT_FOUND;
  }
  if (EFI_ERROR(Status)) return Status;
  if (!Ip4ConfigVariableDecode({Bytes.data(), Bytes.size()}, Items)) {
    gRT->SetVariable(Name, &EFI_IP4_CONFIG2_PROTOCOL::kGuid, 0, 0, nullptr);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}
