// The firmware's own IFR opcodes: GUID opcodes under one GUID, told apart by the byte after it.
#pragma once

#include <Uefi/Ifr.h>

inline constexpr EFI_GUID kIfrExtensionGuid = "0F0B1735-87A0-4193-B266-538C38AF48CE"_guid;

enum class IfrExtension : UINT8 { Label = 0, Banner = 1, Class = 3, SubClass = 4 };

// How every one of them begins.
struct [[gnu::packed]] IFR_EXTENSION {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  IfrExtension ExtendOpCode;
};

// A place in a form where opcodes are spliced in at run time.
struct [[gnu::packed]] IFR_LABEL {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  IfrExtension ExtendOpCode;
  UINT16 Number;
};
static_assert(sizeof(IFR_LABEL) == 21);

// The label that ends the generated part of most forms.
inline constexpr UINT16 kIfrEndLabel = 0xFFFF;

enum class BannerAlignment : UINT8 { Left, Center, Right };

// A text in the banner of the front page.
struct [[gnu::packed]] IFR_BANNER {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  IfrExtension ExtendOpCode;
  EFI_STRING_ID Title;
  UINT16 LineNumber;
  BannerAlignment Alignment;
};
static_assert(sizeof(IFR_BANNER) == 24);

// The class or the subclass of a form set.
struct [[gnu::packed]] IFR_CLASS {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  IfrExtension ExtendOpCode;
  UINT16 Value;
};
static_assert(sizeof(IFR_CLASS) == 21);

// A form set of this subclass is drawn like the front page.
inline constexpr UINT16 kIfrFrontPageSubClass = 2;
