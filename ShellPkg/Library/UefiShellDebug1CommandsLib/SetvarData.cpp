// The first character chooses the form: 0x a number, H bytes, S ASCII, L UCS-2, P or -- a device
// path; else an even run of hexadecimal digits is bytes and anything else ASCII text.
#include "SetvarData.h"

#include <Library/ConvertLib.h>
#include <Library/DevicePathLib.h>
#include <Library/ShellLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePathFromText.h>
#include <Support/PoolPtr.h>

namespace {

constexpr UINTN kMaxNumberDigits = 16;

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* FromText() {
  static EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* Protocol = nullptr;
  if (Protocol == nullptr) {
    void* Found = nullptr;
    if (!EFI_ERROR(
            gBS->LocateProtocol(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL::kGuid, nullptr, &Found))) {
      Protocol = static_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL*>(Found);
    }
  }
  return Protocol;
}

EFI_STATUS Deliver(const void* Bytes, UINTN Needed, UINTN& Size, void* Buffer) {
  const UINTN Room = Size;
  Size = Needed;
  if (Buffer == nullptr || Room < Needed) return EFI_BUFFER_TOO_SMALL;
  __builtin_memcpy(Buffer, Bytes, Needed);
  return EFI_SUCCESS;
}

EFI_STATUS Number(const CHAR16* Digits, UINTN& Size, void* Buffer) {
  const UINTN Count = StrLen(Digits);
  if (Count > kMaxNumberDigits || !SetvarIsHexText(Digits)) return EFI_INVALID_PARAMETER;
  UINT64 Value = 0;
  if (Count != 0 && EFI_ERROR(StrHexToUint64S(Digits, nullptr, &Value))) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Bytes = Count == 0 ? 0 : Count <= 2 ? 1 : Count <= 4 ? 2 : Count <= 8 ? 4 : 8;
  return Deliver(&Value, Bytes, Size, Buffer);
}

EFI_STATUS HexBytes(const CHAR16* Digits, UINTN& Size, void* Buffer) {
  const UINTN Count = StrLen(Digits);
  if (Count % 2 != 0 || !SetvarIsHexText(Digits)) return EFI_INVALID_PARAMETER;
  const UINTN Needed = Count / 2;
  const UINTN Room = Size;
  Size = Needed;
  if (Buffer == nullptr || Room < Needed) return EFI_BUFFER_TOO_SMALL;
  if (Needed == 0) return EFI_SUCCESS;
  return EFI_ERROR(StrHexToBytes(Digits, Count, static_cast<UINT8*>(Buffer), Room))
             ? EFI_INVALID_PARAMETER
             : EFI_SUCCESS;
}

EFI_STATUS Ascii(const CHAR16* Text, UINTN& Size, void* Buffer) {
  const UINTN Needed = StrLen(Text);
  const UINTN Room = Size;
  Size = Needed;
  if (Buffer == nullptr || Room < Needed) return EFI_BUFFER_TOO_SMALL;
  auto* const Bytes = static_cast<UINT8*>(Buffer);
  for (UINTN Index = 0; Index < Needed; ++Index) Bytes[Index] = static_cast<UINT8>(Text[Index]);
  return EFI_SUCCESS;
}

EFI_STATUS DevicePath(const CHAR16* Text, UINTN& Size, void* Buffer) {
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* const Protocol = FromText();
  if (Protocol == nullptr) return EFI_NOT_FOUND;
  const PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path{Protocol->ConvertTextToDevicePath(Text)};
  if (!Path) return EFI_NOT_FOUND;
  return Deliver(Path.Get(), UtilGetDevicePathSize(Path.Get()), Size, Buffer);
}

}  // namespace

bool SetvarIsHexText(const CHAR16* Text) {
  for (; *Text != 0; ++Text) {
    if (!ShellLibIsHexChar(*Text)) return false;
  }
  return true;
}

EFI_STATUS SetvarParseDataItem(const CHAR16* Text, UINTN& Size, void* Buffer) {
  if (Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X'))
    return Number(Text + 2, Size, Buffer);
  switch (Text[0]) {
    case u'H':
      return HexBytes(Text + 1, Size, Buffer);
    case u'S':
      return Ascii(Text + 1, Size, Buffer);
    case u'L':
      return Deliver(Text + 1, StrLen(Text + 1) * sizeof(CHAR16), Size, Buffer);
    case u'P':
      return DevicePath(Text + 1, Size, Buffer);
    default:
      break;
  }
  if (Text[0] == u'-' && Text[1] == u'-') return DevicePath(Text + 2, Size, Buffer);
  if (StrLen(Text) % 2 == 0 && SetvarIsHexText(Text)) return HexBytes(Text, Size, Buffer);
  return Ascii(Text, Size, Buffer);
}
