// From text to nodes and paths.
#include <algorithm>

#include <Library/MemoryLib.h>

#include "NodeForms.h"

namespace PathText {
namespace {

// Takes the text up to the next separator off the front.
TextView TakeUntil(TextView& Text, CHAR16 Separator) {
  const TextView Front = Text.substr(0, Text.find(Separator));
  Text.remove_prefix(std::min(Front.size() + 1, Text.size()));
  return Front;
}

// No digits are zero.
std::optional<UINT64> ParseDigits(TextView Text, UINT64 Base) {
  UINT64 Value = 0;
  for (const CHAR16 Character : Text) {
    const UINTN Digit = std::min(TextView{u"0123456789ABCDEF"}.find(Character),
                                 TextView{u"0123456789abcdef"}.find(Character));
    if (Digit >= Base || Value > (UINT64_MAX - Digit) / Base) return std::nullopt;
    Value = Value * Base + Digit;
  }
  return Value;
}

std::optional<UINT64> ParseNumber(const Field& Place, TextView Text) {
  if (Place.Type == Kind::FixedNumber) return Place.Value;
  if (Place.Type == Kind::PnpId) {
    const auto Product = Text.starts_with(u"PNP") ? ParseDigits(Text.substr(3), 16) : std::nullopt;
    if (!Product || *Product > UINT16_MAX) return std::nullopt;
    return EisaPnpId(static_cast<UINT16>(*Product));
  }
  if (Place.Type == Kind::Choice) {
    TextView Words = Place.Text;
    for (UINT64 Value = Place.Value; !Words.empty(); ++Value) {
      if (TakeUntil(Words, u'|') == Text) return Value;
    }
  }
  const bool IsHex = Text.starts_with(u"0x") || Text.starts_with(u"0X");
  return IsHex ? ParseDigits(Text.substr(2), 16) : ParseDigits(Text, 10);
}

bool StoreNumber(std::optional<UINT64> Value, UINTN Size, UINT8* Target) {
  if (!Value || (Size < sizeof(UINT64) && (*Value >> (8 * Size)) != 0)) return false;
  CopyMem(Target, &*Value, Size);
  return true;
}

bool ParseBytes(TextView Text, UINTN Size, UINT8* Target) {
  if (Text.size() != 2 * Size) return false;
  for (UINTN Index = 0; Index < Size; ++Index) {
    if (!StoreNumber(ParseDigits(Text.substr(2 * Index, 2), 16), 1, Target + Index)) return false;
  }
  return true;
}

// The first three groups are little-endian numbers, the other two plain bytes.
bool ParseGuid(TextView Text, UINT8* Target) {
  if (Text.size() != kGuidTextLength) return false;
  for (const UINTN Size : {4, 2, 2}) {
    if (!ParseBytes(TakeUntil(Text, u'-'), Size, Target)) return false;
    std::reverse(Target, Target + Size);
    Target += Size;
  }
  return ParseBytes(TakeUntil(Text, u'-'), 2, Target) && ParseBytes(Text, 6, Target + 2);
}

UINTN RestSize(const Field& Place, TextView Text) {
  if (Place.Type == Kind::RestBytes) return Text.size() / 2;
  if (Place.Type == Kind::RestTerminatedAscii) return Text.size() + 1;
  return Place.Type == Kind::RestAscii ? Text.size() : 0;
}

// Adds the word's bits to those of the field that other words set before.
bool ParseBitChoice(const Field& Place, TextView Text, UINT8* Target) {
  TextView Words = Place.Text;
  for (UINT64 Index = 0; !Words.empty(); ++Index) {
    if (TakeUntil(Words, u'|') != Text) continue;
    UINT64 Value = 0;
    CopyMem(&Value, Target, Place.Size);
    Value |= Index * Place.Value;
    CopyMem(Target, &Value, Place.Size);
    return true;
  }
  return false;
}

bool ParseField(const Field& Place, TextView Text, UINT8* Target) {
  switch (Place.Type) {
    case Kind::Guid:
      return ParseGuid(Text, Target);
    case Kind::FixedGuid:
      CopyGuidValue(Target, Place.Guid);
      return true;
    case Kind::Bytes:
    case Kind::RestBytes:
      return ParseBytes(Text, Place.Size + RestSize(Place, Text), Target);
    case Kind::HexBytes:
      if (Text.starts_with(u"0x") || Text.starts_with(u"0X")) Text.remove_prefix(2);
      return ParseBytes(Text, Place.Size, Target);
    case Kind::BitChoice:
      return ParseBitChoice(Place, Text, Target);
    case Kind::Ipv4:
      for (UINTN Index = 0; Index < Place.Size; ++Index) {
        if (!StoreNumber(ParseDigits(TakeUntil(Text, u'.'), 10), 1, Target + Index)) return false;
      }
      return Text.empty();
    case Kind::RestAscii:
    case Kind::RestTerminatedAscii:
      std::ranges::copy(Text, Target);
      return std::ranges::all_of(Text, [](CHAR16 Each) { return Each >= u' ' && Each <= u'~'; });
    default:
      return StoreNumber(ParseNumber(Place, Text), Place.Size, Target);
  }
}

EFI_STATUS SetLength(PoolBytes& Node, UINTN Length) {
  if (Length > UINT16_MAX) return EFI_INVALID_PARAMETER;
  RETURN_IF_ERROR(Node.Resize(Length));
  WriteDevicePathNodeLength(Node.data(), Length);
  return EFI_SUCCESS;
}

EFI_STATUS BeginNode(PoolBytes& Node, UINT8 Type, UINT8 SubType, UINTN Length) {
  Node.Clear();
  RETURN_IF_ERROR(SetLength(Node, Length));
  Node[0] = Type;
  Node[1] = SubType;
  return EFI_SUCCESS;
}

EFI_STATUS ParseArguments(const NodeForm& Form, TextView Arguments, PoolBytes& Node) {
  RETURN_IF_ERROR(BeginNode(Node, Form.Type, Form.SubType, Form.Length));
  for (const Field& Place : Form.Fields) {
    const TextView Text = Place.IsImplied() ? TextView{} : TakeUntil(Arguments, u',');
    RETURN_IF_ERROR(SetLength(Node, Node.size() + RestSize(Place, Text)));
    if (!ParseField(Place, Text, Node.data() + Place.Offset)) return EFI_INVALID_PARAMETER;
  }
  return Arguments.empty() ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// Up to the first slash or comma outside parentheses.
TextView FirstNodeOf(TextView Text) {
  UINTN Depth = 0;
  for (UINTN Index = 0; Index < Text.size(); ++Index) {
    if (Text[Index] == u'(') ++Depth;
    if (Text[Index] == u')' && Depth > 0) --Depth;
    if (Depth == 0 && (Text[Index] == u'/' || Text[Index] == u',')) return Text.substr(0, Index);
  }
  return Text;
}

EFI_STATUS ParsePath(TextView Text, PoolBytes& Path) {
  while (!Text.empty()) {
    const TextView NodeText = FirstNodeOf(Text);
    Text.remove_prefix(NodeText.size());
    PoolBytes Node;
    if (!NodeText.empty()) RETURN_IF_ERROR(ParseNode(NodeText, Node));
    RETURN_IF_ERROR(Path.AppendAll(Node));
    if (Text.starts_with(u',')) {
      RETURN_IF_ERROR(BeginNode(Node, END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE,
                                sizeof kEndDevicePathNode));
      RETURN_IF_ERROR(Path.AppendAll(Node));
    }
    if (!Text.empty()) Text.remove_prefix(1);
  }
  return Path.AppendAll(BytesOf(kEndDevicePathNode));
}

EFI_DEVICE_PATH_PROTOCOL* Convert(const CHAR16* Text, EFI_STATUS (*Parse)(TextView, PoolBytes&)) {
  PoolBytes Result;
  if (Text == nullptr || *Text == u'\0' || EFI_ERROR(Parse(Text, Result))) return nullptr;
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Result.Release());
}

}  // namespace

EFI_STATUS ParseNode(TextView Text, PoolBytes& Node) {
  TextView Arguments = Text;
  const TextView Name = TakeUntil(Arguments, u'(');
  bool IsKnownName = false;
  for (const NodeForm& Form : NodeForms()) {
    if (!Arguments.ends_with(u')') || Name != Form.Name) continue;
    IsKnownName = true;
    const EFI_STATUS Status = ParseArguments(Form, Arguments.substr(0, Arguments.size() - 1), Node);
    if (Status != EFI_INVALID_PARAMETER) return Status;
  }
  if (IsKnownName) return EFI_INVALID_PARAMETER;

  const UINTN Size = Text.size() * sizeof(CHAR16);
  RETURN_IF_ERROR(BeginNode(Node, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP,
                            sizeof(FILEPATH_DEVICE_PATH) + Size + sizeof(CHAR16)));
  CopyMem(&Node[sizeof(FILEPATH_DEVICE_PATH)], Text.data(), Size);
  return EFI_SUCCESS;
}

EFI_DEVICE_PATH_PROTOCOL* EFIAPI TextToNode(const CHAR16* Text) { return Convert(Text, ParseNode); }
EFI_DEVICE_PATH_PROTOCOL* EFIAPI TextToPath(const CHAR16* Text) { return Convert(Text, ParsePath); }

}  // namespace PathText
