// DNS messages: the query, and the addresses of a response, read within its bounds.
#include "Dns4Resolver.h"

namespace {

// The fixed part of a DNS message: id, flags and four 16-bit counts, 12 bytes in all.
constexpr UINTN kHeader = 12;
constexpr UINT16 kTypeA = 1;
constexpr UINT16 kClassIn = 1;
constexpr UINT16 kRecursionDesired = 0x0100;
constexpr UINT16 kResponse = 0x8000;
constexpr UINT16 kNameError = 3;
constexpr UINTN kLongestLabel = 63;
// In wire form this is 255 bytes: the dots become length bytes, and the first length byte and the
// root label add two.
constexpr UINTN kLongestName = 253;

// Moves At past a name in its wire form, which may end in a pointer; false when it runs past the
// end.
bool SkipName(ByteSpan Message, UINTN& At) {
  while (At < Message.size()) {
    const UINT8 Length = Message[At];
    if (Length == 0) {
      ++At;
      return true;
    }
    // A pointer is two bytes and ends the name. It is stepped over, not followed, so a pointer to
    // itself cannot cause a loop.
    if ((Length & 0xC0) == 0xC0) {
      At += 2;
      return At <= Message.size();
    }
    // Top bits 01 and 10 are no plain label, so the length cannot be trusted to find the next one.
    if ((Length & 0xC0) != 0) return false;
    // This may carry At past the end; the loop condition then fails and the name is refused.
    At += 1U + Length;
  }
  return false;
}

}  // namespace

EFI_STATUS BuildDnsQuery(UINT16 Id, const CHAR16* Name, PoolVector<UINT8>& Query) {
  Query.Clear();
  RETURN_IF_ERROR(Query.Resize(kHeader));
  WriteBe16(Query.data(), Id);
  WriteBe16(Query.data() + 2, kRecursionDesired);
  WriteBe16(Query.data() + 4, 1);
  // The count stops at 255, so an unterminated name is not read without end. It must reach 254 to
  // let a 253-character name keep its final dot.
  UINTN NameLength = 0;
  while (NameLength <= kLongestName + 1 && Name[NameLength] != u'\0') ++NameLength;
  if (NameLength != 0 && Name[NameLength - 1] == u'.') --NameLength;  // "host." is "host".
  if (NameLength == 0 || NameLength > kLongestName) return EFI_INVALID_PARAMETER;
  // For "a.b" Start is 0, then 2, then 4, which ends the loop. The <= lets an empty last label, as
  // in "a..", reach the check below.
  for (UINTN Start = 0; Start <= NameLength;) {
    UINTN End = Start;
    while (End < NameLength && Name[End] != u'.') ++End;
    if (End == Start || End - Start > kLongestLabel) return EFI_INVALID_PARAMETER;
    RETURN_IF_ERROR(Query.Append(static_cast<UINT8>(End - Start)));
    for (UINTN Index = Start; Index < End; ++Index) {
      if (Name[Index] <= 0x20 || Name[Index] >= 0x7F) return EFI_INVALID_PARAMETER;
      RETURN_IF_ERROR(Query.Append(static_cast<UINT8>(Name[Index])));
    }
    Start = End + 1;
  }
  const UINT8 Question[] = {0, 0, kTypeA, 0, kClassIn};  // The root label, the type, the class.
  return Query.AppendAll(Question);
}

EFI_STATUS ReadDnsResponse(ByteSpan Message, UINT16 Id, PoolVector<EFI_IPv4_ADDRESS>& Addresses) {
  Addresses.Clear();
  // The id is compared before the response code, so that an error meant for another lookup does
  // not end this one.
  if (Message.size() < kHeader || ReadBe16(Message.data()) != Id) return EFI_INVALID_PARAMETER;
  const UINT16 Flags = ReadBe16(Message.data() + 2);
  if ((Flags & kResponse) == 0) return EFI_INVALID_PARAMETER;
  const UINT16 Code = Flags & 0x000F;
  if (Code == kNameError) return EFI_NOT_FOUND;
  if (Code != 0) return EFI_DEVICE_ERROR;
  const UINT16 Questions = ReadBe16(Message.data() + 4);
  const UINT16 Answers = ReadBe16(Message.data() + 6);
  UINTN At = kHeader;
  for (UINT16 Index = 0; Index < Questions; ++Index) {
    if (!SkipName(Message, At) || At + 4 > Message.size()) return EFI_INVALID_PARAMETER;
    At += 4;
  }
  for (UINT16 Index = 0; Index < Answers; ++Index) {
    // Type, class, time to live and data length take 10 bytes after the name.
    if (!SkipName(Message, At) || At + 10 > Message.size()) return EFI_INVALID_PARAMETER;
    const UINT16 Type = ReadBe16(Message.data() + At);
    const UINT16 Class = ReadBe16(Message.data() + At + 2);
    const UINT16 Length = ReadBe16(Message.data() + At + 8);
    At += 10;
    // Without this check the address bytes below could be read from beyond the message.
    if (At + Length > Message.size()) return EFI_INVALID_PARAMETER;
    // Aliases come as CNAME records before the addresses, which are all taken.
    if (Type == kTypeA && Class == kClassIn && Length == 4) {
      EFI_IPv4_ADDRESS Address{};
      for (UINTN Byte = 0; Byte < 4; ++Byte) Address.Addr[Byte] = Message[At + Byte];
      RETURN_IF_ERROR(Addresses.Append(Address));
    }
    At += Length;
  }
  return Addresses.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}
