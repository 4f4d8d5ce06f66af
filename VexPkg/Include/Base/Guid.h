// EFI_GUID, and the literal in which every GUID is written:
//
//   inline constexpr EFI_GUID kHobListGuid = "7739F24C-93D7-11D4-9A3A-0090273FC14D"_guid;
#pragma once

#include <Base/Types.h>

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];

  // By value, so that a member of a packed record can be compared where it lies.
  friend constexpr bool operator==(EFI_GUID, EFI_GUID) = default;
};
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4);

inline constexpr UINTN kGuidTextLength = 36;

namespace Internal {

// Never defined: reaching it while a literal is evaluated stops the compilation.
void MalformedGuidLiteral();

consteval UINT32 GuidLiteralField(const char* Text, UINTN Digits) {
  UINT32 Value = 0;
  for (UINTN Index = 0; Index < Digits; ++Index) {
    const char Digit = Text[Index];
    const bool IsDecimal = Digit >= '0' && Digit <= '9';
    if (!IsDecimal && (Digit < 'A' || Digit > 'F')) MalformedGuidLiteral();
    Value = Value * 16 + (IsDecimal ? Digit - '0' : Digit - 'A' + 10);
  }
  return Value;
}

}  // namespace Internal

// Registry format, upper case.
consteval EFI_GUID operator""_guid(const char* Text, UINTN Length) {
  using Internal::GuidLiteralField;
  if (Length != kGuidTextLength || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' ||
      Text[23] != '-') {
    Internal::MalformedGuidLiteral();
  }
  EFI_GUID Guid{GuidLiteralField(Text, 8),
                static_cast<UINT16>(GuidLiteralField(Text + 9, 4)),
                static_cast<UINT16>(GuidLiteralField(Text + 14, 4)),
                {}};
  for (UINTN Index = 0; Index < 8; ++Index) {
    const UINTN Position = (Index < 2 ? 19 : 20) + 2 * Index;
    Guid.Data4[Index] = static_cast<UINT8>(GuidLiteralField(Text + Position, 2));
  }
  return Guid;
}
