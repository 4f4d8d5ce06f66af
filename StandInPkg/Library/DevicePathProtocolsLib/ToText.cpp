// From nodes and paths to text. A node gets the first form that converts back to the same bytes, so
// two nodes never share a text. No shorter form is made for display.
#include <algorithm>

#include <Library/MemoryLib.h>

#include "NodeForms.h"

namespace PathText {
namespace {

EFI_STATUS AppendChoice(const Field& Place, UINT64 Value, PoolString& Text) {
  TextView Words = Place.Text;
  for (UINT64 Each = Place.Value; Each != Value; ++Each) {
    const UINTN Bar = Words.find(u'|');
    if (Bar == TextView::npos) return Text.AppendFormat(u"0x%lx", Value);
    Words.remove_prefix(Bar + 1);
  }
  return Text.Append(Words.substr(0, Words.find(u'|')));
}

EFI_STATUS AppendField(const Field& Place, ByteSpan Bytes, PoolString& Text) {
  UINT64 Value = 0;
  CopyMem(&Value, Bytes.data(), std::min(Bytes.size(), sizeof Value));
  switch (Place.Type) {
    case Kind::Hex:
      return Text.AppendFormat(u"0x%lx", Value);
    case Kind::Decimal:
      return Text.AppendFormat(u"%lu", Value);
    case Kind::Choice:
      return AppendChoice(Place, Value, Text);
    case Kind::BitChoice: {
      Field Words = Place;
      Words.Value = 0;
      return AppendChoice(Words, (Value & BitChoiceMask(Place)) / Place.Value, Text);
    }
    case Kind::HexBytes:
      RETURN_IF_ERROR(Text.Append(u"0x"));
      for (const UINT8 Byte : Bytes) RETURN_IF_ERROR(Text.AppendFormat(u"%02x", Byte));
      return EFI_SUCCESS;
    case Kind::Guid:
      return Text.AppendFormat(u"%g", ReadUnaligned<EFI_GUID>(Bytes.data()));
    case Kind::PnpId:
      return Text.AppendFormat(u"PNP%04x", Value >> 16);
    case Kind::Ipv4:
      return Text.AppendFormat(u"%u.%u.%u.%u", Bytes[0], Bytes[1], Bytes[2], Bytes[3]);
    case Kind::Bytes:
    case Kind::RestBytes:
      for (const UINT8 Byte : Bytes) RETURN_IF_ERROR(Text.AppendFormat(u"%02x", Byte));
      return EFI_SUCCESS;
    default:
      for (const CHAR16 Character : Bytes) {
        if (Character != 0) RETURN_IF_ERROR(Text.Append(Character));
      }
      return EFI_SUCCESS;
  }
}

EFI_STATUS Format(const NodeForm& Form, ByteSpan Node, PoolString& Text) {
  RETURN_IF_ERROR(Text.AppendFormat(u"%s(", Form.Name));
  TextView Separator = u"";
  for (const Field& Place : Form.Fields) {
    const ByteSpan Bytes =
        Node.subspan(Place.Offset, Place.Size != 0 ? Place.Size : std::dynamic_extent);
    if (Place.IsImplied() || Bytes.empty()) continue;
    RETURN_IF_ERROR(Text.Append(std::exchange(Separator, u",")));
    RETURN_IF_ERROR(AppendField(Place, Bytes, Text));
  }
  return Text.Append(u')');
}

EFI_STATUS FormatFileName(ByteSpan Node, PoolString& Text) {
  ByteReader Reader{Node.subspan(sizeof(FILEPATH_DEVICE_PATH))};
  while (const CHAR16 Character = Reader.Read<CHAR16>().value_or(0))
    RETURN_IF_ERROR(Text.Append(Character));
  return EFI_SUCCESS;
}

bool ConvertsBack(TextView Text, ByteSpan Node) {
  PoolBytes Parsed;
  return !EFI_ERROR(ParseNode(Text, Parsed)) && std::ranges::equal(Parsed, Node);
}

EFI_STATUS AppendNode(const EFI_DEVICE_PATH_PROTOCOL* Header, PoolString& Result) {
  const ByteSpan Node = AsBytes(Header, GetDevicePathNodeLength(Header));
  if (NodeAs<FILEPATH_DEVICE_PATH>(Header) != nullptr) {
    PoolString Text;
    RETURN_IF_ERROR(FormatFileName(Node, Text));
    if (ConvertsBack(Text, Node)) return Result.Append(Text.View());
  }
  for (const NodeForm& Form : NodeForms()) {
    const bool Matches =
        Form.Type == 0 || (Form.Type == Header->Type && Form.SubType == Header->SubType);
    if (!Matches || Node.size() < Form.Length) continue;
    PoolString Text;
    RETURN_IF_ERROR(Format(Form, Node, Text));
    if (ConvertsBack(Text, Node)) return Result.Append(Text.View());
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS AppendPath(const EFI_DEVICE_PATH_PROTOCOL* Path, PoolString& Text) {
  RETURN_IF_ERROR(Text.Assign(u""));
  TextView Separator = u"";
  for (const EFI_DEVICE_PATH_PROTOCOL* Node : DevicePathNodes{Path}) {
    if (GetDevicePathNodeLength(Node) < sizeof *Node) return EFI_INVALID_PARAMETER;
    if (IsEndTypeDevicePathNode(Node)) {
      RETURN_IF_ERROR(Text.Append(u','));
      Separator = u"";
    } else {
      RETURN_IF_ERROR(Text.Append(std::exchange(Separator, u"/")));
      RETURN_IF_ERROR(AppendNode(Node, Text));
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

CHAR16* EFIAPI NodeToText(const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  PoolString Text;
  return Node == nullptr || EFI_ERROR(AppendNode(Node, Text)) ? nullptr : Text.Release();
}

CHAR16* EFIAPI PathToText(const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN, BOOLEAN) {
  PoolString Text;
  return Path == nullptr || EFI_ERROR(AppendPath(Path, Text)) ? nullptr : Text.Release();
}

}  // namespace PathText
