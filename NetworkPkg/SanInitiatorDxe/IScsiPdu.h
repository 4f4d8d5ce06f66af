// iSCSI PDUs (RFC 3720) on the connection's TCP channel, and the SCSI commands that run as tasks
// of a logged-in session. A PDU is a NET_BUF whose first 48 bytes are its basic header segment;
// multi-byte header fields are big-endian.
#pragma once

#include <Base/Status.h>
#include <Library/MemoryLib.h>
#include <Library/NetBufferLib.h>
#include <Protocol/ExtScsiPassThru.h>

#include "IScsiDriver.h"

inline constexpr UINT32 kIScsiBhsSize = 48;
inline constexpr UINT32 kIScsiMaxTextSize = 8192;  // Of the key text of one login request.
inline constexpr UINT32 kIScsiNoTag = 0xFFFFFFFF;

enum : UINT8 {
  kIScsiOpScsiCommand = 0x01,
  kIScsiOpLoginRequest = 0x03,
  kIScsiOpDataOut = 0x05,
  kIScsiOpNopIn = 0x20,
  kIScsiOpScsiResponse = 0x21,
  kIScsiOpTaskResponse = 0x22,
  kIScsiOpLoginResponse = 0x23,
  kIScsiOpTextResponse = 0x24,
  kIScsiOpDataIn = 0x25,
  kIScsiOpLogoutResponse = 0x26,
  kIScsiOpR2T = 0x31,
  kIScsiOpAsyncMessage = 0x32,
  kIScsiOpVendor1 = 0x3C,
  kIScsiOpVendor2 = 0x3D,
  kIScsiOpVendor3 = 0x3E,
  kIScsiOpReject = 0x3F,
};
inline constexpr UINT8 kIScsiOpcodeMask = 0x3F;
inline constexpr UINT8 kIScsiImmediate = 0x40;
inline constexpr UINT8 kIScsiFinal = 0x80;  // Also the login PDUs' transit bit.
inline constexpr UINT8 kIScsiContinue = 0x40;

inline UINT32 IScsiGet16(const UINT8* Field) { return (UINT32{Field[0]} << 8) | Field[1]; }
inline UINT32 IScsiGet24(const UINT8* Field) {
  return (UINT32{Field[0]} << 16) | (UINT32{Field[1]} << 8) | Field[2];
}
inline UINT32 IScsiGet32(const UINT8* Field) { return ByteSwap32(ReadUnaligned<UINT32>(Field)); }
inline void IScsiPut16(UINT8* Field, UINT32 Value) {
  Field[0] = static_cast<UINT8>(Value >> 8);
  Field[1] = static_cast<UINT8>(Value);
}
inline void IScsiPut24(UINT8* Field, UINT32 Value) {
  Field[0] = static_cast<UINT8>(Value >> 16);
  IScsiPut16(Field + 1, Value);
}
inline void IScsiPut32(UINT8* Field, UINT32 Value) { WriteUnaligned(Field, ByteSwap32(Value)); }

// Where the payload of Data-In PDUs goes: the caller's read buffer.
struct ISCSI_READ_CONTEXT {
  UINT8* Buffer;
  UINT32 Length;
};

// A PDU buffer: a zeroed header and room for DataRoom bytes (and padding) behind it.
NET_BUF* IScsiNewPdu(UINT32 DataRoom);

// Copies the header of a PDU.
void IScsiReadHeader(NET_BUF* Pdu, UINT8 (&Header)[kIScsiBhsSize]);

// Receives one PDU. Data-In payload goes straight into Context's buffer at its buffer offset.
// The digest arguments are not used. Timeout may be nullptr.
// EFI_PROTOCOL_ERROR  Data where the opcode has none, or Data-In outside the buffer.
// EFI_TIMEOUT, the channel's errors, EFI_OUT_OF_RESOURCES
EFI_STATUS IScsiReadPdu(ISCSI_CONNECTION_RECORD& Conn, NET_BUF** Pdu,
                        const ISCSI_READ_CONTEXT* Context, bool HeaderDigest, bool DataDigest,
                        EFI_EVENT Timeout);

// An outgoing data segment over the caller's memory, padded to 4 bytes.
NET_BUF* IScsiDataSegmentBuffer(UINT8* Data, UINT32 Length);

// One PDU of a header buffer and a data buffer, both released with it; nullptr (both released)
// when memory runs out.
NET_BUF* IScsiJoinPdu(NET_BUF* Header, NET_BUF* Data);

// Releases every NET_BUF of List and frees the head.
void IScsiFreeBufferList(LIST_NODE* List);

// Runs one SCSI request as a task of the controller's session.
// EFI_DEVICE_ERROR     Not logged in.          EFI_NOT_READY  The command window is closed.
// EFI_BAD_BUFFER_SIZE  The target had more data than the transfer length, which is raised.
// EFI_PROTOCOL_ERROR, EFI_TIMEOUT, EFI_OUT_OF_RESOURCES, the channel's errors
EFI_STATUS IScsiRunScsiCommand(ISCSI_CONTROLLER_RECORD& Private, UINT64 Lun,
                               EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET& Packet);
