// The options of a DHCP packet (RFC 2132), read within the packet's length.
#include <Library/MemoryLib.h>

#include "Dhcp4Client.h"

namespace {

constexpr UINT8 kPad = 0;
constexpr UINT8 kEnd = 255;
// The header takes 236 bytes and the magic number 4, so options start 240 bytes into the part that
// Length counts.
constexpr UINT32 kFixedPart = sizeof(EFI_DHCP4_HEADER) + sizeof(UINT32);

// Walks the options, calling Visit with each; false when one runs past the end.
template <typename Visitor>
bool WalkOptions(const EFI_DHCP4_PACKET& Packet, Visitor Visit) {
  // The lower bound must hold before kFixedPart is subtracted below, or the unsigned result would
  // wrap to a huge length.
  if (Packet.Length < kFixedPart || Packet.Length > Packet.Size ||
      Packet.Dhcp4.Magik != kDhcp4Magik) {
    return false;
  }
  const UINT8* const Options = Packet.Dhcp4.Option;
  const UINT32 Length = Packet.Length - kFixedPart;
  for (UINT32 Offset = 0; Offset < Length;) {
    const UINT8 OpCode = Options[Offset];
    if (OpCode == kEnd) break;
    if (OpCode == kPad) {
      ++Offset;
      continue;
    }
    // The first test keeps the length byte inside the packet before the second reads it. With 4
    // option bytes 0, 12, 1, 'x', the option at offset 1 ends at 1 + 2 + 1 = 4 and fits; a length
    // of 2 would give 5 and fail.
    if (Offset + 2 > Length || Offset + 2 + Options[Offset + 1] > Length) return false;
    Visit(reinterpret_cast<const EFI_DHCP4_PACKET_OPTION*>(Options + Offset));
    Offset += 2 + Options[Offset + 1];
  }
  return true;
}

}  // namespace

EFI_STATUS ParseDhcp4Options(const EFI_DHCP4_PACKET& Packet, UINT32& Count,
                             EFI_DHCP4_PACKET_OPTION** Options) {
  UINT32 Found = 0;
  const bool Sound = WalkOptions(Packet, [&](const EFI_DHCP4_PACKET_OPTION* Option) {
    if (Found < Count && Options != nullptr) {
      Options[Found] = const_cast<EFI_DHCP4_PACKET_OPTION*>(Option);
    }
    // Counting goes on past the caller's capacity, so that a short list still learns the full
    // count.
    ++Found;
  });
  // A malformed packet leaves Count as it was, though some entries of Options may already be
  // written.
  if (!Sound) return EFI_INVALID_PARAMETER;
  const bool Fits = Found <= Count;
  Count = Found;
  return Fits ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

const EFI_DHCP4_PACKET_OPTION* FindDhcp4Option(const EFI_DHCP4_PACKET& Packet, UINT8 OpCode) {
  const EFI_DHCP4_PACKET_OPTION* First = nullptr;
  WalkOptions(Packet, [&](const EFI_DHCP4_PACKET_OPTION* Option) {
    if (First == nullptr && Option->OpCode == OpCode) First = Option;
  });
  return First;
}
