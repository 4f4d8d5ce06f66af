// Receiving PDUs and building outgoing ones from pieces.
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/TcpIoLib.h>

#include "IScsiPdu.h"

namespace {

// Outgoing padding is read from the first, which stays zero; incoming padding lands in the
// second, which nobody reads.
UINT8 mOutPad[4];
UINT8 mInPad[4];

void EFIAPI KeepCallerData(void*) {}

void EFIAPI FreeBufferList(void* List) { IScsiFreeBufferList(static_cast<LIST_NODE*>(List)); }

bool HasTextData(UINT8 Opcode) {
  switch (Opcode) {
    case kIScsiOpNopIn:
    case kIScsiOpScsiResponse:
    case kIScsiOpLoginResponse:
    case kIScsiOpTextResponse:
    case kIScsiOpAsyncMessage:
    case kIScsiOpVendor1:
    case kIScsiOpVendor2:
    case kIScsiOpVendor3:
    case kIScsiOpReject:
      return true;
    default:
      return false;
  }
}

// A buffer of Length bytes, all of them data.
NET_BUF* FilledBuffer(UINT32 Length) {
  NET_BUF* const Nbuf = NetBufCreate(Length);
  if (Nbuf != nullptr && NetBufGrow(Nbuf, Length, false) == nullptr) {
    NetBufRelease(Nbuf);
    return nullptr;
  }
  return Nbuf;
}

// The data segment of a received PDU, with its padding already stripped.
EFI_STATUS ReceiveData(ISCSI_CONNECTION_RECORD& Conn, const UINT8* Header,
                       const ISCSI_READ_CONTEXT* Context, EFI_EVENT Timeout, NET_BUF*& Data) {
  const UINT32 Length = IScsiGet24(Header + 5);
  const UINT32 Pad = (4 - Length % 4) % 4;
  const UINT8 Opcode = Header[0] & kIScsiOpcodeMask;
  if (HasTextData(Opcode)) {
    Data = FilledBuffer(Length + Pad);
  } else if (Opcode == kIScsiOpDataIn) {
    const UINT64 Offset = IScsiGet32(Header + 40);
    if (Context == nullptr || Offset + Length > Context->Length) return EFI_PROTOCOL_ERROR;
    NET_EXT_FRAGMENT Pieces[] = {{Length, Context->Buffer + Offset}, {Pad, mInPad}};
    Data = NetBufFromFragments(Pieces, Pad == 0 ? 1 : 2, 0, 0, KeepCallerData, nullptr);
  } else {
    return EFI_PROTOCOL_ERROR;
  }
  if (Data == nullptr) return EFI_OUT_OF_RESOURCES;
  const EFI_STATUS Status = TcpIoRecv(&Conn.TcpIo, Data, false, Timeout);
  if (EFI_ERROR(Status)) {
    NetBufRelease(Data);
    Data = nullptr;
    return Status;
  }
  NetBufShrink(Data, Pad, false);
  return EFI_SUCCESS;
}

}  // namespace

NET_BUF* IScsiNewPdu(UINT32 DataRoom) {
  NET_BUF* const Pdu = NetBufCreate(kIScsiBhsSize + DataRoom + 4);
  if (Pdu == nullptr) return nullptr;
  UINT8* const Header = NetBufGrow(Pdu, kIScsiBhsSize, false);
  ZeroMem(Header, kIScsiBhsSize);
  return Pdu;
}

void IScsiReadHeader(NET_BUF* Pdu, UINT8 (&Header)[kIScsiBhsSize]) {
  ZeroMem(Header, sizeof Header);
  NetBufCopyBytes(Pdu, 0, kIScsiBhsSize, Header);
}

NET_BUF* IScsiJoinPdu(NET_BUF* Header, NET_BUF* Data) {
  auto* const List = static_cast<LIST_NODE*>(AllocZeroPool(sizeof(LIST_NODE)));
  if (List == nullptr) {
    NetBufRelease(Header);
    NetBufRelease(Data);
    return nullptr;
  }
  InitListHead(List);
  InsertNodeAtTail(List, &Header->Link);
  InsertNodeAtTail(List, &Data->Link);
  NET_BUF* const Pdu = NetBufJoinList(List, FreeBufferList, List);
  if (Pdu == nullptr) IScsiFreeBufferList(List);
  return Pdu;
}

EFI_STATUS IScsiReadPdu(ISCSI_CONNECTION_RECORD& Conn, NET_BUF** Pdu,
                        const ISCSI_READ_CONTEXT* Context, bool, bool, EFI_EVENT Timeout) {
  NET_BUF* const Header = FilledBuffer(kIScsiBhsSize);
  if (Header == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status = TcpIoRecv(&Conn.TcpIo, Header, false, Timeout);
  if (EFI_ERROR(Status)) {
    NetBufRelease(Header);
    return Status;
  }
  const UINT8* const Bytes = NetBufByteAt(Header, 0, nullptr);
  if (IScsiGet24(Bytes + 5) == 0) {
    *Pdu = Header;
    return EFI_SUCCESS;
  }
  NET_BUF* Data = nullptr;
  Status = ReceiveData(Conn, Bytes, Context, Timeout, Data);
  if (EFI_ERROR(Status)) {
    NetBufRelease(Header);
    return Status;
  }
  *Pdu = IScsiJoinPdu(Header, Data);
  return *Pdu != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

NET_BUF* IScsiDataSegmentBuffer(UINT8* Data, UINT32 Length) {
  const UINT32 Pad = (4 - Length % 4) % 4;
  NET_EXT_FRAGMENT Pieces[] = {{Length, Data}, {Pad, mOutPad}};
  return NetBufFromFragments(Pieces, Pad == 0 ? 1 : 2, 0, 0, KeepCallerData, nullptr);
}

void IScsiFreeBufferList(LIST_NODE* List) {
  ASSERT_TEXT(List != nullptr, "Arg != ((void *) 0)");
  NetBufListRelease(List);
  ReleasePool(List);
}
