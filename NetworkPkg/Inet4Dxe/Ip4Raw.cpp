// The raw mode of Transmit.
#include <Library/AllocationLib.h>
#include <Library/MemoryLib.h>

#include "Ip4Impl.h"
#include "Ip4IpSec.h"
#include "Ip4Option.h"

namespace {

// The caller's fragments without the header's HeaderLength bytes.
NET_EXT_FRAGMENT* FragmentsAfterHeader(const EFI_IP4_TRANSMIT_DATA* TxData, UINT32 HeaderLength,
                                       UINT32* Count) {
  const EFI_IP4_FRAGMENT_DATA* Source = TxData->FragmentTable;
  const UINT32 Total = TxData->FragmentCount;
  // An emptied first fragment would be a view without head room in front of the data.
  const UINT32 Skip = Source[0].FragmentLength == HeaderLength && Total > 1 ? 1 : 0;
  auto* Table =
      static_cast<NET_EXT_FRAGMENT*>(AllocPool((Total - Skip) * sizeof(NET_EXT_FRAGMENT)));
  if (Table == nullptr) return nullptr;
  for (UINT32 Index = Skip; Index < Total; ++Index) {
    Table[Index - Skip] = {Source[Index].FragmentLength,
                           static_cast<UINT8*>(Source[Index].FragmentBuffer)};
  }
  if (Skip == 0) {
    Table[0].Len -= HeaderLength;
    Table[0].Data += HeaderLength;
  }
  *Count = Total - Skip;
  return Table;
}

}  // namespace

EFI_STATUS Ip4RawDatagramFrom(const EFI_IP4_TRANSMIT_DATA* TxData, UINT32 MaxPacketSize,
                              IP4_RAW_DATAGRAM* Datagram) {
  if (TxData->FragmentCount == 0) return EFI_INVALID_PARAMETER;
  const EFI_IP4_FRAGMENT_DATA& First = TxData->FragmentTable[0];
  const auto* Bytes = static_cast<const UINT8*>(First.FragmentBuffer);
  if (!Ip4RawHeaderValid(Bytes, First.FragmentLength)) return EFI_INVALID_PARAMETER;

  CopyMem(&Datagram->Head, Bytes, sizeof(IP4_HEADER));
  Ip4SwapHeaderOrder(&Datagram->Head);
  if ((Datagram->Head.Fragment & kIp4HeadDontFragment) == 0) return EFI_INVALID_PARAMETER;
  const UINT32 HeaderLength = Datagram->Head.HeaderLength * 4u;
  if (TxData->TotalDataLength < HeaderLength ||
      TxData->TotalDataLength - kIp4MinHeaderLength > MaxPacketSize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  Datagram->OptionsLength = HeaderLength - kIp4MinHeaderLength;
  CopyMem(Datagram->Options, Bytes + kIp4MinHeaderLength, Datagram->OptionsLength);

  Datagram->Fragments = FragmentsAfterHeader(TxData, HeaderLength, &Datagram->FragmentCount);
  return Datagram->Fragments != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
