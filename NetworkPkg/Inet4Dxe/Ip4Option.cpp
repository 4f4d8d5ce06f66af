// IPv4 header options.
#include "Ip4Option.h"

#include <Library/MemoryLib.h>

namespace {

constexpr UINT32 kRouteMinLength = 3;  // Kind, length and pointer.

bool IsRouteOption(UINT8 Kind) {
  return Kind == kIp4OptionRecordRoute || Kind == kIp4OptionLooseSourceRoute ||
         Kind == kIp4OptionStrictSourceRoute;
}

// The length of the option at Cur when it is whole within Length and at least 2; else 0.
UINT32 OptionLength(const UINT8* Options, UINT32 Length, UINT32 Cur) {
  if (Cur + 1 >= Length) return 0;
  const UINT32 Len = Options[Cur + 1];
  if (Len < 2 || Length - Cur < Len) return 0;
  return Len;
}

bool RouteOptionValid(const UINT8* Options, UINT32 Length, UINT32 Cur, bool Received) {
  if (Cur + 2 >= Length) return false;
  const UINT32 Len = Options[Cur + 1];
  const UINT32 Pointer = Options[Cur + 2];
  if (Length - Cur < Len || Len < kRouteMinLength || (Len - kRouteMinLength) % 4 != 0) return false;
  if (Pointer > Len + 1 || Pointer % 4 != 0) return false;
  if (Options[Cur] == kIp4OptionRecordRoute) return true;
  // A received source route must have been followed to its end; one to send starts at its first
  // address.
  return Received ? Pointer == Len + 1 : Pointer == 4;
}

}  // namespace

bool Ip4OptionsValid(const UINT8* Options, UINT32 Length, bool Received) {
  UINT32 Cur = 0;
  while (Cur < Length) {
    const UINT8 Kind = Options[Cur];
    if (Kind == kIp4OptionEnd) return true;
    if (Kind == kIp4OptionNop) {
      Cur++;
      continue;
    }
    if (IsRouteOption(Kind) && !RouteOptionValid(Options, Length, Cur, Received)) return false;
    const UINT32 Len = OptionLength(Options, Length, Cur);
    if (Len == 0) return false;
    Cur += Len;
  }
  return true;
}

bool Ip4OptionsWellFormed(const UINT8* Options, UINT32 Length) {
  UINT32 Cur = 0;
  while (Cur < Length) {
    const UINT8 Kind = Options[Cur];
    if (Kind == kIp4OptionEnd) return true;
    if (Kind == kIp4OptionNop) {
      Cur++;
      continue;
    }
    const UINT32 Len = OptionLength(Options, Length, Cur);
    if (Len == 0) return false;
    Cur += Len;
  }
  return true;
}

// The options of one fragment: every option of the first one, only the copied kinds of the
// others, padded to a multiple of 4. A malformed option ends the walk, so that what IPsec hands
// back cannot make it run on.
EFI_STATUS Ip4CopyOptions(UINT8* Options, UINT32 Length, bool FirstFragment, UINT8* Buffer,
                          UINT32* BufferLength) {
  if (Length > kIp4MaxOptionLength) return EFI_INVALID_PARAMETER;
  UINT8 Copied[kIp4MaxOptionLength + 4] = {};
  UINT32 Next = 0;
  UINT32 Cur = 0;
  while (Cur < Length) {
    const UINT8 Kind = Options[Cur];
    if (Kind == kIp4OptionEnd) break;
    if (Kind == kIp4OptionNop) {
      Copied[Next++] = kIp4OptionNop;
      Cur++;
      continue;
    }
    const UINT32 Len = OptionLength(Options, Length, Cur);
    if (Len == 0) break;
    if (FirstFragment || (Kind & kIp4OptionCopyBit) != 0) {
      CopyMem(Copied + Next, Options + Cur, Len);
      Next += Len;
    }
    Cur += Len;
  }
  if (Next != 0 && Next % 4 != 0) {
    Copied[Next] = kIp4OptionEnd;
    Next = (Next + 3) & ~3u;
  }
  if (Buffer != nullptr && Next != 0 && *BufferLength >= Next) CopyMem(Buffer, Copied, Next);
  *BufferLength = Next;
  return EFI_SUCCESS;
}

bool Ip4RawHeaderValid(const UINT8* Data, UINT32 Length) {
  if (Data == nullptr || Length < kIp4MinHeaderLength) return false;
  const UINT32 HeaderLength = (Data[0] & 0x0F) * 4u;
  if (HeaderLength < kIp4MinHeaderLength || HeaderLength > Length) return false;
  return Ip4OptionsWellFormed(Data + kIp4MinHeaderLength, HeaderLength - kIp4MinHeaderLength);
}
