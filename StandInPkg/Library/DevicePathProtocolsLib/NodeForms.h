// The text forms of device-path nodes: one table that drives the conversion in both directions.
#pragma once

#include <bit>

#include <Library/DevicePathLib.h>
#include <Support/ByteReader.h>
#include <Support/PoolVector.h>

namespace PathText {

using TextView = std::u16string_view;

enum class Kind : UINT8 {
  None,
  Hex,
  Decimal,
  Choice,  // One of the words of Text, which "|" separates; the first stands for Value.
  Guid,
  PnpId,
  Bytes,
  HexBytes,   // "0x" and two digits for each byte, the first byte first.
  BitChoice,  // One of the words of Text for the bits of the word that start at Value.
  Ipv4,
  // These three take the rest of the node.
  RestBytes,
  RestAscii,
  RestTerminatedAscii,
  // These two are implied by the form's name, and have no argument.
  FixedNumber,
  FixedGuid,
};

struct Field {
  bool IsImplied() const { return Type == Kind::FixedNumber || Type == Kind::FixedGuid; }

  Kind Type = Kind::None;
  UINT8 Offset = 0;  // In the node.
  UINT8 Size = 0;
  UINT32 Value = 0;
  const CHAR16* Text = nullptr;
  const EFI_GUID* Guid = nullptr;
};

// The bits of a BitChoice field that its words span.
inline UINT64 BitChoiceMask(const Field& Place) {
  UINT64 Words = 1;
  for (const CHAR16* Each = Place.Text; *Each != u'\0'; ++Each) Words += *Each == u'|';
  return (std::bit_ceil(Words) - 1) * Place.Value;
}

// Name(argument,...), with the fields in the order of the arguments.
struct NodeForm {
  const CHAR16* Name;
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length;  // Without the rest.
  std::initializer_list<Field> Fields;
};

// The most specific come first, and the last fits every node.
std::span<const NodeForm> NodeForms();

// A text that has no form's name is a file path.
// EFI_INVALID_PARAMETER  The arguments fit no form of that name.
EFI_STATUS ParseNode(TextView Text, PoolBytes& Node);

CHAR16* EFIAPI NodeToText(const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN DisplayOnly,
                          BOOLEAN AllowShortcuts);
CHAR16* EFIAPI PathToText(const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN DisplayOnly,
                          BOOLEAN AllowShortcuts);
EFI_DEVICE_PATH_PROTOCOL* EFIAPI TextToNode(const CHAR16* Text);
EFI_DEVICE_PATH_PROTOCOL* EFIAPI TextToPath(const CHAR16* Text);

}  // namespace PathText
