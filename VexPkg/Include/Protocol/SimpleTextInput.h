// The UEFI simple text input protocol: key strokes from a console.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

// One of the two fields is zero.
struct EFI_INPUT_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;

  friend constexpr bool operator==(EFI_INPUT_KEY, EFI_INPUT_KEY) = default;
};
static_assert(sizeof(EFI_INPUT_KEY) == 4);

inline constexpr CHAR16 CHAR_NULL = 0x00;
inline constexpr CHAR16 CHAR_BACKSPACE = 0x08;
inline constexpr CHAR16 CHAR_TAB = 0x09;
inline constexpr CHAR16 CHAR_LINEFEED = 0x0A;
inline constexpr CHAR16 CHAR_CARRIAGE_RETURN = 0x0D;

inline constexpr UINT16 SCAN_NULL = 0x00;
inline constexpr UINT16 SCAN_UP = 0x01;
inline constexpr UINT16 SCAN_DOWN = 0x02;
inline constexpr UINT16 SCAN_RIGHT = 0x03;
inline constexpr UINT16 SCAN_LEFT = 0x04;
inline constexpr UINT16 SCAN_HOME = 0x05;
inline constexpr UINT16 SCAN_END = 0x06;
inline constexpr UINT16 SCAN_INSERT = 0x07;
inline constexpr UINT16 SCAN_DELETE = 0x08;
inline constexpr UINT16 SCAN_PAGE_UP = 0x09;
inline constexpr UINT16 SCAN_PAGE_DOWN = 0x0A;
inline constexpr UINT16 SCAN_F1 = 0x0B;
inline constexpr UINT16 SCAN_F2 = 0x0C;
inline constexpr UINT16 SCAN_F3 = 0x0D;
inline constexpr UINT16 SCAN_F4 = 0x0E;
inline constexpr UINT16 SCAN_F5 = 0x0F;
inline constexpr UINT16 SCAN_F6 = 0x10;
inline constexpr UINT16 SCAN_F7 = 0x11;
inline constexpr UINT16 SCAN_F8 = 0x12;
inline constexpr UINT16 SCAN_F9 = 0x13;
inline constexpr UINT16 SCAN_F10 = 0x14;
inline constexpr UINT16 SCAN_F11 = 0x15;
inline constexpr UINT16 SCAN_F12 = 0x16;
inline constexpr UINT16 SCAN_ESC = 0x17;

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  static constexpr EFI_GUID kGuid = "387477C1-69C7-11D2-8E39-00A0C969723B"_guid;

  // Drops the keys that are waiting.
  EFI_STATUS(EFIAPI* Reset)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN ExtendedVerification);

  // EFI_NOT_READY  No key is waiting.
  EFI_STATUS(EFIAPI* ReadKeyStroke)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* Key);

  EFI_EVENT WaitForKey;
};
